// The conversions of a run of elements between controller bytes and an
// array of VARIANTs, one per element type: the array reads fill VARIANTs
// from bytes, the array writes pack VARIANTs into bytes. The object's array
// methods and the list's areas both convert through these, so a run reads
// and writes the same whichever class moves it.
#pragma once

#include "com/com.h"
#include "access/element_types.h"

namespace dz {

// The elements come from SafeArrayCreate, which hands them out zeroed (each
// one VT_EMPTY), so only the tag and the value are stored; a VariantInit
// per element would cost a call into the runtime for every element.
template <class E>
void FillElements(const unsigned char* in, VARIANT* out, ULONG count) noexcept
{
    for (ULONG i = 0; i < count; ++i, in += E::kWidth) {
        V_VT(&out[i]) = E::kVt;
        E::Decode(in, &E::Field(out[i]));
    }
}

// How a numeric controller element takes the five accepted automation
// types. The UI1, I2 and I4 values arrive as a 32-bit integer (UI1
// zero-extended, I2 sign-extended).

// Integer elements: reals truncated toward zero, then the low bits of the
// integer, without range test or saturation; a NaN is refused.
template <class E>
struct IntegerTarget {
    static constexpr ULONG kWidth = E::kWidth;
    static constexpr bool kRefusesNaN = true;
    using Bits = std::conditional_t<E::kWidth == 1, uint8_t,
                 std::conditional_t<E::kWidth == 2, uint16_t, uint32_t>>;
    static void FromInteger(int32_t value, unsigned char* out) noexcept
    {
        encode_le(static_cast<Bits>(static_cast<uint32_t>(value)), out);
    }
    static void FromSingle(const float& value, unsigned char* out) noexcept
    {
        FromInteger(truncate_to_int32(value), out);
    }
    static void FromDouble(const double& value, unsigned char* out) noexcept
    {
        FromInteger(truncate_to_int32(value), out);
    }
};

// Single: integers up to 16 bits exact, I4 and doubles rounded to nearest
// with ties to even; a single passes as its four bytes.
struct Real32Target {
    static constexpr ULONG kWidth = 4;
    static constexpr bool kRefusesNaN = false;
    static void FromInteger(int32_t value, unsigned char* out) noexcept
    {
        const float f = static_cast<float>(value);
        store_le(&f, out);
    }
    static void FromSingle(const float& value, unsigned char* out) noexcept { store_le(&value, out); }
    static void FromDouble(const double& value, unsigned char* out) noexcept
    {
        const float f = static_cast<float>(value);
        store_le(&f, out);
    }
};

// Double: every accepted value exact; a double passes as its eight bytes.
struct Real64Target {
    static constexpr ULONG kWidth = 8;
    static constexpr bool kRefusesNaN = false;
    static void FromInteger(int32_t value, unsigned char* out) noexcept
    {
        const double d = value;
        store_le(&d, out);
    }
    static void FromSingle(const float& value, unsigned char* out) noexcept
    {
        const double d = value;
        store_le(&d, out);
    }
    static void FromDouble(const double& value, unsigned char* out) noexcept { store_le(&value, out); }
};

// Each packs `count` VARIANTs into `out`: E_INVALIDARG at the first
// element whose vt is not exactly an accepted type (VT_BYREF and VT_ARRAY
// forms included), DISP_E_OVERFLOW at a NaN for an integer element. On
// failure `out` is partly written and must not be sent.
template <class Target>
HRESULT PackNumbers(const VARIANT* in, ULONG count, unsigned char* out) noexcept
{
    for (ULONG i = 0; i < count; ++i, out += Target::kWidth) {
        const VARIANT& v = in[i];
        switch (V_VT(&v)) {
        case VT_UI1: Target::FromInteger(V_UI1(&v), out); break;
        case VT_I2: Target::FromInteger(V_I2(&v), out); break;
        case VT_I4: Target::FromInteger(V_I4(&v), out); break;
        case VT_R4:
            if (Target::kRefusesNaN && is_nan(V_R4(&v))) return DISP_E_OVERFLOW;
            Target::FromSingle(V_R4(&v), out);
            break;
        case VT_R8:
            if (Target::kRefusesNaN && is_nan(V_R8(&v))) return DISP_E_OVERFLOW;
            Target::FromDouble(V_R8(&v), out);
            break;
        default: return E_INVALIDARG;
        }
    }
    return S_OK;
}

inline HRESULT PackBools(const VARIANT* in, ULONG count, unsigned char* out) noexcept
{
    for (ULONG i = 0; i < count; ++i) {
        if (V_VT(&in[i]) != VT_BOOL) return E_INVALIDARG;
        BoolElement::Encode(&V_BOOL(&in[i]), out + i);
    }
    return S_OK;
}

// The array of a VT_ARRAY|VT_VARIANT or VT_BYREF|VT_ARRAY|VT_VARIANT
// argument; any other type, or a null array pointer at either level, is
// refused without being followed.
inline HRESULT FindArray(const VARIANT& value, SAFEARRAY** ppArray) noexcept
{
    SAFEARRAY* psa = nullptr;
    if (V_VT(&value) == (VT_ARRAY | VT_VARIANT)) {
        psa = V_ARRAY(&value);
    } else if (V_VT(&value) == (VT_BYREF | VT_ARRAY | VT_VARIANT)) {
        RETURN_HR_IF_NULL(E_INVALIDARG, V_ARRAYREF(&value));
        psa = *V_ARRAYREF(&value);
    }
    RETURN_HR_IF_NULL(E_INVALIDARG, psa);
    *ppArray = psa;
    return S_OK;
}

// The run of a VARIANT array argument: one dimension of VARIANTs (an array
// whose elements are not VARIANT sized is not what its tag says, and
// reading it would overrun it); E_INVALIDARG otherwise.
inline HRESULT VariantRun(SAFEARRAY* psa, ULONG* pCount) noexcept
{
    RETURN_HR_IF(E_INVALIDARG, psa->cDims != 1 || psa->cbElements != sizeof(VARIANT));
    *pCount = psa->rgsabound[0].cElements;
    return S_OK;
}

}  // namespace dz
