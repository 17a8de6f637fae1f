// The creation of the device router and the connection (device_client.h).
#include "object/device_client.h"

#include "common/net_address.h"

namespace dz {

HRESULT CreateDeviceRouter(ComPtr<DeviceRouter>* pspRouter) noexcept
{
    ComPtr<IUnknown> spUnknown;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_DeviceRouterClass, nullptr, CLSCTX_ALL,
                                      IID_IUnknown, spUnknown.PutVoid()));
    if (!spUnknown) return S_OK;  // success without a pointer: the caller sees a null router
    RETURN_IF_FAILED(OleRun(spUnknown.Get()));
    return spUnknown.As(pspRouter);
}

DeviceConnection::DeviceConnection(ConnectLock lock, FailedPort failedPort) noexcept
    : m_lock(lock), m_failedPort(failedPort)
{
    // Not tested: a null handle makes every ConnectTo fail its wait.
    if (m_lock == ConnectLock::Machine) m_connectMutex.Reset(CreateMutexW(nullptr, FALSE, kConnectMutexName));
}

void DeviceConnection::Release() noexcept
{
    m_spPort.Reset();
    m_spRouter.Reset();
    m_connectLock.Reset();
    m_connectMutex.Reset();
}

bool DeviceConnection::Acquire() noexcept
{
    if (m_lock == ConnectLock::None || m_connectLock.IsValid()) return true;
    // WAIT_ABANDONED also hands the mutex over: a previous owner died
    // holding it, and the mutex is now ours.
    const DWORD wait = WaitForSingleObject(m_connectMutex.Get(), kConnectWaitMs);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return false;
    m_connectLock.Reset(m_connectMutex.Get());
    return true;
}

HRESULT DeviceConnection::Open(BSTR sRixNetId, LONG nPort) noexcept
{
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
    if (hr != S_OK) {
        if (m_failedPort == FailedPort::Drop) m_spPort.Reset();
        m_connectLock.Reset();
    }
    return hr;
}

}  // namespace dz
