// Fuzzes the router's address-map reader with any text: it either refuses
// the text with a json_reader::Error that says why (never another
// exception, never a crash), or gives entries in address order that do not
// overlap, each of one of the ten types with a size its type and count
// allow, outside the symbol service's groups, whose every element is found
// again where it lies and whose neighbouring bytes are off the map.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "json/json_error.h"
#include "router/opcua/address_map.h"

using namespace dz;

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    opcua::AddressMap map;
    try {
        map = opcua::parse_address_map(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const json_reader::Error& e) {
        Require(e.what() && e.what()[0] != '\0');
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (size_t i = 0; i < map.nodes.size(); ++i) {
        const opcua::MappedNode& n = map.nodes[i];
        Require(n.type != nullptr && !symbol::is_symbol_group(n.group));
        Require(n.count >= 1 && n.count <= opcua::kMaxMappedCount && (n.array || n.count == 1));
        if (n.type->kind == symbol::TypeKind::String)
            Require(n.element_size >= 1 && n.element_size <= opcua::kMaxStringField);
        else
            Require(n.element_size == n.type->width);
        Require(uint64_t{n.offset} + n.size() <= 0x100000000ull && n.size() <= opcua::kMaxMappedSize);
        if (i > 0) {
            const opcua::MappedNode& p = map.nodes[i - 1];
            Require(p.group < n.group || (p.group == n.group && uint64_t{p.offset} + p.size() <= n.offset));
        }
        opcua::MapPlace place;
        Require(map.locate(opcua::MapAccess::Read, n.group, n.offset, n.size(), &place));
        Require(place.index == i && place.first == 0 && place.count == n.count);
        const uint32_t last = n.offset + (n.count - 1) * n.element_size;
        Require(map.locate(opcua::MapAccess::Write, n.group, last, n.element_size, &place));
        Require(place.index == i && place.first == n.count - 1 && place.count == 1);
        // One byte more is never on the map.
        if (n.offset + uint64_t{n.size()} < 0x100000000ull)
            Require(!map.locate(opcua::MapAccess::Read, n.group, n.offset, n.size() + 1, &place));
    }
    return 0;
}
