// The symbol service's data types and names as the soft controller uses
// them: the one table of common/symbol_protocol.h, looked up by code or by
// the name the configuration file gives, the folding of variable names and
// the longest name.
#pragma once

#include <cstdint>
#include <string>

#include "common/symbol_protocol.h"

namespace dz::controller {

using symbol::DataType;
using symbol::find_data_type;
using symbol::fold_name;
using symbol::is_symbol_group;
using symbol::kDataTypes;
using symbol::kIndexGroupFreeHandle;
using symbol::kIndexGroupSymbolHandle;
using symbol::kIndexGroupSymbolInfo;
using symbol::kIndexGroupSymbolValue;
using symbol::kMaxNameLength;
using symbol::TypeKind;

}  // namespace dz::controller
