// WriteVar: writes a value to a controller variable by name, converted to
// the automation type that the variable's data-type code calls for.
//
// The value is looked at only once the handle and information requests are
// done. It is worked on in a copy made with VariantCopyInd, so that a
// script variable (which arrives as VT_BYREF|VT_VARIANT) is written exactly
// as its value would be, and the caller's VARIANT is never changed; a
// by-reference value whose pointer is null, at either of the two levels
// that VariantCopyInd follows, is refused before the copy. A
// refused conversion writes nothing and returns the conversion's failure,
// with one exception: an integer argument reaches an integer variable as
// its low-order bytes, whatever its range, which is how unsigned variables
// take values above the signed range of their automation type.
#include "object/DaZozozoSync.h"

#include "symbols/symbol_service.h"
#include "symbols/symbol_values.h"

namespace dz {

HRESULT DaZozozoSync::WriteVar(BSTR sVarName, VARIANT Value)
{
    DevicePort* pPort = m_connection.Port();
    SymbolHandle handle(pPort);  // released after everything below
    const SymbolType* type = nullptr;
    ULONG nSize = 0;
    RETURN_IF_FAILED(LookUpSymbol(pPort, sVarName, &handle, &type, &nSize));

    EncodedValue value;
    RETURN_IF_FAILED(EncodeSymbolValue(*type, nSize, Value, &value));
    return pPort->Write(symbol::kIndexGroupSymbolValue, handle.Get(), value.length, value.data);
}

}  // namespace dz
