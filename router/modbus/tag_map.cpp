// The tag map (see tag_map.h).
#include "router/modbus/tag_map.h"

#include <cstring>
#include <set>

#include "json/json_reader.h"

namespace dz::modbus {

using namespace json_reader;
using symbol::fold_name;
using symbol::TypeKind;

namespace {

// The match is exact, with no folding as for tag names, so "Holding" finds nothing. The pointer
// refers to the static kTables, so a tag can keep it without owning it.
const Table* table_by_name(const std::string& name)
{
    for (const Table& t : kTables)
        if (name == t.name) return &t;
    return nullptr;
}

// A value narrower than 4 bytes has no second register to swap with, so high_first is accepted on
// it and changes nothing.
bool reorders_words(const Tag& tag) noexcept
{
    return tag.high_word_first && tag.type->width >= 4;
}

}  // namespace

// Folds both sides on every call and scans in order. parse_tag_map refuses names that fold alike,
// so for a parsed map the first match is the only one.
int TagMap::find(const std::string& name) const
{
    const std::string key = fold_name(name);
    for (size_t i = 0; i < tags.size(); ++i)
        if (fold_name(tags[i].name) == key) return static_cast<int>(i);
    return -1;
}

TagMap parse_tag_map(const std::string& text)
{
    const json root = parse_json(text);
    try {
        const json& list = only_list(root, "tags", "the tag map");
        TagMap map;
        std::set<std::string> names;
        for (size_t i = 0; i < list.size(); ++i) {
            const json& j = list[i];
            // Errors name the tag by its position until its name has been read and checked, then
            // by that name.
            std::string where = "tag " + std::to_string(i);
            check_keys(j, {"name", "table", "address", "type", "length", "word_order"}, where);
            Tag tag;
            tag.name = required_string(j, "name", where);
            if (tag.name.empty() || tag.name.size() > symbol::kMaxNameLength)
                fail(where, "\"name\" must have 1 to " + std::to_string(symbol::kMaxNameLength) + " characters");
            where = "tag \"" + tag.name + "\"";
            // The set holds folded names, the same key that find compares, so no tag can hide
            // behind another.
            if (!names.insert(fold_name(tag.name)).second) fail(where, "the name is given twice");
            tag.table = table_by_name(required_string(j, "table", where));
            if (!tag.table) fail(where, "\"table\" must be holding, input, coil or discrete");
            const uint32_t address = required_u32(j, "address", where);
            // Checked before the narrowing below, which would turn 65536 into address 0.
            if (address > 0xFFFF) fail(where, "\"address\" must be from 0 to 65535");
            tag.address = static_cast<uint16_t>(address);
            tag.type = symbol::find_data_type(required_string(j, "type", where));
            if (!tag.type) fail(where, "\"type\" is not one of the ten data types");
            if (tag.type->kind == TypeKind::String) {
                tag.size = required_u32(j, "length", where);
                // The limit keeps a string's registers within one read transaction: 250 bytes are
                // 125 registers.
                if (tag.size < 1 || tag.size > 2u * kMaxReadRegisters)
                    fail(where, "\"length\" of a string must be from 1 to 250 bytes");
            } else {
                if (j.contains("length")) fail(where, "\"length\" belongs to strings only");
                tag.size = tag.type->width;
            }
            if (j.contains("word_order")) {
                const std::string order = required_string(j, "word_order", where);
                if (order == "high_first") tag.high_word_first = true;
                else if (order != "low_first") fail(where, "\"word_order\" must be low_first or high_first");
            }
            if (!tag.table->registers && tag.type->kind != TypeKind::Bool)
                fail(where, "a coil or discrete input holds a BOOL only");
            // entries() needs the table and size set above. An INT32 at 65534 gives 65534 + 2 =
            // 65536 and passes; at 65535 it gives 65537 and is refused.
            if (static_cast<uint32_t>(tag.address) + tag.entries() > 0x10000u)
                fail(where, "the value runs past register 65535");
            map.tags.push_back(std::move(tag));
        }
        return map;
    } catch (const json::exception& e) {
        throw Error(std::string("the tag map: ") + e.what());
    }
}

TagMap load_tag_map(const std::string& path)
{
    return parse_tag_map(read_text_file(path));
}

void value_from_image(const Tag& tag, const uint8_t* image, uint8_t* value) noexcept
{
    // Only tag.size bytes are copied: a 5-byte string fills three registers, and the sixth image
    // byte is left out.
    if (!reorders_words(tag)) {
        std::memcpy(value, image, tag.size);
        return;
    }
    const uint32_t words = tag.size / 2;
    // Words change places but the two bytes within each keep their order, so the buffers must not
    // overlap. 0x12345678 stored high word first has the image 34 12 78 56 and comes out as 78 56
    // 34 12.
    for (uint32_t w = 0; w < words; ++w) {
        value[2 * w] = image[2 * (words - 1 - w)];
        value[2 * w + 1] = image[2 * (words - 1 - w) + 1];
    }
}

void image_from_value(const Tag& tag, const uint8_t* value, uint8_t* image) noexcept
{
    // Reversing the words is its own inverse.
    value_from_image(tag, value, image);
}

}  // namespace dz::modbus
