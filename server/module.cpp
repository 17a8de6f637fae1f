// The module: loader entry point, the class table and the four exports.
//
// The class factory is created on the first DllGetClassObject under the
// module's lock and kept until process detach, so that two first requests
// at the same time yield one factory.
#include <windows.h>

#include "class_factory.h"
#include "com.h"
#include "module_state.h"
#include "registration.h"
#include "DaZozozo.h"

namespace {

// Guards the cached factory; initialised with the module's statics, before
// any export can be called.
dz::CriticalSection g_factoryLock;
dz::ClassFactory* g_pFactory = nullptr;  // the class table's cached factory

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID reserved)
{
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        dz::SetModuleInstance(hInstance);
        DisableThreadLibraryCalls(hInstance);
        break;
    case DLL_PROCESS_DETACH:
        // A non-null `reserved` means the process is ending: other modules
        // (oleaut32 among them) may already be gone, so nothing is called
        // into them and the system reclaims what is left.
        if (reserved == nullptr) {
            if (g_pFactory) g_pFactory->Release();
            g_pFactory = nullptr;
            dz::ReleaseModuleTypeInfo();
        }
        break;
    default:
        break;
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return dz::ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_DaZozozoSync)) return CLASS_E_CLASSNOTAVAILABLE;

    dz::ClassFactory* pFactory = nullptr;
    {
        dz::CriticalSection::Scope lock(g_factoryLock);
        if (!g_pFactory) g_pFactory = new (std::nothrow) dz::ClassFactory();
        pFactory = g_pFactory;
        if (pFactory) pFactory->AddRef();
    }
    if (!pFactory) return E_OUTOFMEMORY;

    const HRESULT hr = pFactory->QueryInterface(riid, ppv);
    pFactory->Release();
    return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return dz::RegisterModule(dz::ModuleInstance());
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    dz::UnregisterModule(dz::ModuleInstance());
    return S_OK;
}
