// The ten data-type codes that the symbol service reports, one row each:
// code, the name used in the configuration file, the width of one element
// and how its bytes are read. Strings have no fixed width: their size is the
// variable's field size.
#pragma once

#include <cstdint>
#include <string>

namespace dz::controller {

// The index groups of the symbol service; no memory area may use them.
inline constexpr uint32_t kIndexGroupSymbolHandle = 0xF003;
inline constexpr uint32_t kIndexGroupSymbolValue = 0xF005;
inline constexpr uint32_t kIndexGroupFreeHandle = 0xF006;
inline constexpr uint32_t kIndexGroupSymbolInfo = 0xF009;

inline bool is_symbol_group(uint32_t group) noexcept
{
    return group == kIndexGroupSymbolHandle || group == kIndexGroupSymbolValue ||
           group == kIndexGroupFreeHandle || group == kIndexGroupSymbolInfo;
}

enum class TypeKind { Signed, Unsigned, Real, String, Bool };

struct DataType {
    uint32_t code;
    const char* name;
    uint32_t width;  // bytes of one element; 0 for String
    TypeKind kind;
};

inline constexpr DataType kDataTypes[] = {
    {2, "INT16", 2, TypeKind::Signed},
    {3, "INT32", 4, TypeKind::Signed},
    {4, "REAL32", 4, TypeKind::Real},
    {5, "REAL64", 8, TypeKind::Real},
    {16, "INT8", 1, TypeKind::Signed},
    {17, "UINT8", 1, TypeKind::Unsigned},
    {18, "UINT16", 2, TypeKind::Unsigned},
    {19, "UINT32", 4, TypeKind::Unsigned},
    {30, "STRING", 0, TypeKind::String},
    {33, "BOOL", 1, TypeKind::Bool},
};

const DataType* find_data_type(uint32_t code) noexcept;
// By configuration name, case-insensitively ("int32", "STRING").
const DataType* find_data_type(const std::string& name) noexcept;

// Variable names compare case-insensitively (ASCII letters only): this key
// is what the symbol table is indexed by.
std::string fold_name(const std::string& name);

}  // namespace dz::controller
