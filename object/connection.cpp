// ConnectTo.
//
// The connection mutex is machine-wide and recursive for its owning thread.
// A connected object holds exactly one acquisition; a second ConnectTo on a
// connected object reuses that acquisition instead of taking another, so
// that the single release at destruction or on a failure path balances it.
//
// A reconnection drops the old port and router before anything else, port
// first as at destruction: a ConnectTo that fails gives the mutex back, and
// must not leave the object a working port that the mutex no longer covers.
#include "DaZozozoSync.h"

#include "device_client.h"
#include "net_address.h"

namespace dz {

HRESULT DaZozozoSync::ConnectTo(BSTR sRixNetId, LONG nPort)
{
    if (!m_connectLock.IsValid()) {
        // WAIT_ABANDONED also hands the mutex over: a previous owner died
        // holding it, and the mutex is now ours.
        const DWORD wait = WaitForSingleObject(m_connectMutex.Get(), kConnectWaitMs);
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return E_FAIL;
        m_connectLock.Reset(m_connectMutex.Get());
    }

    RixNetId netId;
    parse_net_address(sRixNetId, netId.b);

    m_spPort.Reset();
    m_spRouter.Reset();
    const HRESULT hrCreate = CreateDeviceRouter(&m_spRouter);
    if (FAILED(hrCreate)) {
        m_spRouter.Reset();
        m_connectLock.Reset();
        return hrCreate;
    }
    if (!m_spRouter) {
        m_connectLock.Reset();
        return E_POINTER;
    }

    const HRESULT hr = m_spRouter->Connect(&netId, static_cast<ULONG>(nPort), m_spPort.Put());
    if (hr != S_OK) m_connectLock.Reset();
    return hr;
}

}  // namespace dz
