// DeviceRouter: resolves a net id through the route table and hands out a
// connected port.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "com/com_object.h"
#include "DeviceRouter.h"
#include "module/module_state.h"

namespace dz::router {

class Router final : public ComObject<Router, Implements<DeviceRouter, IID_DeviceRouter>> {
public:
    // Creates a router and queries it for riid (the class factory's work);
    // a router is never aggregated.
    static HRESULT CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) noexcept;

    STDMETHODIMP Connect(const RixNetId* pNetId, ULONG nPort, DevicePort** ppPort) override;

private:
    friend ComObject;
    Router() noexcept = default;
    ~Router() = default;

    ModuleReference m_module;
};

}  // namespace dz::router
