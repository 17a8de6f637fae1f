// DaZozozoList.dll: the loader entry point, the module state, the class
// factory and the four exports. Registration runs the module's own
// registration script and registers its own type library, by the rules
// that DaZozozo.dll registers with (server/registration.h).
#include <windows.h>

#include "DaZozozoList.h"
#include "com_object.h"
#include "list_object.h"
#include "module_state.h"
#include "registration.h"

namespace dz::list {

namespace {

LONG g_lockCount = 0;
HINSTANCE g_hInstance = nullptr;
CRITICAL_SECTION g_lock;  // the type information and the factory
ITypeInfo* g_pTypeInfo = nullptr;

// The module's one factory lives as long as the module; a client that
// holds it keeps the module loaded.
class ClassFactory final : public StaticClassFactory {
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

protected:
    HRESULT Create(REFIID riid, void** ppv) override { return DaZozozoList::CreateInstance(nullptr, riid, ppv); }
    void OnLockServer(bool lock) override
    {
        if (lock) {
            LockModule();
        } else {
            UnlockModule();
        }
    }
};

ClassFactory g_factory;

}  // namespace

void LockModule() noexcept { InterlockedIncrement(&g_lockCount); }
void UnlockModule() noexcept { InterlockedDecrement(&g_lockCount); }
LONG ModuleLockCount() noexcept { return InterlockedCompareExchange(&g_lockCount, 0, 0); }
void SetModuleInstance(HINSTANCE hInstance) noexcept { g_hInstance = hInstance; }
HINSTANCE ModuleInstance() noexcept { return g_hInstance; }

HRESULT GetListTypeInfo(LCID lcid, ITypeInfo** ppTypeInfo) noexcept
{
    if (!ppTypeInfo) return E_POINTER;
    *ppTypeInfo = nullptr;
    EnterCriticalSection(&g_lock);
    HRESULT hr = S_OK;
    if (!g_pTypeInfo) {
        ITypeLib* pTypeLib = nullptr;
        hr = LoadRegTypeLib(LIBID_DAZOZOZOLISTLib, 1, 0, lcid, &pTypeLib);
        if (SUCCEEDED(hr)) {
            hr = pTypeLib->GetTypeInfoOfGuid(IID_IDaZozozoList, &g_pTypeInfo);
            pTypeLib->Release();
        }
    }
    if (g_pTypeInfo) {
        g_pTypeInfo->AddRef();
        *ppTypeInfo = g_pTypeInfo;
        hr = S_OK;
    }
    LeaveCriticalSection(&g_lock);
    return hr;
}

void ReleaseModuleTypeInfo() noexcept
{
    EnterCriticalSection(&g_lock);
    if (g_pTypeInfo) g_pTypeInfo->Release();
    g_pTypeInfo = nullptr;
    LeaveCriticalSection(&g_lock);
}

}  // namespace dz::list

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID reserved)
{
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        dz::list::SetModuleInstance(hInstance);
        InitializeCriticalSection(&dz::list::g_lock);
        DisableThreadLibraryCalls(hInstance);
        break;
    case DLL_PROCESS_DETACH:
        // A non-null `reserved`: the process is ending, and oleaut32 may
        // be gone already; the system reclaims what is left.
        if (reserved == nullptr) {
            dz::list::ReleaseModuleTypeInfo();
            DeleteCriticalSection(&dz::list::g_lock);
        }
        break;
    default:
        break;
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return dz::list::ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_DaZozozoList)) return CLASS_E_CLASSNOTAVAILABLE;
    return dz::list::g_factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return dz::RegisterModule(dz::list::ModuleInstance());
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    dz::UnregisterModule(dz::list::ModuleInstance());
    return S_OK;
}
