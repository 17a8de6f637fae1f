// The symbol service's data types as the soft controller uses them: the one
// table of common/symbol_protocol.h, looked up by code or by the name the
// configuration file gives, and the folding of variable names.
#pragma once

#include <cstdint>
#include <string>

#include "symbol_protocol.h"

namespace dz::controller {

using symbol::DataType;
using symbol::is_symbol_group;
using symbol::kDataTypes;
using symbol::kIndexGroupFreeHandle;
using symbol::kIndexGroupSymbolHandle;
using symbol::kIndexGroupSymbolInfo;
using symbol::kIndexGroupSymbolValue;
using symbol::TypeKind;
using symbol::find_data_type;

// By configuration name, case-insensitively ("int32", "STRING").
const DataType* find_data_type(const std::string& name) noexcept;

// Variable names compare case-insensitively (ASCII letters only): this key
// is what the symbol table is indexed by.
std::string fold_name(const std::string& name);

}  // namespace dz::controller
