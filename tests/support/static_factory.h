// A class factory that lives for the whole test (or benchmark) process and
// is registered with CoRegisterClassObject: no reference count, no
// aggregation. A derived factory only says how an object is made.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace dzt {

class StaticClassFactory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (pOuter) return CLASS_E_NOAGGREGATION;
        return Create(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

protected:
    // Makes an object and asks it for riid; *ppv is null on entry.
    virtual HRESULT Create(REFIID riid, void** ppv) = 0;
};

}  // namespace dzt
