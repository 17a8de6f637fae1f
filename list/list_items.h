// The items of a DaZozozoList: a variable by name, whose symbol handle and
// information are taken once and kept, or an area of consecutive elements
// at an index group and offset. Each item keeps its own last result and
// the value its last successful read gave.
//
// An area's element type is one of the data-type codes of the symbol
// service (the codes ReadVar reports): 2 Int16, 3 Int32, 4 Real32,
// 5 Real64, 16 Int8, 17 UInt8, 18 UInt16, 19 UInt32, 33 Bool. Its elements
// are read and written as the array methods of the same width and kind
// read and write them, in the automation type that ReadVar gives the code,
// except that the unsigned 16- and 32-bit codes read as the unsigned
// numbers they are, as the list's variables of those types do
// (unsigned_values.h). Strings (code 30) are not elements of an area.
#pragma once

#include <memory>
#include <vector>

#include "com/com.h"
#include "symbols/symbol_service.h"

namespace dz {

struct AreaType {
    ULONG code;   // the data-type code
    ULONG width;  // bytes per element
    void (*fill)(const unsigned char* in, VARIANT* out, ULONG count) noexcept;
    HRESULT (*pack)(const VARIANT* in, ULONG count, unsigned char* out) noexcept;
};

// The row for a data-type code, or null for a code an area cannot hold.
const AreaType* FindAreaType(LONG nType) noexcept;

enum class ItemKind { Var, Area };

struct ListItem {
    ItemKind kind = ItemKind::Var;

    // A variable: its name bytes as the symbol service takes them; once
    // looked up, its handle, data-type row and size.
    std::vector<unsigned char> name;
    bool lookedUp = false;
    ULONG hSymbol = 0;  // given back when not 0, as the object's methods do
    const SymbolType* type = nullptr;
    ULONG nSize = 0;

    // An area.
    ULONG group = 0;
    ULONG offset = 0;
    ULONG count = 0;
    const AreaType* area = nullptr;

    HRESULT hr = S_OK;   // the item's own result of the last call that concerned it
    UniqueVariant value;  // what its last successful read gave; Empty before

    // The bytes one read of the item moves.
    ULONG ReadLength() const noexcept
    {
        if (kind == ItemKind::Area) return count * area->width;
        return type->kind == SymbolKind::String ? nSize : type->bytes;
    }
};

using ItemList = std::vector<std::unique_ptr<ListItem>>;

}  // namespace dz
