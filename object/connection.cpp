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

#include "net_address.h"

namespace dz {

namespace {

const DWORD kConnectWaitMs = 15000;

// Creates the router as the device client contract says: IUnknown first,
// OleRun, then DeviceRouter. The first failing status is the result.
HRESULT CreateRouter(ComPtr<DeviceRouter>* pspRouter) noexcept
{
    ComPtr<IUnknown> spUnknown;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_DeviceRouterClass, nullptr, CLSCTX_ALL,
                                      IID_IUnknown, spUnknown.PutVoid()));
    if (!spUnknown) return S_OK;  // success without a pointer: the caller sees a null router
    RETURN_IF_FAILED(OleRun(spUnknown.Get()));
    return spUnknown->QueryInterface(IID_DeviceRouter, pspRouter->PutVoid());
}

}  // namespace

HRESULT DaZozozoSync::ConnectTo(BSTR sRixNetId, LONG nPort)
{
    if (!m_bConnected) {
        // WAIT_ABANDONED also hands the mutex over: a previous owner died
        // holding it, and the mutex is now ours.
        const DWORD wait = WaitForSingleObject(m_hConnectMutex, kConnectWaitMs);
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return E_FAIL;
    }
    auto giveBack = [this]() {
        m_bConnected = false;
        ReleaseMutex(m_hConnectMutex);
    };

    RixNetId netId;
    parse_net_address(sRixNetId, netId.b);

    m_spPort.Reset();
    m_spRouter.Reset();
    const HRESULT hrCreate = CreateRouter(&m_spRouter);
    if (FAILED(hrCreate)) {
        m_spRouter.Reset();
        giveBack();
        return hrCreate;
    }
    if (!m_spRouter) {
        giveBack();
        return E_POINTER;
    }

    const HRESULT hr = m_spRouter->Connect(&netId, static_cast<ULONG>(nPort), m_spPort.Put());
    if (hr == S_OK) {
        m_bConnected = true;
    } else {
        giveBack();
    }
    return hr;
}

}  // namespace dz
