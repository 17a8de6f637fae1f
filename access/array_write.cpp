// The six array writes: one implementation over a table row per element
// type (width, and the conversion of the whole run from VARIANTs).
//
// The argument is examined and converted before the connection is tested,
// in one pass into one heap block of exactly the write length; the first
// element of a refused type stops the call and nothing at all is sent.
#include "object/DaZozozoSync.h"
#include "access/array_limits.h"
#include "access/array_codec.h"
#include "access/element_types.h"

namespace dz {

namespace {

struct ArrayWriteRow {
    ULONG width;
    HRESULT (*pack)(const VARIANT* in, ULONG count, unsigned char* out) noexcept;
};

constexpr ArrayWriteRow kWriteBool{BoolElement::kWidth, &PackBools};
constexpr ArrayWriteRow kWriteInt8{Int8Element::kWidth, &PackNumbers<IntegerTarget<Int8Element>>};
constexpr ArrayWriteRow kWriteInt16{Int16Element::kWidth, &PackNumbers<IntegerTarget<Int16Element>>};
constexpr ArrayWriteRow kWriteInt32{Int32Element::kWidth, &PackNumbers<IntegerTarget<Int32Element>>};
constexpr ArrayWriteRow kWriteReal32{Real32Element::kWidth, &PackNumbers<Real32Target>};
constexpr ArrayWriteRow kWriteReal64{Real64Element::kWidth, &PackNumbers<Real64Target>};

HRESULT WriteArray(DevicePort* port, LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue,
                   const ArrayWriteRow& row) noexcept
{
    RETURN_HR_IF_NULL(E_POINTER, pValue);
    SAFEARRAY* psa = nullptr;
    RETURN_IF_FAILED(FindArray(*pValue, &psa));
    ULONG count = 0;
    RETURN_IF_FAILED(VariantRun(psa, &count));
    ULONG length = 0;
    RETURN_HR_IF(E_INVALIDARG, !run_length(count, row.width, &length));

    ScopedArrayLock lock;
    RETURN_IF_FAILED(lock.Lock(psa));
    RETURN_HR_IF(E_INVALIDARG, count != 0 && psa->pvData == nullptr);
    HeapBlock buffer;
    RETURN_HR_IF(E_OUTOFMEMORY, !buffer.Allocate(length));
    RETURN_IF_FAILED(row.pack(static_cast<const VARIANT*>(psa->pvData), count, buffer.Bytes()));
    RETURN_HR_IF_NULL(E_POINTER, port);
    return port->Write(port_bits(nIndexGroup), port_bits(nIndexOffset), length, buffer.Bytes());
}

}  // namespace

HRESULT DaZozozoSync::WriteArrayOfBool(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue)
{
    return WriteArray(m_connection.Port(), nIndexGroup, nIndexOffset, pValue, kWriteBool);
}

HRESULT DaZozozoSync::WriteArrayOfInt8(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue)
{
    return WriteArray(m_connection.Port(), nIndexGroup, nIndexOffset, pValue, kWriteInt8);
}

HRESULT DaZozozoSync::WriteArrayOfInt16(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue)
{
    return WriteArray(m_connection.Port(), nIndexGroup, nIndexOffset, pValue, kWriteInt16);
}

HRESULT DaZozozoSync::WriteArrayOfInt32(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue)
{
    return WriteArray(m_connection.Port(), nIndexGroup, nIndexOffset, pValue, kWriteInt32);
}

HRESULT DaZozozoSync::WriteArrayOfReal32(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue)
{
    return WriteArray(m_connection.Port(), nIndexGroup, nIndexOffset, pValue, kWriteReal32);
}

HRESULT DaZozozoSync::WriteArrayOfReal64(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue)
{
    return WriteArray(m_connection.Port(), nIndexGroup, nIndexOffset, pValue, kWriteReal64);
}

}  // namespace dz
