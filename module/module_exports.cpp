// What every module of ours exports, written once: the loader entry point,
// the module's one class factory and the four exports. Each module links
// this with its own module.cpp, which names its class (kModuleClass);
// registration runs the module's own registration script and registers
// its own type library, if it has one (registration.h).
#include <windows.h>

#include "com_object.h"
#include "module_state.h"
#include "registration.h"

namespace dz {
namespace {

// The module's one factory lives as long as the module; a client that
// holds it keeps the module loaded. The class's creator decides on
// aggregation.
class ModuleClassFactory final : public StaticClassFactory {
public:
    STDMETHODIMP_(ULONG) AddRef() override
    {
        LockModule();
        return 2;
    }
    STDMETHODIMP_(ULONG) Release() override
    {
        UnlockModule();
        return 1;
    }
    STDMETHODIMP CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        return kModuleClass.create(pOuter, riid, ppv);
    }

protected:
    HRESULT Create(REFIID riid, void** ppv) override { return kModuleClass.create(nullptr, riid, ppv); }
    void OnLockServer(bool lock) override
    {
        if (lock) {
            LockModule();
        } else {
            UnlockModule();
        }
    }
};

ModuleClassFactory g_factory;

}  // namespace
}  // namespace dz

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
        if (reserved == nullptr) dz::ReleaseModuleTypeInfo();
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
    if (!IsEqualCLSID(rclsid, dz::kModuleClass.clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    return dz::g_factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return dz::RegisterModule(dz::ModuleInstance(), dz::kModuleClass.hasTypeLib);
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    dz::UnregisterModule(dz::ModuleInstance(), dz::kModuleClass.hasTypeLib);
    return S_OK;
}
