// The controller's symbol service as both ends see it: its five index
// groups (the browse request's layout is in symbol_browse.h), the ten data-type codes with their widths and names, how variable
// names compare, and the layout of the information record. The object
// (ReadVar, WriteVar), the soft controller, the router's Modbus tag maps and
// any other answerer of the service read these facts from here.
//
// Information record (little-endian), the reply at kIndexGroupSymbolInfo:
//   0..3   record length in bytes (all of it, name and zero byte included)
//   4..7   the variable's index group      8..11  its index offset
//   12..15 its size in bytes               16..19 its data-type code
//   20..23 its element count               24..25 the name's length n
//   26..   the name, n bytes, then a zero byte
// Plain C++17, no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/little_endian.h"

namespace dz::symbol {

// The index groups of the symbol service.
inline constexpr uint32_t kIndexGroupSymbolHandle = 0xF003;  // ReadWrite: name bytes -> 4-byte handle
inline constexpr uint32_t kIndexGroupSymbolValue = 0xF005;   // Read / Write at the handle as offset
inline constexpr uint32_t kIndexGroupFreeHandle = 0xF006;    // Write: the 4 handle bytes
inline constexpr uint32_t kIndexGroupSymbolInfo = 0xF009;    // ReadWrite: name bytes -> information record
inline constexpr uint32_t kIndexGroupBrowse = 0xF0B0;        // ReadWrite: name and continuation -> children (symbol_browse.h)

constexpr bool is_symbol_group(uint32_t group) noexcept
{
    return group == kIndexGroupSymbolHandle || group == kIndexGroupSymbolValue ||
           group == kIndexGroupFreeHandle || group == kIndexGroupSymbolInfo || group == kIndexGroupBrowse;
}

// The bytes of a symbol handle.
inline constexpr uint32_t kHandleSize = 4;

// The symbol handles one connection holds at once at most: a Modbus route's
// limit, and the soft controller's unless its configuration says otherwise.
inline constexpr uint32_t kDefaultMaxHandles = 4096;

// The longest variable name a table of variables declares (the soft
// controller's configuration, a tag map).
inline constexpr size_t kMaxNameLength = 255;

// Variable names compare case-insensitively (ASCII letters only): this key
// is what a table of variables is indexed by. May throw std::bad_alloc.
inline std::string fold_name(const std::string& name)
{
    std::string s = name;
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Where the fields of the information record are.
inline constexpr uint32_t kInfoLengthAt = 0;
inline constexpr uint32_t kInfoGroupAt = 4;
inline constexpr uint32_t kInfoOffsetAt = 8;
inline constexpr uint32_t kInfoSizeAt = 12;
inline constexpr uint32_t kInfoDataTypeAt = 16;
inline constexpr uint32_t kInfoCountAt = 20;
inline constexpr uint32_t kInfoNameLengthAt = 24;
inline constexpr uint32_t kInfoNameAt = 26;
// The shortest record that says a variable's size and data type: up to and
// including the data-type code.
inline constexpr uint32_t kInfoMinimumLength = kInfoDataTypeAt + 4;

// The data-type codes.
enum class DataTypeCode : uint32_t {
    Int16 = 2,
    Int32 = 3,
    Real32 = 4,
    Real64 = 5,
    Int8 = 16,
    UInt8 = 17,
    UInt16 = 18,
    UInt32 = 19,
    String = 30,
    Bool = 33,
};

enum class TypeKind { Signed, Unsigned, Real, String, Bool };

struct DataType {
    uint32_t code;
    const char* name;  // as a configuration or a tag map names it
    uint32_t width;    // bytes of one element; 0 for String, whose size is the variable's
    TypeKind kind;
};

inline constexpr DataType kDataTypes[] = {
    {static_cast<uint32_t>(DataTypeCode::Int16), "INT16", 2, TypeKind::Signed},
    {static_cast<uint32_t>(DataTypeCode::Int32), "INT32", 4, TypeKind::Signed},
    {static_cast<uint32_t>(DataTypeCode::Real32), "REAL32", 4, TypeKind::Real},
    {static_cast<uint32_t>(DataTypeCode::Real64), "REAL64", 8, TypeKind::Real},
    {static_cast<uint32_t>(DataTypeCode::Int8), "INT8", 1, TypeKind::Signed},
    {static_cast<uint32_t>(DataTypeCode::UInt8), "UINT8", 1, TypeKind::Unsigned},
    {static_cast<uint32_t>(DataTypeCode::UInt16), "UINT16", 2, TypeKind::Unsigned},
    {static_cast<uint32_t>(DataTypeCode::UInt32), "UINT32", 4, TypeKind::Unsigned},
    {static_cast<uint32_t>(DataTypeCode::String), "STRING", 0, TypeKind::String},
    {static_cast<uint32_t>(DataTypeCode::Bool), "BOOL", 1, TypeKind::Bool},
};

// The table entry of a data-type code, or nullptr.
constexpr const DataType* find_data_type(uint32_t code) noexcept
{
    for (const DataType& t : kDataTypes)
        if (t.code == code)
            return &t;
    return nullptr;
}

// The table entry of a data-type name, compared as variable names are
// ("int32", "STRING"), or nullptr.
inline const DataType* find_data_type(const std::string& name) noexcept
{
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const DataType& t : kDataTypes) {
        size_t i = 0;
        while (i < name.size() && t.name[i] != '\0' && fold(name[i]) == fold(t.name[i]))
            ++i;
        if (i == name.size() && t.name[i] == '\0')
            return &t;
    }
    return nullptr;
}

// The information record of a variable, whole (at most 65535 name bytes).
// May throw std::bad_alloc.
inline std::vector<uint8_t> encode_info_record(const std::string& name, uint32_t group, uint32_t offset,
                                               uint32_t size, uint32_t code, uint32_t count)
{
    const uint32_t n = static_cast<uint32_t>(name.size() < 0xFFFF ? name.size() : 0xFFFF);
    std::vector<uint8_t> r(kInfoNameAt + n + 1, 0);
    put_u32(&r[kInfoLengthAt], static_cast<uint32_t>(r.size()));
    put_u32(&r[kInfoGroupAt], group);
    put_u32(&r[kInfoOffsetAt], offset);
    put_u32(&r[kInfoSizeAt], size);
    put_u32(&r[kInfoDataTypeAt], code);
    put_u32(&r[kInfoCountAt], count);
    put_u16(&r[kInfoNameLengthAt], static_cast<uint16_t>(n));
    if (n) std::memcpy(&r[kInfoNameAt], name.data(), n);
    return r;
}

}  // namespace dz::symbol
