// An OPC UA route's address map: index groups and offsets laid over the
// server's nodes, so that the methods by address reach them. Read from
// JSON through the shared JSON reader, as a Modbus route's tag map is:
//
//   { "nodes": [ { "index_group": "0x2000", "offset": 0, "node": "ns=2;s=Line1.speed", "type": "REAL64" },
//                { "index_group": "0x2000", "offset": 8, "node": "ns=2;s=Line1.counts", "type": "INT16",
//                  "count": 10 },
//                { "index_group": "0x2000", "offset": 40, "node": "ns=2;s=Line1.name", "type": "STRING",
//                  "length": 32 } ] }
//
// "node" is a NodeId in its text form; "type" one of the ten data types,
// which must be the node's own DataType; "count" makes the entry an array
// node's first `count` elements; "length" is the bytes of a string's field
// (its text and a zero byte; 256 when left out). Entries of one index group
// may not overlap. Plain C++17, no Windows header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/symbol_protocol.h"
#include "router/opcua/opcua_binary.h"

namespace dz::opcua {

// A String's field when the map gives no length: what a String node holds
// for the symbol service.
inline constexpr uint32_t kDefaultStringField = 256;
// The most elements of an array entry, and the most bytes of a string's field.
inline constexpr uint32_t kMaxMappedCount = 65536;
inline constexpr uint32_t kMaxStringField = 65536;
// The most bytes of one entry: its value travels in one message.
inline constexpr uint32_t kMaxMappedSize = 16u * 1024 * 1024;

struct MappedNode {
    uint32_t group = 0;
    uint32_t offset = 0;
    NodeId node;
    const symbol::DataType* type = nullptr;
    uint32_t element_size = 0;  // the type's width; a string's field
    uint32_t count = 1;         // an array's elements; 1 for a scalar
    bool array = false;

    uint32_t size() const noexcept { return element_size * count; }
};

// The elements of one entry that a request covers.
struct MapPlace {
    size_t index = 0;    // the entry
    uint32_t first = 0;  // its first element covered
    uint32_t count = 0;  // elements covered
};

enum class MapAccess { Read, Write };

struct AddressMap {
    std::vector<MappedNode> nodes;  // by index group, then offset

    // Where `length` bytes at (group, offset) fall on the map: exactly one
    // scalar entry (a string written with 1 byte to its field's length), or
    // whole elements inside one array entry. False for anything else.
    bool locate(MapAccess access, uint32_t group, uint32_t offset, uint32_t length, MapPlace* place) const;
};

// Throws json_reader::Error that says which entry is wrong and why (and
// std::bad_alloc).
AddressMap parse_address_map(const std::string& text);

// The NumericRange text of `count` elements from `first` on: "3", "3:6".
std::string index_range(uint32_t first, uint32_t count);

}  // namespace dz::opcua
