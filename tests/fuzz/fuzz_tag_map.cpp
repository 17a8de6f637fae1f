// Fuzzes the router's tag-map reader with any text: it either refuses the
// text with a json_reader::Error that says why (never another exception,
// never a crash), or gives tags that each fit their table (a known table
// and data type, a size the type allows, every register or bit of the
// value inside the table), whose names are distinct and found again by
// name, and whose values go to the image and back unchanged.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "json/json_error.h"
#include "router/modbus/tag_map.h"

using namespace dz;

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    modbus::TagMap map;
    try {
        map = modbus::parse_tag_map(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const json_reader::Error& e) {
        Require(e.what() && e.what()[0] != '\0');
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (size_t i = 0; i < map.tags.size(); ++i) {
        const modbus::Tag& tag = map.tags[i];
        Require(tag.table != nullptr && tag.type != nullptr);
        Require(!tag.name.empty() && tag.name.size() <= symbol::kMaxNameLength);
        Require(map.find(tag.name) == static_cast<int>(i));
        Require(tag.size >= 1 && tag.size <= 2u * modbus::kMaxReadRegisters);
        if (tag.type->kind != symbol::TypeKind::String) Require(tag.size == tag.type->width);
        if (!tag.table->registers) Require(tag.type->kind == symbol::TypeKind::Bool);
        Require(uint32_t{tag.address} + tag.entries() <= 0x10000u);
        // A value of a register tag goes to its image and back unchanged.
        if (tag.table->registers && tag.type->kind != symbol::TypeKind::String) {
            std::vector<uint8_t> value(tag.size), image(2u * tag.entries()), back(tag.size);
            for (size_t k = 0; k < value.size(); ++k) value[k] = static_cast<uint8_t>(0xA5 ^ (k * 37));
            modbus::image_from_value(tag, value.data(), image.data());
            modbus::value_from_image(tag, image.data(), back.data());
            Require(back == value);
        }
    }
    return 0;
}
