// The DevicePort methods that every port carries out alike: its own
// time-out beside the router's setting, and Reset, which closes its
// connection. A port derives from PortBasics<Port> in place of
// Implements<DevicePort, IID_DevicePort>; it has m_lock, m_settings and
// m_connection, and names PortBasics<Port> a friend.
#pragma once

#include <windows.h>

#include "com/com.h"
#include "com/com_object.h"
#include "DeviceRouter.h"

namespace dz::router {

template <class Derived>
class PortBasics : public Implements<DevicePort, IID_DevicePort> {
public:
    STDMETHODIMP SetTimeout(ULONG nMilliseconds) override
    {
        CriticalSection::Scope lock(Self().m_lock);
        m_nTimeoutMs = nMilliseconds;
        return S_OK;
    }

    STDMETHODIMP GetTimeout(ULONG* pnMilliseconds) override
    {
        if (!pnMilliseconds) return E_POINTER;
        CriticalSection::Scope lock(Self().m_lock);
        *pnMilliseconds = TimeoutMs();
        return S_OK;
    }

    STDMETHODIMP Reset() override
    {
        CriticalSection::Scope lock(Self().m_lock);
        Self().m_connection.Close();
        return S_OK;
    }

protected:
    // The port's own time-out once set, the router's setting before.
    DWORD TimeoutMs() const noexcept
    {
        return m_nTimeoutMs != 0 ? m_nTimeoutMs : Self().m_settings.timeoutMs;
    }

private:
    Derived& Self() noexcept { return static_cast<Derived&>(*this); }
    const Derived& Self() const noexcept { return static_cast<const Derived&>(*this); }

    DWORD m_nTimeoutMs = 0;  // 0: the router's setting
};

}  // namespace dz::router
