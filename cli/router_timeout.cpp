// The router wrapper of --timeout (see router_timeout.h).
#include "cli/router_timeout.h"

#include "DeviceRouter.h"
#include "com/com.h"
#include "com/com_object.h"

namespace dz::cli {
namespace {

// A router that passes Connect to the real one and sets the time-out on the
// port before handing it out; the port is the real router's own.
class TimedRouter final : public ComObject<TimedRouter, Implements<DeviceRouter, IID_DeviceRouter>> {
public:
    TimedRouter(const ComPtr<DeviceRouter>& inner, ULONG ms) noexcept : m_inner(inner), m_ms(ms) {}

    STDMETHODIMP Connect(const RixNetId* pNetId, ULONG nPort, DevicePort** ppPort) override
    {
        RETURN_IF_FAILED(m_inner->Connect(pNetId, nPort, ppPort));
        if (!ppPort || !*ppPort) return S_OK;
        const HRESULT hr = (*ppPort)->SetTimeout(m_ms);
        if (FAILED(hr)) {
            (*ppPort)->Release();
            *ppPort = nullptr;
        }
        return hr;
    }

private:
    friend ComObject;
    ~TimedRouter() = default;

    const ComPtr<DeviceRouter> m_inner;
    const ULONG m_ms;
};

class TimedRouterFactory final : public StaticClassFactory {
public:
    TimedRouterFactory(IClassFactory* real, ULONG ms) noexcept : m_real(real), m_ms(ms) {}

protected:
    HRESULT Create(REFIID riid, void** ppv) override
    {
        return com_boundary([&]() -> HRESULT {
            ComPtr<IUnknown> unknown;
            RETURN_IF_FAILED(m_real->CreateInstance(nullptr, IID_IUnknown, unknown.PutVoid()));
            RETURN_IF_FAILED(OleRun(unknown.Get()));
            ComPtr<DeviceRouter> inner;
            RETURN_IF_FAILED(unknown.As(&inner));
            ComPtr<TimedRouter> router;
            router.Attach(new TimedRouter(inner, m_ms));
            return router->QueryInterface(riid, ppv);
        });
    }

private:
    ComPtr<IClassFactory> m_real;
    const ULONG m_ms;
};

}  // namespace

RouterTimeout::~RouterTimeout()
{
    if (m_cookie) CoRevokeClassObject(m_cookie);
    delete static_cast<TimedRouterFactory*>(m_factory);
}

HRESULT RouterTimeout::Install(ULONG ms) noexcept
{
    if (m_factory) return E_UNEXPECTED;
    return com_boundary([&]() -> HRESULT {
        // The real router's class object first: once ours is registered,
        // the class identifier reaches ours.
        ComPtr<IClassFactory> real;
        RETURN_IF_FAILED(CoGetClassObject(CLSID_DeviceRouterClass, CLSCTX_INPROC_SERVER, nullptr,
                                          IID_IClassFactory, real.PutVoid()));
        TimedRouterFactory* factory = new TimedRouterFactory(real.Get(), ms);
        m_factory = factory;
        return CoRegisterClassObject(CLSID_DeviceRouterClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                     &m_cookie);
    });
}

}  // namespace dz::cli
