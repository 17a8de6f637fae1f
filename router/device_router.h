// DeviceRouter: resolves a net id through the route table and hands out a
// connected port.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "DeviceRouter.h"

namespace dz::router {

class Router final : public DeviceRouter {
public:
    // Creates a router and queries it for riid (the class factory's work).
    static HRESULT Create(REFIID riid, void** ppv) noexcept;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Connect(const RixNetId* pNetId, ULONG nPort, DevicePort** ppPort) override;

private:
    Router() noexcept;
    ~Router();

    LONG m_nRefs = 1;
};

}  // namespace dz::router
