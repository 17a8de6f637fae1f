// What every class of ours that connects shares: the creation of the device
// router, the machine-wide connection mutex that a connected object holds,
// and the connection itself, DeviceConnection: the router, the port, the
// mutex and its acquisition, ConnectTo's steps and the order of release,
// written once. DaZozozoSync and DaZozozoList connect through it:
// DaZozozoSync with the mutex, so that objects exclude each other across
// threads and processes; DaZozozoList without it, so that lists work side
// by side.
//
// ConnectTo's steps: take the mutex (waiting at most kConnectWaitMs; a
// holder that holds its one acquisition already reuses it, so that the one
// release at destruction or on a failure path balances it), parse the net
// address, drop the old port and router (port first, as at destruction:
// a ConnectTo that fails gives the mutex back and must not leave a working
// port that the mutex no longer covers), create the router and let it
// connect. Every failure after the wait gives the mutex back.
//
// Two parameters of a holder, fixed at its construction:
// - ConnectLock: whether the mutex is taken at all. A holder without the
//   lock opens no mutex, and its ConnectTo never waits.
// - FailedPort: what a Connect that does not answer S_OK (S_FALSE
//   included) but hands out a port leaves behind. The object keeps that
//   port until its next ConnectTo or its destruction, as its contract says;
//   the list drops it, so that a failed ConnectTo leaves it unconnected.
#pragma once

#include "com/com.h"
#include "DeviceRouter.h"

namespace dz {

// The connection mutex: one for the machine, recursive for its owner.
inline constexpr wchar_t kConnectMutexName[] = L"Global\\daZozozoConnectCount";
// How long ConnectTo waits for it.
inline constexpr DWORD kConnectWaitMs = 15000;

// Creates the router: IUnknown first, OleRun, then DeviceRouter. The first
// failing status is the result; a creation that succeeds without an
// object leaves *pspRouter null and returns S_OK.
HRESULT CreateDeviceRouter(ComPtr<DeviceRouter>* pspRouter) noexcept;

enum class ConnectLock { Machine, None };
enum class FailedPort { Keep, Drop };

class DeviceConnection {
public:
    DeviceConnection(ConnectLock lock, FailedPort failedPort) noexcept;
    ~DeviceConnection() { Release(); }
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    // ConnectTo. `beforeDrop` runs once the mutex is held and before the
    // old port goes (the list gives back its handles on it there); it is
    // not run when the wait fails.
    template <class BeforeDrop>
    HRESULT ConnectTo(BSTR sRixNetId, LONG nPort, BeforeDrop&& beforeDrop) noexcept
    {
        if (!Acquire()) return E_FAIL;
        beforeDrop();
        return Open(sRixNetId, nPort);
    }
    HRESULT ConnectTo(BSTR sRixNetId, LONG nPort) noexcept
    {
        return ConnectTo(sRixNetId, nPort, []() noexcept {});
    }

    // The destruction's order: the port, the router, then the mutex's
    // acquisition and its handle.
    void Release() noexcept;

    // The port: null when not connected (or what a failed Connect left,
    // with FailedPort::Keep).
    DevicePort* Port() const noexcept { return m_spPort.Get(); }
    const ComPtr<DevicePort>& PortPtr() const noexcept { return m_spPort; }
    // Whether this holder holds an acquisition of the mutex.
    bool HoldsLock() const noexcept { return m_connectLock.IsValid(); }

private:
    bool Acquire() noexcept;
    HRESULT Open(BSTR sRixNetId, LONG nPort) noexcept;

    const ConnectLock m_lock;
    const FailedPort m_failedPort;
    ComPtr<DeviceRouter> m_spRouter;
    ComPtr<DevicePort> m_spPort;
    UniqueHandle m_connectMutex;
    MutexAcquisition m_connectLock;  // held while connected
};


}  // namespace dz
