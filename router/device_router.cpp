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

STDMETHODIMP Router::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_DeviceRouter)) {
        *ppv = static_cast<DeviceRouter*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) Router::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_nRefs)); }

STDMETHODIMP_(ULONG) Router::Release()
{
    const LONG n = InterlockedDecrement(&m_nRefs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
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
