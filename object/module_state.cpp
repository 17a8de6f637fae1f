// The module's lock count and its cached type information.
#include "module_state.h"

#include "DaZozozo.h"
#include "com.h"

namespace dz {
namespace {

LONG g_lockCount = 0;
HINSTANCE g_hInstance = nullptr;

// Guards the lazily loaded type information; initialised before any
// object can exist (static initialisation of the module).
CriticalSection g_typeInfoLock;

ITypeInfo* g_pTypeInfo = nullptr;

}  // namespace

void LockModule() noexcept { InterlockedIncrement(&g_lockCount); }
void UnlockModule() noexcept { InterlockedDecrement(&g_lockCount); }
LONG ModuleLockCount() noexcept { return InterlockedCompareExchange(&g_lockCount, 0, 0); }

void SetModuleInstance(HINSTANCE hInstance) noexcept { g_hInstance = hInstance; }
HINSTANCE ModuleInstance() noexcept { return g_hInstance; }

HRESULT GetSyncTypeInfo(LCID lcid, ITypeInfo** ppTypeInfo) noexcept
{
    if (!ppTypeInfo) return E_POINTER;
    *ppTypeInfo = nullptr;
    CriticalSection::Scope lock(g_typeInfoLock);
    HRESULT hr = S_OK;
    if (!g_pTypeInfo) {
        ITypeLib* pTypeLib = nullptr;
        hr = LoadRegTypeLib(LIBID_DAZOZOZOLib, 1, 0, lcid, &pTypeLib);
        if (SUCCEEDED(hr)) {
            hr = pTypeLib->GetTypeInfoOfGuid(IID_IDaZozozoSync2, &g_pTypeInfo);
            pTypeLib->Release();
        }
    }
    if (g_pTypeInfo) {
        g_pTypeInfo->AddRef();
        *ppTypeInfo = g_pTypeInfo;
        hr = S_OK;
    }
    return hr;
}

void ReleaseModuleTypeInfo() noexcept
{
    CriticalSection::Scope lock(g_typeInfoLock);
    if (g_pTypeInfo) g_pTypeInfo->Release();
    g_pTypeInfo = nullptr;
}

}  // namespace dz
