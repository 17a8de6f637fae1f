// A module's shared state, one copy in each of our modules (DaZozozo.dll,
// DaZozozoList.dll, DaZozozoRouter.dll): the lock count that decides
// DllCanUnloadNow, the instance handle, and the type information of the
// dual interfaces that the module's classes answer IDispatch from, each
// loaded once and kept for the module's life.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace dz {

// Every live object, every reference to the class factory and every
// IClassFactory::LockServer(TRUE) holds one lock.
void LockModule() noexcept;
void UnlockModule() noexcept;
LONG ModuleLockCount() noexcept;

// One lock of the module for as long as an object lives. The first member
// of the object, so that it is let go after everything else the object
// holds: no code of the module runs on it once the count may reach 0.
class ModuleReference {
public:
    ModuleReference() noexcept { LockModule(); }
    ModuleReference(const ModuleReference&) = delete;
    ModuleReference& operator=(const ModuleReference&) = delete;
    ~ModuleReference() { UnlockModule(); }
};

// Set at process attach; used to find the module file and its resources.
void SetModuleInstance(HINSTANCE hInstance) noexcept;
HINSTANCE ModuleInstance() noexcept;

// The dual interface a class answers IDispatch from, and its type library.
struct DispatchType {
    const GUID& libid;
    const IID& iid;
};

// The type information of `type.iid` from the registered type library
// (`type.libid`, version 1.0, `lcid`), loaded on first use under the
// module's lock and kept in a slot of its own per interface (a module has
// at most kMaxModuleClasses of them). On success *ppTypeInfo holds a new
// reference.
HRESULT GetModuleTypeInfo(const DispatchType& type, LCID lcid, ITypeInfo** ppTypeInfo) noexcept;

// Process detach: releases the cached type information.
void ReleaseModuleTypeInfo() noexcept;

// IDispatch answered from the module's type information, for `self`, the
// object's pointer of the dual interface.
HRESULT DispatchGetIDsOfNames(const DispatchType& type, REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                              LCID lcid, DISPID* rgDispId) noexcept;
HRESULT DispatchInvoke(const DispatchType& type, void* self, DISPID dispIdMember, REFIID riid, LCID lcid,
                       WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                       UINT* puArgErr) noexcept;

// IDispatch of the dual interface I, answered from the module's type
// information: a class derives from ModuleDispatch<I, ...> in place of I.
template <class I, const GUID& Libid, const IID& Iid>
class ModuleDispatch : public I {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT /*iTInfo*/, LCID lcid, ITypeInfo** ppTInfo) override
    {
        return GetModuleTypeInfo({Libid, Iid}, lcid, ppTInfo);
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                               DISPID* rgDispId) override
    {
        return DispatchGetIDsOfNames({Libid, Iid}, riid, rgszNames, cNames, lcid, rgDispId);
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        return DispatchInvoke({Libid, Iid}, static_cast<I*>(this), dispIdMember, riid, lcid, wFlags,
                              pDispParams, pVarResult, pExcepInfo, puArgErr);
    }

protected:
    ModuleDispatch() noexcept = default;
    ~ModuleDispatch() = default;
};

// A class of the module: the class identifier DllGetClassObject answers,
// the creator its class factory calls, which decides on aggregation, and
// whether the class comes with a type library that registration registers
// beside the module's script (the module registers its one type library
// when any of its classes does).
struct ModuleClass {
    const CLSID& clsid;
    HRESULT (*create)(IUnknown* pOuter, REFIID riid, void** ppv) noexcept;
    bool hasTypeLib = true;
};

// The most classes (and dual interfaces) one module has.
constexpr size_t kMaxModuleClasses = 2;

// The module's classes, defined once by each module (its
// <folder>_module.cpp), at most kMaxModuleClasses of them.
extern const ModuleClass kModuleClasses[];
extern const size_t kModuleClassCount;

}  // namespace dz
