// What every module of ours exports, written once: the loader entry point,
// a class factory per class of the module and the four exports. Each module
// links this with its own <folder>_module.cpp, which names its classes
// (kModuleClasses); registration runs the module's own registration script
// and registers its own type library, if it has one (module_registration.h).
#include <windows.h>

#include "com/com_object.h"
#include "module/module_state.h"
#include "module/module_registration.h"

namespace dz {
namespace {

// A class's factory lives as long as the module; a client that holds it
// keeps the module loaded. The class's creator decides on aggregation.
class ModuleClassFactory final : public StaticClassFactory {
public:
    // The factory of kModuleClasses[index].
    ModuleClassFactory(size_t index) noexcept : m_index(index) {}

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
        return kModuleClasses[m_index].create(pOuter, riid, ppv);
    }

protected:
    HRESULT Create(REFIID riid, void** ppv) override { return kModuleClasses[m_index].create(nullptr, riid, ppv); }
    void OnLockServer(bool lock) override
    {
        if (lock) {
            LockModule();
        } else {
            UnlockModule();
        }
    }

private:
    size_t m_index;
};

ModuleClassFactory g_factories[kMaxModuleClasses] = {0, 1};

// The module's one type library, registered when any class has one.
bool ModuleHasTypeLib() noexcept
{
    for (size_t i = 0; i < kModuleClassCount && i < kMaxModuleClasses; ++i) {
        if (kModuleClasses[i].hasTypeLib) return true;
    }
    return false;
}
static_assert(kMaxModuleClasses == 2, "one factory per slot");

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
    for (size_t i = 0; i < dz::kModuleClassCount && i < dz::kMaxModuleClasses; ++i) {
        if (IsEqualCLSID(rclsid, dz::kModuleClasses[i].clsid)) return dz::g_factories[i].QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return dz::RegisterModule(dz::ModuleInstance(), dz::ModuleHasTypeLib());
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    dz::UnregisterModule(dz::ModuleInstance(), dz::ModuleHasTypeLib());
    return S_OK;
}
