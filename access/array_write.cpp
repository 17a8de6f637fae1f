// The six array writes: one implementation over a table row per element
// type (width, and the conversion of the whole run from VARIANTs).
//
// The argument is examined and converted before the connection is tested,
// in one pass into one heap block of exactly the write length; the first
// element of a refused type stops the call and nothing at all is sent.
#include "DaZozozoSync.h"
#include "array_limits.h"
#include "element_types.h"

namespace dz {

namespace {

// How a numeric controller element takes the five accepted automation
// types. The UI1, I2 and I4 values arrive as a 32-bit integer (UI1
// zero-extended, I2 sign-extended).

// Integer elements: reals truncated toward zero, then the low bits of the
// integer, without range test or saturation.
template <class E>
struct IntegerTarget {
    static constexpr ULONG kWidth = E::kWidth;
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

// Each packs `count` VARIANTs into `out`; false at the first element whose
// vt is not exactly an accepted type (VT_BYREF and VT_ARRAY forms included).
template <class Target>
bool PackNumbers(const VARIANT* in, ULONG count, unsigned char* out) noexcept
{
    for (ULONG i = 0; i < count; ++i, out += Target::kWidth) {
        const VARIANT& v = in[i];
        switch (V_VT(&v)) {
        case VT_UI1: Target::FromInteger(V_UI1(&v), out); break;
        case VT_I2: Target::FromInteger(V_I2(&v), out); break;
        case VT_I4: Target::FromInteger(V_I4(&v), out); break;
        case VT_R4: Target::FromSingle(V_R4(&v), out); break;
        case VT_R8: Target::FromDouble(V_R8(&v), out); break;
        default: return false;
        }
    }
    return true;
}

bool PackBools(const VARIANT* in, ULONG count, unsigned char* out) noexcept
{
    for (ULONG i = 0; i < count; ++i) {
        if (V_VT(&in[i]) != VT_BOOL) return false;
        BoolElement::Encode(&V_BOOL(&in[i]), out + i);
    }
    return true;
}

struct ArrayWriteRow {
    ULONG width;
    bool (*pack)(const VARIANT* in, ULONG count, unsigned char* out) noexcept;
};

constexpr ArrayWriteRow kWriteBool{BoolElement::kWidth, &PackBools};
constexpr ArrayWriteRow kWriteInt8{Int8Element::kWidth, &PackNumbers<IntegerTarget<Int8Element>>};
constexpr ArrayWriteRow kWriteInt16{Int16Element::kWidth, &PackNumbers<IntegerTarget<Int16Element>>};
constexpr ArrayWriteRow kWriteInt32{Int32Element::kWidth, &PackNumbers<IntegerTarget<Int32Element>>};
constexpr ArrayWriteRow kWriteReal32{Real32Element::kWidth, &PackNumbers<Real32Target>};
constexpr ArrayWriteRow kWriteReal64{Real64Element::kWidth, &PackNumbers<Real64Target>};

// The array of a VT_ARRAY|VT_VARIANT or VT_BYREF|VT_ARRAY|VT_VARIANT
// argument; any other type, or a null array pointer at either level, is
// refused without being followed.
HRESULT FindArray(const VARIANT& value, SAFEARRAY** ppArray) noexcept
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

HRESULT WriteArray(DevicePort* port, LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue,
                   const ArrayWriteRow& row) noexcept
{
    RETURN_HR_IF_NULL(E_POINTER, pValue);
    SAFEARRAY* psa = nullptr;
    RETURN_IF_FAILED(FindArray(*pValue, &psa));
    // One dimension of VARIANTs: an array whose elements are not VARIANT
    // sized is not what its tag says, and reading it would overrun it.
    RETURN_HR_IF(E_INVALIDARG, psa->cDims != 1 || psa->cbElements != sizeof(VARIANT));
    const ULONG count = psa->rgsabound[0].cElements;
    ULONG length = 0;
    RETURN_HR_IF(E_INVALIDARG, !run_length(count, row.width, &length));

    ScopedArrayLock lock;
    RETURN_IF_FAILED(lock.Lock(psa));
    RETURN_HR_IF(E_INVALIDARG, count != 0 && psa->pvData == nullptr);
    HeapBlock buffer;
    RETURN_HR_IF(E_OUTOFMEMORY, !buffer.Allocate(length));
    RETURN_HR_IF(E_INVALIDARG, !row.pack(static_cast<const VARIANT*>(psa->pvData), count, buffer.Bytes()));
    RETURN_HR_IF_NULL(E_POINTER, port);
    return port->Write(port_bits(nIndexGroup), port_bits(nIndexOffset), length, buffer.Bytes());
}

}  // namespace

HRESULT DaZozozoSync::WriteArrayOfBool(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue)
{
    return WriteArray(m_spPort.Get(), nIndexGroup, nIndexOffset, pValue, kWriteBool);
}

HRESULT DaZozozoSync::WriteArrayOfInt8(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue)
{
    return WriteArray(m_spPort.Get(), nIndexGroup, nIndexOffset, pValue, kWriteInt8);
}

HRESULT DaZozozoSync::WriteArrayOfInt16(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue)
{
    return WriteArray(m_spPort.Get(), nIndexGroup, nIndexOffset, pValue, kWriteInt16);
}

HRESULT DaZozozoSync::WriteArrayOfInt32(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue)
{
    return WriteArray(m_spPort.Get(), nIndexGroup, nIndexOffset, pValue, kWriteInt32);
}

HRESULT DaZozozoSync::WriteArrayOfReal32(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue)
{
    return WriteArray(m_spPort.Get(), nIndexGroup, nIndexOffset, pValue, kWriteReal32);
}

HRESULT DaZozozoSync::WriteArrayOfReal64(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue)
{
    return WriteArray(m_spPort.Get(), nIndexGroup, nIndexOffset, pValue, kWriteReal64);
}

}  // namespace dz
