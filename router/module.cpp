// The module: loader entry point, the class factory of the one class, the
// four exports and the module's shared state.
//
// DllMain does nothing that may load a library or wait: Winsock is started
// on the first connection instead (EnsureWinsock), through a one-time
// initialisation that concurrent first callers share.
#include "module.h"

#include <new>

#include "com_object.h"
#include "device_router.h"
#include "registration.h"
#include "DeviceRouter.h"

namespace dz::router {
namespace {

HINSTANCE g_hInstance = nullptr;
LONG g_lockCount = 0;
INIT_ONCE g_winsockOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK StartWinsock(PINIT_ONCE, PVOID, PVOID*) noexcept
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// The class factory of DeviceRouterClass. One static instance that lives as
// long as the module; holding a reference to it does not keep the module
// loaded (LockServer does).
class RouterFactory final : public StaticClassFactory {
protected:
    HRESULT Create(REFIID riid, void** ppv) override { return Router::Create(riid, ppv); }
    void OnLockServer(bool lock) override
    {
        if (lock) LockModule(); else UnlockModule();
    }
};

RouterFactory g_factory;

}  // namespace

void SetModuleInstance(HINSTANCE hInstance) noexcept { g_hInstance = hInstance; }
HINSTANCE ModuleInstance() noexcept { return g_hInstance; }

void LockModule() noexcept { InterlockedIncrement(&g_lockCount); }
void UnlockModule() noexcept { InterlockedDecrement(&g_lockCount); }
LONG ModuleLockCount() noexcept { return InterlockedCompareExchange(&g_lockCount, 0, 0); }

HRESULT EnsureWinsock() noexcept
{
    if (InitOnceExecuteOnce(&g_winsockOnce, StartWinsock, nullptr, nullptr)) return S_OK;
    return HRESULT_FROM_WIN32(WSASYSNOTREADY);
}

}  // namespace dz::router

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*reserved*/)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        dz::router::SetModuleInstance(hInstance);
        DisableThreadLibraryCalls(hInstance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return dz::router::ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_DeviceRouterClass)) return CLASS_E_CLASSNOTAVAILABLE;
    return dz::router::g_factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return dz::router::RegisterModule();
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    return dz::router::UnregisterModule();
}
