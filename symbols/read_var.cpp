// ReadVar: reads a controller variable by name and hands its value out in
// the automation type that its data-type code calls for.
//
// *pValue is an out-parameter: what it arrives holding is never read or
// freed. The result is built in a VARIANT of our own and stored into
// *pValue only on success and on a failed numeric or boolean read (then as
// a zero of the target type), so no bytes ever land in a VARIANT of another
// type and an early-bound caller may hand in an uninitialised VARIANT.
#include "object/DaZozozoSync.h"

#include <cstring>

#include "symbols/symbol_service.h"
#include "symbols/symbol_values.h"
#include "access/value_codec.h"

namespace dz {

namespace {

// A numeric or boolean value: the code's byte count, whatever nSize says.
// The target type is handed out also when the read fails.
HRESULT ReadScalar(DevicePort* pPort, ULONG hSymbol, const SymbolType& type, VARIANT* out) noexcept
{
    unsigned char bytes[8] = {};
    ULONG nRead = 0;
    const HRESULT hr = pPort->Read(symbol::kIndexGroupSymbolValue, hSymbol, type.bytes, &nRead, bytes);
    if (FAILED(hr)) std::memset(bytes, 0, sizeof bytes);
    DecodeSymbolScalar(type, bytes, out);
    return hr;
}

// A string variable: nSize bytes are read, and the text is what comes
// before the first zero byte among them, or all nSize bytes if none is
// zero; it never runs past the bytes read. nSize 0 reads no bytes and gives
// an empty string. `out` is set only when the read and the string succeed.
HRESULT ReadString(DevicePort* pPort, ULONG hSymbol, ULONG nSize, VARIANT* out) noexcept
{
    HeapBlock buffer;
    RETURN_HR_IF(E_OUTOFMEMORY, !buffer.Allocate(nSize));
    // Cleared, so that a port that fills less than it was asked for leaves
    // zero bytes rather than whatever the heap held.
    std::memset(buffer.Bytes(), 0, nSize);
    ULONG nRead = 0;
    const HRESULT hr = pPort->Read(symbol::kIndexGroupSymbolValue, hSymbol, nSize, &nRead, buffer.Bytes());
    RETURN_IF_FAILED(hr);
    RETURN_IF_FAILED(DecodeSymbolString(buffer.Bytes(), nSize, out));
    return hr;  // the read's own success code
}

}  // namespace

HRESULT DaZozozoSync::ReadVar(BSTR sVarName, VARIANT* pValue)
{
    RETURN_HR_IF_NULL(E_POINTER, pValue);
    DevicePort* pPort = m_connection.Port();
    SymbolHandle handle(pPort);  // released after everything below
    const SymbolType* type = nullptr;
    ULONG nSize = 0;
    RETURN_IF_FAILED(LookUpSymbol(pPort, sVarName, &handle, &type, &nSize));

    UniqueVariant value;
    const HRESULT hr = type->kind == SymbolKind::String
                           ? ReadString(pPort, handle.Get(), nSize, value.Get())
                           : ReadScalar(pPort, handle.Get(), *type, value.Get());
    if (V_VT(value.Get()) != VT_EMPTY) value.Detach(pValue);
    return hr;
}

}  // namespace dz
