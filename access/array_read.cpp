// The six array reads: one implementation over a table row per element
// type (its width, and the conversion of the whole run into VARIANTs of
// the element's automation type).
//
// The run is received into one heap block of exactly the request's size,
// and the array of VARIANTs is created only after the device has answered
// with success, so a failed read costs no array and leaves *pValue as it
// was.
#include <cstring>

#include "object/DaZozozoSync.h"
#include "access/array_limits.h"
#include "access/array_codec.h"
#include "access/element_types.h"

namespace dz {

namespace {

struct ArrayReadRow {
    ULONG width;
    // Builds the VARIANTs of `count` elements from their controller bytes.
    void (*fill)(const unsigned char* in, VARIANT* out, ULONG count) noexcept;
};

template <class E>
constexpr ArrayReadRow RowOf() noexcept
{
    return ArrayReadRow{E::kWidth, &FillElements<E>};
}

constexpr ArrayReadRow kReadBool = RowOf<BoolElement>();
constexpr ArrayReadRow kReadInt8 = RowOf<Int8Element>();
constexpr ArrayReadRow kReadInt16 = RowOf<Int16Element>();
constexpr ArrayReadRow kReadInt32 = RowOf<Int32Element>();
constexpr ArrayReadRow kReadReal32 = RowOf<Real32Element>();
constexpr ArrayReadRow kReadReal64 = RowOf<Real64Element>();

HRESULT ReadArray(DevicePort* port, LONG nIndexGroup, LONG nIndexOffset, LONG nCount, VARIANT* pValue,
                  const ArrayReadRow& row) noexcept
{
    RETURN_HR_IF_NULL(E_POINTER, pValue);
    RETURN_HR_IF_NULL(E_POINTER, port);
    ULONG length = 0;
    RETURN_HR_IF(E_INVALIDARG, nCount < 0 || !run_length(static_cast<uint64_t>(nCount), row.width, &length));

    HeapBlock buffer;
    RETURN_HR_IF(E_OUTOFMEMORY, !buffer.Allocate(length));
    // A reply shorter than asked leaves the rest of the block as it is:
    // zero it, so that those elements are 0 and not stale heap bytes.
    std::memset(buffer.Bytes(), 0, length);
    unsigned long nRead = 0;
    const HRESULT hr = port->Read(port_bits(nIndexGroup), port_bits(nIndexOffset), length, &nRead, buffer.Bytes());
    RETURN_IF_FAILED(hr);

    SAFEARRAYBOUND bound{static_cast<ULONG>(nCount), 0};
    UniqueSafeArray array(SafeArrayCreate(VT_VARIANT, 1, &bound));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, array.Get());
    {
        ScopedArrayAccess access;
        RETURN_IF_FAILED(access.Access(array.Get()));
        row.fill(buffer.Bytes(), static_cast<VARIANT*>(access.Data()), static_cast<ULONG>(nCount));
    }
    V_VT(pValue) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(pValue) = array.Detach();
    return hr;
}

}  // namespace

HRESULT DaZozozoSync::ReadArrayOfBool(LONG nIndexGroup, LONG nIndexOffset, LONG nCount, VARIANT* pValue)
{
    return ReadArray(m_connection.Port(), nIndexGroup, nIndexOffset, nCount, pValue, kReadBool);
}

HRESULT DaZozozoSync::ReadArrayOfInt8(LONG nIndexGroup, LONG nIndexOffset, LONG nCount, VARIANT* pValue)
{
    return ReadArray(m_connection.Port(), nIndexGroup, nIndexOffset, nCount, pValue, kReadInt8);
}

HRESULT DaZozozoSync::ReadArrayOfInt16(LONG nIndexGroup, LONG nIndexOffset, LONG nCount, VARIANT* pValue)
{
    return ReadArray(m_connection.Port(), nIndexGroup, nIndexOffset, nCount, pValue, kReadInt16);
}

HRESULT DaZozozoSync::ReadArrayOfInt32(LONG nIndexGroup, LONG nIndexOffset, LONG nCount, VARIANT* pValue)
{
    return ReadArray(m_connection.Port(), nIndexGroup, nIndexOffset, nCount, pValue, kReadInt32);
}

HRESULT DaZozozoSync::ReadArrayOfReal32(LONG nIndexGroup, LONG nIndexOffset, LONG nCount, VARIANT* pValue)
{
    return ReadArray(m_connection.Port(), nIndexGroup, nIndexOffset, nCount, pValue, kReadReal32);
}

HRESULT DaZozozoSync::ReadArrayOfReal64(LONG nIndexGroup, LONG nIndexOffset, LONG nCount, VARIANT* pValue)
{
    return ReadArray(m_connection.Port(), nIndexGroup, nIndexOffset, nCount, pValue, kReadReal64);
}

}  // namespace dz
