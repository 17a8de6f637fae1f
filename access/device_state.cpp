// The run state and the bare command. Each is one port operation with its
// arguments passed through as 32-bit patterns; a length of 0 always comes
// with a valid (never null) data address.
#include "object/DaZozozoSync.h"
#include "access/element_types.h"

namespace dz {

HRESULT DaZozozoSync::ReadQelState(LONG* pnQelState)
{
    RETURN_HR_IF_NULL(E_POINTER, pnQelState);
    RETURN_HR_IF_NULL(E_POINTER, m_connection.Port());
    unsigned long runState = 0;
    unsigned long deviceState = 0;  // reported beside the run state, not used
    const HRESULT hr = m_connection.Port()->ReadState(&runState, &deviceState);
    *pnQelState = static_cast<LONG>(runState);
    return hr;
}

HRESULT DaZozozoSync::WriteQelState(LONG nQelState)
{
    RETURN_HR_IF_NULL(E_POINTER, m_connection.Port());
    const uint32_t noData = 0;
    return m_connection.Port()->WriteControl(port_bits(nQelState), 0, 0, reinterpret_cast<const unsigned char*>(&noData));
}

HRESULT DaZozozoSync::WriteCommand(LONG nIndexGroup, LONG nIndexOffset)
{
    RETURN_HR_IF_NULL(E_POINTER, m_connection.Port());
    const unsigned char noData = 0;
    return m_connection.Port()->Write(port_bits(nIndexGroup), port_bits(nIndexOffset), 0, &noData);
}

}  // namespace dz
