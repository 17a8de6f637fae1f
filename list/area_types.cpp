// The element types of an area (list_items.h): one row per data-type code,
// each naming the conversions that the array methods use for that width,
// and for the unsigned 16- and 32-bit codes the list's own unsigned reads
// (unsigned_values.h).
#include "list/list_items.h"

#include "access/array_codec.h"
#include "list/unsigned_values.h"

namespace dz {

namespace {

template <class E, class Target>
constexpr AreaType Row(symbol::DataTypeCode code) noexcept
{
    return AreaType{static_cast<ULONG>(code), E::kWidth, &FillElements<E>, &PackNumbers<Target>};
}

using symbol::DataTypeCode;

constexpr AreaType kAreaTypes[] = {
    Row<Int16Element, IntegerTarget<Int16Element>>(DataTypeCode::Int16),
    Row<Int32Element, IntegerTarget<Int32Element>>(DataTypeCode::Int32),
    Row<Real32Element, Real32Target>(DataTypeCode::Real32),
    Row<Real64Element, Real64Target>(DataTypeCode::Real64),
    Row<Int8Element, IntegerTarget<Int8Element>>(DataTypeCode::Int8),
    Row<Int8Element, IntegerTarget<Int8Element>>(DataTypeCode::UInt8),
    Row<UInt16Value, IntegerTarget<Int16Element>>(DataTypeCode::UInt16),
    Row<UInt32Value, UInt32Target>(DataTypeCode::UInt32),
    AreaType{static_cast<ULONG>(DataTypeCode::Bool), BoolElement::kWidth, &FillElements<BoolElement>, &PackBools},
};

}  // namespace

const AreaType* FindAreaType(LONG nType) noexcept
{
    for (const AreaType& type : kAreaTypes) {
        if (static_cast<LONG>(type.code) == nType) return &type;
    }
    return nullptr;
}

}  // namespace dz
