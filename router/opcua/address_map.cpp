// The address map (see address_map.h).
#include "router/opcua/address_map.h"

#include <algorithm>

#include "json/json_reader.h"

namespace dz::opcua {

using namespace json_reader;
using symbol::TypeKind;

// Turns the JSON text of an address map into a sorted list of entries, and tells which elements a
// byte range at an index group and offset falls on. Parsing checks each entry by itself, sorts by
// group and offset, then refuses overlaps between neighbours. The lookup depends on that order and
// on the absence of overlaps, as it examines a single candidate entry. Its result (entry, first
// element, count) is written when the lookup succeeds and left alone otherwise.
bool AddressMap::locate(MapAccess access, uint32_t group, uint32_t offset, uint32_t length, MapPlace* place) const
{
    // The last entry of the group that starts at or before the offset.
    const auto after = std::upper_bound(nodes.begin(), nodes.end(), std::make_pair(group, offset),
                                        [](const std::pair<uint32_t, uint32_t>& key, const MappedNode& n) {
                                            return key.first < n.group ||
                                                   (key.first == n.group && key.second < n.offset);
                                        });
    if (after == nodes.begin()) return false;
    const MappedNode& n = *(after - 1);
    if (n.group != group) return false;
    // Cannot go below zero: the search put n at or before the offset, and the group has just been
    // matched.
    const uint64_t at = uint64_t{offset} - n.offset;
    if (at >= n.size() || length == 0) return false;
    if (!n.array) {
        const bool text = n.type->kind == TypeKind::String;
        // A scalar is reached from its first byte and at its full size. A String may be written
        // shorter: a field of 32 bytes takes a write of 5, but a read must ask for all 32.
        if (at != 0 || (access == MapAccess::Write && text ? length > n.size() : length != n.size()))
            return false;
    } else if (at % n.element_size != 0 || length % n.element_size != 0 || at + length > n.size()) {
        return false;
    }
    place->index = static_cast<size_t>(after - 1 - nodes.begin());
    // For ten INT16 at offset 8, a request of 6 bytes at offset 12 gives at = 4, first = 2 and
    // count = 3.
    place->first = static_cast<uint32_t>(at / n.element_size);
    place->count = n.array ? length / n.element_size : 1;
    return true;
}

AddressMap parse_address_map(const std::string& text)
{
    const json root = parse_json(text);
    try {
        const json& list = only_list(root, "nodes", "the address map");
        AddressMap map;
        for (size_t i = 0; i < list.size(); ++i) {
            const json& j = list[i];
            std::string where = "entry " + std::to_string(i);
            check_keys(j, {"index_group", "offset", "node", "type", "count", "length"}, where);
            MappedNode n;
            // Read before the other fields so that their error messages can name the node as well
            // as the entry's position.
            const std::string node = required_string(j, "node", where);
            where = "entry " + std::to_string(i) + " (" + node + ")";
            if (!parse_node_id(node, n.node)) fail(where, "\"node\" must be a NodeId in its text form (ns=2;s=Name)");
            n.group = required_u32(j, "index_group", where);
            if (symbol::is_symbol_group(n.group))
                fail(where, "\"index_group\" " + hex(n.group) + " belongs to the symbol service");
            n.offset = required_u32(j, "offset", where);
            n.type = symbol::find_data_type(required_string(j, "type", where));
            if (!n.type) fail(where, "\"type\" is not one of the ten data types");
            if (n.type->kind == TypeKind::String) {
                n.element_size = optional_u32(j, "length", kDefaultStringField, where);
                if (n.element_size < 1 || n.element_size > kMaxStringField)
                    fail(where, "\"length\" of a string must be from 1 to " + std::to_string(kMaxStringField));
            } else {
                if (j.contains("length")) fail(where, "\"length\" belongs to strings only");
                n.element_size = n.type->width;
            }
            if (j.contains("count")) {
                n.array = true;
                n.count = required_u32(j, "count", where);
                if (n.count < 1 || n.count > kMaxMappedCount)
                    fail(where, "\"count\" must be from 1 to " + std::to_string(kMaxMappedCount));
            }
            // Widened because 65536 elements of 65536 bytes make 2^32, which would wrap to 0 in
            // the 32 bits that size() uses.
            if (uint64_t{n.element_size} * n.count > kMaxMappedSize)
                fail(where, "the value is larger than " + std::to_string(kMaxMappedSize) + " bytes");
            // The end is exclusive: an entry whose last byte lies at 0xFFFFFFFF gives exactly
            // 0x100000000 and is accepted.
            if (uint64_t{n.offset} + n.size() > 0x100000000ull) fail(where, "the value runs past offset 0xFFFFFFFF");
            map.nodes.push_back(std::move(n));
        }
        std::stable_sort(map.nodes.begin(), map.nodes.end(), [](const MappedNode& a, const MappedNode& b) {
            return a.group < b.group || (a.group == b.group && a.offset < b.offset);
        });
        // Once sorted, two overlapping entries imply an overlapping neighbour pair, so one pass is
        // enough. Eight bytes at offset 0 followed by an entry at 8 merely touch and pass.
        for (size_t i = 1; i < map.nodes.size(); ++i) {
            const MappedNode& a = map.nodes[i - 1];
            const MappedNode& b = map.nodes[i];
            if (a.group == b.group && uint64_t{a.offset} + a.size() > b.offset)
                fail("the address map", "the entries of " + to_text(a.node) + " and " + to_text(b.node) +
                                            " overlap at index group " + hex(a.group) + ", offset " +
                                            std::to_string(b.offset));
        }
        return map;
    } catch (const json::exception& e) {
        throw Error(std::string("the address map: ") + e.what());
    }
}

std::string index_range(uint32_t first, uint32_t count)
{
    const std::string from = std::to_string(first);
    // The end is inclusive: first 3 and count 4 end at 6. The sum is taken in 64 bits so that it
    // cannot wrap.
    return count <= 1 ? from : from + ":" + std::to_string(uint64_t{first} + count - 1);
}

}  // namespace dz::opcua
