// The conversions of a value by name (symbol_values.h).
#include "symbols/symbol_values.h"

#include <climits>
#include <cstring>

#include "access/value_codec.h"

namespace dz {

namespace {

// The two's complement bits of an integer argument held by value, or false
// for any other type.
bool IntegerBits(const VARIANT& v, uint64_t* bits) noexcept
{
    switch (V_VT(&v)) {
    case VT_I1: *bits = static_cast<uint64_t>(static_cast<int64_t>(V_I1(&v))); return true;
    case VT_UI1: *bits = V_UI1(&v); return true;
    case VT_I2: *bits = static_cast<uint64_t>(static_cast<int64_t>(V_I2(&v))); return true;
    case VT_UI2: *bits = V_UI2(&v); return true;
    case VT_I4: *bits = static_cast<uint64_t>(static_cast<int64_t>(V_I4(&v))); return true;
    case VT_UI4: *bits = V_UI4(&v); return true;
    case VT_INT: *bits = static_cast<uint64_t>(static_cast<int64_t>(V_INT(&v))); return true;
    case VT_UINT: *bits = V_UINT(&v); return true;
    default: return false;
    }
}

// Stores a value already of the code's automation type as controller bytes.
void EncodeScalar(const VARIANT& v, unsigned char* out) noexcept
{
    switch (V_VT(&v)) {
    case VT_I2: encode_le<int16_t>(V_I2(&v), out); break;
    case VT_I4: encode_le<int32_t>(V_I4(&v), out); break;
    case VT_R4: store_le(&V_R4(&v), out); break;  // reals as their bytes, NaN payloads kept
    case VT_R8: store_le(&V_R8(&v), out); break;
    case VT_UI1: out[0] = V_UI1(&v); break;
    case VT_BOOL: out[0] = bool_to_byte(V_BOOL(&v)); break;
    default: break;
    }
}

// Whether the value is a real (or a date, a real underneath) that is NaN.
bool IsNaNValue(const VARIANT& v) noexcept
{
    switch (V_VT(&v)) {
    case VT_R4: return is_nan(V_R4(&v));
    case VT_R8: return is_nan(V_R8(&v));
    case VT_DATE: return is_nan(V_DATE(&v));
    default: return false;
    }
}

HRESULT EncodeNumberOrBool(const SymbolType& type, const VARIANT& work, EncodedValue* out) noexcept
{
    // Decided here, not by VariantChangeType, which turns a NaN into an
    // integer on some systems.
    RETURN_HR_IF(DISP_E_OVERFLOW, type.kind != SymbolKind::Real && IsNaNValue(work));
    UniqueVariant converted;
    const HRESULT hr = VariantChangeType(converted.Get(), const_cast<VARIANT*>(&work), 0, type.vt);
    uint64_t bits = 0;
    if (SUCCEEDED(hr)) {
        EncodeScalar(*converted.Get(), out->scalar);
    } else if (type.kind == SymbolKind::Integer && IntegerBits(work, &bits)) {
        encode_le<uint64_t>(bits, out->scalar);  // the first k of these are the low-order bytes
    } else {
        return hr;
    }
    out->data = out->scalar;
    out->length = type.bytes;
    return S_OK;
}

// The number of characters of `text` (at most `chars`) whose conversion
// takes no more than `limit` bytes, and that byte count. In a single-byte
// code page every character takes one byte and nothing is searched; in a
// double-byte one the text is cut before the first character that does
// not fit whole (and never between the halves of a surrogate pair).
HRESULT FitText(const wchar_t* text, int chars, ULONG limit, int* pChars, int* pBytes) noexcept
{
    auto measure = [text](int n) {
        return n ? WideCharToMultiByte(CP_ACP, 0, text, n, nullptr, 0, nullptr, nullptr) : 0;
    };
    int bytes = measure(chars);
    RETURN_LAST_ERROR_IF(chars && bytes <= 0);
    if (static_cast<ULONG>(bytes) > limit) {
        int fits = 0;  // largest count known to fit
        int tooMany = chars;
        while (tooMany - fits > 1) {
            const int mid = fits + (tooMany - fits) / 2;
            const int m = measure(mid);
            RETURN_LAST_ERROR_IF(m <= 0);
            if (static_cast<ULONG>(m) <= limit) fits = mid; else tooMany = mid;
        }
        if (fits > 0 && IS_HIGH_SURROGATE(text[fits - 1])) --fits;
        chars = fits;
        bytes = measure(chars);
        RETURN_LAST_ERROR_IF(chars && bytes <= 0);
    }
    *pChars = chars;
    *pBytes = bytes;
    return S_OK;
}

// A string variable of nSize bytes takes the text's first characters that
// fit in nSize - 1 bytes and one zero byte; its bytes beyond those are not
// written. nSize 0 leaves no room for the zero byte: nothing is written.
// nSize is compared unsigned, so a huge field takes the whole text.
HRESULT EncodeString(ULONG nSize, const VARIANT& work, EncodedValue* out) noexcept
{
    UniqueVariant converted;
    const VARIANT* text = &work;
    if (V_VT(&work) != VT_BSTR) {
        RETURN_IF_FAILED(VariantChangeType(converted.Get(), const_cast<VARIANT*>(&work), 0, VT_BSTR));
        text = converted.Get();
    }
    RETURN_HR_IF(kHrInsufficientBuffer, nSize == 0);

    const BSTR s = V_BSTR(text);
    const ULONG length = s ? SysStringLen(s) : 0;
    const ULONG limit = nSize - 1;
    const ULONG candidates = length < limit ? length : limit;  // a character takes at least one byte
    RETURN_HR_IF(E_OUTOFMEMORY, candidates > INT_MAX - 1);

    int chars = 0;
    int bytes = 0;
    RETURN_IF_FAILED(FitText(s, static_cast<int>(candidates), limit, &chars, &bytes));
    RETURN_HR_IF(E_OUTOFMEMORY, !out->text.Allocate(static_cast<size_t>(bytes) + 1));
    char* buffer = reinterpret_cast<char*>(out->text.Bytes());
    RETURN_LAST_ERROR_IF(chars && WideCharToMultiByte(CP_ACP, 0, s, chars, buffer, bytes, nullptr, nullptr) != bytes);
    buffer[bytes] = '\0';
    out->data = out->text.Bytes();
    out->length = static_cast<ULONG>(bytes) + 1;
    return S_OK;
}

// The working copy of the value: E_INVALIDARG for a by-reference value
// whose pointer is null, which VariantCopyInd would follow (directly, or
// behind the one VT_BYREF|VT_VARIANT that it looks through), otherwise
// VariantCopyInd's own result (E_INVALIDARG for VT_BYREF|VT_VARIANT nested
// twice, among others).
HRESULT CopyValue(const VARIANT& value, VARIANT* work) noexcept
{
    auto nullReference = [](const VARIANT& v) { return (V_VT(&v) & VT_BYREF) && V_BYREF(&v) == nullptr; };
    RETURN_HR_IF(E_INVALIDARG, nullReference(value));
    if (V_VT(&value) == (VT_BYREF | VT_VARIANT)) {
        RETURN_HR_IF(E_INVALIDARG, nullReference(*V_VARIANTREF(&value)));
    }
    return VariantCopyInd(work, const_cast<VARIANT*>(&value));
}

}  // namespace

void DecodeSymbolScalar(const SymbolType& type, const unsigned char* bytes, VARIANT* out) noexcept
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

HRESULT DecodeSymbolString(const unsigned char* bytes, ULONG nSize, VARIANT* out) noexcept
{
    const void* zero = nSize ? std::memchr(bytes, 0, nSize) : nullptr;
    const size_t textLength = zero ? static_cast<const unsigned char*>(zero) - bytes : nSize;
    RETURN_HR_IF(E_OUTOFMEMORY, textLength > INT_MAX);

    UniqueBstr text;
    if (textLength == 0) {
        text.Reset(SysAllocString(L""));
    } else {
        const char* source = reinterpret_cast<const char*>(bytes);
        const int units = MultiByteToWideChar(CP_ACP, 0, source, static_cast<int>(textLength), nullptr, 0);
        RETURN_LAST_ERROR_IF(units <= 0);
        text.Reset(SysAllocStringLen(nullptr, static_cast<UINT>(units)));
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, text.Get());
        RETURN_LAST_ERROR_IF(MultiByteToWideChar(CP_ACP, 0, source, static_cast<int>(textLength), text.Get(),
                                                 units) <= 0);
    }
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, text.Get());
    V_VT(out) = VT_BSTR;
    V_BSTR(out) = text.Detach();
    return S_OK;
}


HRESULT EncodeSymbolValue(const SymbolType& type, ULONG nSize, const VARIANT& value, EncodedValue* out) noexcept
{
    UniqueVariant work;
    RETURN_IF_FAILED(CopyValue(value, work.Get()));
    return type.kind == SymbolKind::String ? EncodeString(nSize, *work.Get(), out)
                                           : EncodeNumberOrBool(type, *work.Get(), out);
}

}  // namespace dz
