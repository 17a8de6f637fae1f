// ReadVar: reads a controller variable by name and hands its value out in
// the automation type that its data-type code calls for.
//
// *pValue is an out-parameter: what it arrives holding is never read or
// freed. The result is built in a VARIANT of our own and stored into
// *pValue only on success and on a failed numeric or boolean read (then as
// a zero of the target type), so no bytes ever land in a VARIANT of another
// type and an early-bound caller may hand in an uninitialised VARIANT.
#include "DaZozozoSync.h"

#include <climits>
#include <cstring>

#include "symbol_service.h"
#include "value_codec.h"

namespace dz {

namespace {

// Stores the controller bytes of a numeric or boolean code into `out`,
// which receives the code's automation type; zero-filled bytes (a failed
// read) give a zero of that type.
void DecodeScalar(const SymbolType& type, const unsigned char* bytes, VARIANT* out) noexcept
{
    V_VT(out) = type.vt;
    switch (type.vt) {
    case VT_I2: V_I2(out) = decode_le<int16_t>(bytes); break;
    case VT_I4: V_I4(out) = decode_le<int32_t>(bytes); break;
    case VT_R4: load_le(bytes, &V_R4(out)); break;  // reals as their bytes, NaN payloads kept
    case VT_R8: load_le(bytes, &V_R8(out)); break;
    case VT_UI1: V_UI1(out) = bytes[0]; break;
    case VT_BOOL: V_BOOL(out) = byte_to_bool(bytes[0]); break;
    default: V_VT(out) = VT_EMPTY; break;
    }
}

// A numeric or boolean value: the code's byte count, whatever nSize says.
// The target type is handed out also when the read fails.
HRESULT ReadScalar(DevicePort* pPort, ULONG hSymbol, const SymbolType& type, VARIANT* out) noexcept
{
    unsigned char bytes[8] = {};
    ULONG nRead = 0;
    const HRESULT hr = pPort->Read(symbol::kIndexGroupSymbolValue, hSymbol, type.bytes, &nRead, bytes);
    if (FAILED(hr)) std::memset(bytes, 0, sizeof bytes);
    DecodeScalar(type, bytes, out);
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

    const void* zero = nSize ? std::memchr(buffer.Bytes(), 0, nSize) : nullptr;
    const size_t textLength = zero ? static_cast<const unsigned char*>(zero) - buffer.Bytes() : nSize;
    RETURN_HR_IF(E_OUTOFMEMORY, textLength > INT_MAX);

    UniqueBstr text;
    if (textLength == 0) {
        text.Reset(SysAllocString(L""));
    } else {
        const char* source = reinterpret_cast<const char*>(buffer.Bytes());
        const int units = MultiByteToWideChar(CP_ACP, 0, source, static_cast<int>(textLength), nullptr, 0);
        if (units <= 0) return LastErrorHr();
        text.Reset(SysAllocStringLen(nullptr, static_cast<UINT>(units)));
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, text.Get());
        if (MultiByteToWideChar(CP_ACP, 0, source, static_cast<int>(textLength), text.Get(), units) <= 0) {
            return LastErrorHr();
        }
    }
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, text.Get());
    V_VT(out) = VT_BSTR;
    V_BSTR(out) = text.Detach();
    return hr;
}

}  // namespace

HRESULT DaZozozoSync::ReadVar(BSTR sVarName, VARIANT* pValue)
{
    RETURN_HR_IF_NULL(E_POINTER, pValue);
    DevicePort* pPort = m_spPort.Get();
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
