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

// One slot per dual interface, filled in the order they are first asked for.
struct TypeInfoSlot {
    IID iid;
    ITypeInfo* pTypeInfo;
};
TypeInfoSlot g_typeInfo[kMaxModuleClasses] = {};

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
    TypeInfoSlot* slot = nullptr;
    for (TypeInfoSlot& s : g_typeInfo) {
        if (s.pTypeInfo && IsEqualIID(s.iid, type.iid)) {
            slot = &s;
            break;
        }
        if (!s.pTypeInfo && !slot) slot = &s;
    }
    if (!slot) return E_UNEXPECTED;  // more interfaces than slots: a module's own mistake
    if (!slot->pTypeInfo) {
        ComPtr<ITypeLib> spTypeLib;
        RETURN_IF_FAILED(LoadRegTypeLib(type.libid, 1, 0, lcid, spTypeLib.Put()));
        RETURN_IF_FAILED(spTypeLib->GetTypeInfoOfGuid(type.iid, &slot->pTypeInfo));
        slot->iid = type.iid;
    }
    slot->pTypeInfo->AddRef();
    *ppTypeInfo = slot->pTypeInfo;
    return S_OK;
}

void ReleaseModuleTypeInfo() noexcept
{
    CriticalSection::Scope lock(g_typeInfoLock);
    for (TypeInfoSlot& s : g_typeInfo) {
        if (s.pTypeInfo) s.pTypeInfo->Release();
        s.pTypeInfo = nullptr;
    }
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
