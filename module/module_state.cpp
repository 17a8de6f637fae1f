// The module's lock count, its instance and its cached type information.
#include "module/module_state.h"

#include "com/com.h"
#include "access/value_codec.h"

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

namespace {

// Whether an argument is a real (by value, by reference, or behind a
// VT_BYREF|VT_VARIANT) that is NaN.
bool IsNaNArgument(const VARIANT& v) noexcept
{
    switch (V_VT(&v)) {
    case VT_R4: return is_nan(V_R4(&v));
    case VT_R8: return is_nan(V_R8(&v));
    case VT_BYREF | VT_R4: return V_R4REF(&v) && is_nan(*V_R4REF(&v));
    case VT_BYREF | VT_R8: return V_R8REF(&v) && is_nan(*V_R8REF(&v));
    case VT_BYREF | VT_VARIANT: {
        const VARIANT* inner = V_VARIANTREF(&v);
        return inner && (V_VT(inner) == VT_R4 || V_VT(inner) == VT_R8) && IsNaNArgument(*inner);
    }
    default: return false;
    }
}

bool IsIntegerOrBoolType(VARTYPE vt) noexcept
{
    switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: case VT_BOOL:
        return true;
    default:
        return false;
    }
}

// One function description of a type, given back on scope exit.
class FuncDescHold {
public:
    FuncDescHold(ITypeInfo* typeInfo, FUNCDESC* desc) noexcept : m_typeInfo(typeInfo), m_desc(desc) {}
    FuncDescHold(const FuncDescHold&) = delete;
    FuncDescHold& operator=(const FuncDescHold&) = delete;
    ~FuncDescHold() { m_typeInfo->ReleaseFuncDesc(m_desc); }
    const FUNCDESC& operator*() const noexcept { return *m_desc; }

private:
    ITypeInfo* m_typeInfo;
    FUNCDESC* m_desc;
};

// The position in rgvarg of an argument that is a NaN where the function's
// parameter is an integer or a boolean, or -1.
int NaNArgumentOf(const FUNCDESC& desc, const DISPPARAMS& params) noexcept
{
    const UINT named = params.rgdispidNamedArgs ? params.cNamedArgs : 0;
    for (UINT i = 0; i < params.cArgs; ++i) {
        if (!IsNaNArgument(params.rgvarg[i])) continue;
        // Named arguments come first and say their parameter; the others
        // are in reverse order.
        const LONG parameter = i < named ? params.rgdispidNamedArgs[i] : static_cast<LONG>(params.cArgs - 1 - i);
        if (parameter < 0 || parameter >= desc.cParams) continue;
        if (IsIntegerOrBoolType(desc.lprgelemdescParam[parameter].tdesc.vt)) return static_cast<int>(i);
    }
    return -1;
}

// The same for a call of the type's member: the dispatch layer would
// convert such an argument before the method sees it, and how it converts
// a NaN differs between systems (to the type's largest value on some), so
// a NaN is refused here as having no integer value. Only a call that holds
// a NaN looks at the type information.
int NaNForIntegerParameter(ITypeInfo* typeInfo, DISPID member, WORD flags, const DISPPARAMS& params) noexcept
{
    if (!params.rgvarg) return -1;
    bool any = false;
    for (UINT i = 0; i < params.cArgs && !any; ++i) any = IsNaNArgument(params.rgvarg[i]);
    if (!any) return -1;
    const INVOKEKIND kind = (flags & DISPATCH_METHOD) ? INVOKE_FUNC
                            : (flags & DISPATCH_PROPERTYGET) ? INVOKE_PROPERTYGET
                                                             : INVOKE_PROPERTYPUT;
    TYPEATTR* attr = nullptr;
    if (FAILED(typeInfo->GetTypeAttr(&attr)) || !attr) return -1;
    const WORD functions = attr->cFuncs;
    typeInfo->ReleaseTypeAttr(attr);
    for (WORD f = 0; f < functions; ++f) {
        FUNCDESC* desc = nullptr;
        if (FAILED(typeInfo->GetFuncDesc(f, &desc)) || !desc) return -1;
        const FuncDescHold held(typeInfo, desc);
        if ((*held).memid == member && ((*held).invkind & kind)) return NaNArgumentOf(*held, params);
    }
    return -1;
}

}  // namespace

HRESULT DispatchInvoke(const DispatchType& type, void* self, DISPID dispIdMember, REFIID riid, LCID lcid,
                       WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                       UINT* puArgErr) noexcept
{
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ComPtr<ITypeInfo> spTypeInfo;
    RETURN_IF_FAILED(GetModuleTypeInfo(type, lcid, spTypeInfo.Put()));
    if (pDispParams) {
        const int nan = NaNForIntegerParameter(spTypeInfo.Get(), dispIdMember, wFlags, *pDispParams);
        if (nan >= 0) {
            if (puArgErr) *puArgErr = static_cast<UINT>(nan);
            return DISP_E_OVERFLOW;
        }
    }
    return spTypeInfo->Invoke(self, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

}  // namespace dz
