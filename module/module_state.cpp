// The module's lock count, its instance and its cached type information.
#include "module_state.h"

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

HRESULT GetModuleTypeInfo(const DispatchType& type, LCID lcid, ITypeInfo** ppTypeInfo) noexcept
{
    if (!ppTypeInfo) return E_POINTER;
    *ppTypeInfo = nullptr;
    CriticalSection::Scope lock(g_typeInfoLock);
    HRESULT hr = S_OK;
    if (!g_pTypeInfo) {
        ComPtr<ITypeLib> spTypeLib;
        hr = LoadRegTypeLib(type.libid, 1, 0, lcid, spTypeLib.Put());
        if (SUCCEEDED(hr)) hr = spTypeLib->GetTypeInfoOfGuid(type.iid, &g_pTypeInfo);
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

HRESULT DispatchGetIDsOfNames(const DispatchType& type, REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                              LCID lcid, DISPID* rgDispId) noexcept
{
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (cNames != 0 && (!rgszNames || !rgDispId)) return E_POINTER;
    ComPtr<ITypeInfo> spTypeInfo;
    RETURN_IF_FAILED(GetModuleTypeInfo(type, lcid, spTypeInfo.Put()));
    return spTypeInfo->GetIDsOfNames(rgszNames, cNames, rgDispId);
}

HRESULT DispatchInvoke(const DispatchType& type, void* self, DISPID dispIdMember, REFIID riid, LCID lcid,
                       WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                       UINT* puArgErr) noexcept
{
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ComPtr<ITypeInfo> spTypeInfo;
    RETURN_IF_FAILED(GetModuleTypeInfo(type, lcid, spTypeInfo.Put()));
    return spTypeInfo->Invoke(self, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

}  // namespace dz
