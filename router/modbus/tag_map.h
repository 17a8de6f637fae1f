// A Modbus route's tag map: variable names laid over the device's tables,
// so that the router can answer the symbol service itself and ReadVar and
// WriteVar work by name. Read from JSON through the shared JSON reader:
//
//   { "tags": [ { "name": "Line.counter", "table": "holding", "address": 10,
//                 "type": "INT32", "word_order": "high_first" },
//               { "name": "Tank.name", "table": "holding", "address": 40,
//                 "type": "STRING", "length": 16 },
//               { "name": "Pump.running", "table": "coil", "address": 3, "type": "BOOL" } ] }
//
// "table" is holding, input, coil or discrete; "address" the first register
// or bit; "type" one of the ten data types; "length" the bytes of a string's
// field; "word_order" (low_first, the default, or high_first) the order of
// the registers of a 32- or 64-bit value. Values sit in the byte image of
// modbus_tables.h: a string's first character in the low byte of its first
// register. Plain C++17, no Windows header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "router/modbus/modbus_tables.h"
#include "common/symbol_protocol.h"

namespace dz::modbus {

struct Tag {
    std::string name;
    const Table* table = nullptr;
    uint16_t address = 0;
    const symbol::DataType* type = nullptr;
    uint32_t size = 0;             // the value's bytes: the type's width, a string's length
    bool high_word_first = false;

    // Registers (or bits) the value occupies.
    uint32_t entries() const noexcept { return table->registers ? (size + 1) / 2 : 1; }
    // Its byte offset in the table's image.
    uint32_t image_offset() const noexcept { return table->registers ? 2u * address : address; }
};

struct TagMap {
    std::vector<Tag> tags;
    // The tag of this name, compared as variable names compare
    // (symbol::fold_name); -1 when there is none.
    int find(const std::string& name) const;
};

// Both throw json_reader::Error that says which tag is wrong and why (and
// std::bad_alloc).
TagMap parse_tag_map(const std::string& text);
TagMap load_tag_map(const std::string& path);

// Between the image of a tag's registers (entries() x 2 bytes) and the
// value's bytes as the symbol service carries them (little-endian): the
// order of the words of a 32- or 64-bit value follows the tag.
void value_from_image(const Tag& tag, const uint8_t* image, uint8_t* value) noexcept;
void image_from_value(const Tag& tag, const uint8_t* value, uint8_t* image) noexcept;

}  // namespace dz::modbus
