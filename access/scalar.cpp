// The twelve scalar reads and writes by index group and offset: one write
// and one read implementation over the element table, so that each method
// is a single line naming its element type.
//
// The value travels in a buffer of its own width on the stack: no heap.
// A write takes its argument by address and copies its bytes, so that a
// real is never loaded as a real (the x87 stack would quieten a
// signalling NaN): the argument's bytes are what reaches the port.
#include "object/DaZozozoSync.h"
#include "access/element_types.h"

namespace dz {

namespace {

template <class E>
HRESULT WriteScalar(DevicePort* port, LONG nIndexGroup, LONG nIndexOffset,
                    const typename E::Value* value) noexcept
{
    RETURN_HR_IF_NULL(E_POINTER, port);
    unsigned char data[E::kWidth];
    E::Encode(value, data);
    return port->Write(port_bits(nIndexGroup), port_bits(nIndexOffset), E::kWidth, data);
}

// Stores into *pValue whatever the port's result (the value is then the
// zeroed buffer or what the port left in it) and returns that result.
template <class E>
HRESULT ReadScalar(DevicePort* port, LONG nIndexGroup, LONG nIndexOffset,
                   typename E::Value* pValue) noexcept
{
    RETURN_HR_IF_NULL(E_POINTER, pValue);
    RETURN_HR_IF_NULL(E_POINTER, port);
    unsigned char buffer[E::kWidth] = {};
    unsigned long nRead = 0;
    const HRESULT hr = port->Read(port_bits(nIndexGroup), port_bits(nIndexOffset), E::kWidth, &nRead, buffer);
    E::Decode(buffer, pValue);
    return hr;
}

}  // namespace

HRESULT DaZozozoSync::WriteBool(LONG nIndexGroup, LONG nIndexOffset, VARIANT_BOOL bValue)
{
    return WriteScalar<BoolElement>(m_connection.Port(), nIndexGroup, nIndexOffset, &bValue);
}

HRESULT DaZozozoSync::WriteInt8(LONG nIndexGroup, LONG nIndexOffset, BYTE nValue)
{
    return WriteScalar<Int8Element>(m_connection.Port(), nIndexGroup, nIndexOffset, &nValue);
}

HRESULT DaZozozoSync::WriteInt16(LONG nIndexGroup, LONG nIndexOffset, SHORT nValue)
{
    return WriteScalar<Int16Element>(m_connection.Port(), nIndexGroup, nIndexOffset, &nValue);
}

HRESULT DaZozozoSync::WriteInt32(LONG nIndexGroup, LONG nIndexOffset, LONG nValue)
{
    return WriteScalar<Int32Element>(m_connection.Port(), nIndexGroup, nIndexOffset, &nValue);
}

HRESULT DaZozozoSync::WriteReal32(LONG nIndexGroup, LONG nIndexOffset, FLOAT fValue)
{
    return WriteScalar<Real32Element>(m_connection.Port(), nIndexGroup, nIndexOffset, &fValue);
}

HRESULT DaZozozoSync::WriteReal64(LONG nIndexGroup, LONG nIndexOffset, DOUBLE fValue)
{
    return WriteScalar<Real64Element>(m_connection.Port(), nIndexGroup, nIndexOffset, &fValue);
}

HRESULT DaZozozoSync::ReadBool(LONG nIndexGroup, LONG nIndexOffset, VARIANT_BOOL* pbValue)
{
    return ReadScalar<BoolElement>(m_connection.Port(), nIndexGroup, nIndexOffset, pbValue);
}

HRESULT DaZozozoSync::ReadInt8(LONG nIndexGroup, LONG nIndexOffset, BYTE* pnValue)
{
    return ReadScalar<Int8Element>(m_connection.Port(), nIndexGroup, nIndexOffset, pnValue);
}

HRESULT DaZozozoSync::ReadInt16(LONG nIndexGroup, LONG nIndexOffset, SHORT* pnValue)
{
    return ReadScalar<Int16Element>(m_connection.Port(), nIndexGroup, nIndexOffset, pnValue);
}

HRESULT DaZozozoSync::ReadInt32(LONG nIndexGroup, LONG nIndexOffset, LONG* pnValue)
{
    return ReadScalar<Int32Element>(m_connection.Port(), nIndexGroup, nIndexOffset, pnValue);
}

HRESULT DaZozozoSync::ReadReal32(LONG nIndexGroup, LONG nIndexOffset, FLOAT* pfValue)
{
    return ReadScalar<Real32Element>(m_connection.Port(), nIndexGroup, nIndexOffset, pfValue);
}

HRESULT DaZozozoSync::ReadReal64(LONG nIndexGroup, LONG nIndexOffset, DOUBLE* pfValue)
{
    return ReadScalar<Real64Element>(m_connection.Port(), nIndexGroup, nIndexOffset, pfValue);
}

}  // namespace dz
