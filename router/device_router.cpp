// DeviceRouter. The router keeps no state between calls: each Connect reads
// the route table and the settings afresh, so that a route added with
// `reg add` applies to the next connection without a restart.
#include "device_router.h"

#include <new>

#include "com.h"
#include "device_port.h"
#include "modbus_port.h"
#include "module.h"
#include "routes.h"

namespace dz::router {

Router::Router() noexcept { LockModule(); }
Router::~Router() { UnlockModule(); }

HRESULT Router::Create(REFIID riid, void** ppv) noexcept
{
    Router* p = new (std::nothrow) Router();
    if (!p) return E_OUTOFMEMORY;
    const HRESULT hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
}

STDMETHODIMP Router::Connect(const RixNetId* pNetId, ULONG nPort, DevicePort** ppPort)
{
    if (!ppPort) return E_POINTER;
    *ppPort = nullptr;
    if (!pNetId) return E_POINTER;
    return com_boundary([&]() -> HRESULT {
        RETURN_IF_FAILED(EnsureWinsock());
        Endpoint endpoint;
        RETURN_IF_FAILED(LookupRoute(*pNetId, &endpoint));
        if (endpoint.protocol == Protocol::Modbus) return ModbusPort::Create(endpoint, ReadSettings(), ppPort);
        return Port::Create(endpoint, nPort, ReadSettings(), ppPort);
    });
}

}  // namespace dz::router
