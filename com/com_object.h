// IUnknown written once: QueryInterface over a list of interface ids, the
// reference count of a heap object, and the class factory that lives as
// long as its module or process. The object's own identity (aggregation)
// and the server's counted factory build on the same QueryInterface.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <initializer_list>

namespace dz {

// QueryInterface of an object that answers IID_IUnknown and each of `iids`
// with the one pointer `self`, adding a reference.
template <class Interface>
HRESULT QueryInterfaceAs(Interface* self, REFIID riid, void** ppv, std::initializer_list<const IID*> iids) noexcept
{
    if (!ppv) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids) known = known || IsEqualIID(riid, *iid);
    if (!known) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    *ppv = self;
    self->AddRef();
    return S_OK;
}

// One interface of a ComObject: the interface and its id, and the ids of
// any of its bases that the same pointer answers (IDispatch of a dual
// interface).
template <class I, const IID& Iid, const IID&... Bases>
struct Implements : I {
    using Interface = I;
    static bool Answers(REFIID riid) noexcept
    {
        return IsEqualIID(riid, Iid) || (IsEqualIID(riid, Bases) || ...);
    }
};

// The IUnknown of a heap object that implements each of its bases (each an
// Implements<Interface, IID, ...>): QueryInterface answers IID_IUnknown
// with the first interface and each listed IID with its own; made with a count
// of 1 (the creator's reference), deleted when the count drops to 0.
// Derived declares `friend ComObject;` when its destructor is private.
template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || First::Answers(riid))
            *ppv = static_cast<typename First::Interface*>(static_cast<First*>(this));
        ((*ppv == nullptr && Rest::Answers(riid)
              ? (void)(*ppv = static_cast<typename Rest::Interface*>(static_cast<Rest*>(this)))
              : (void)0),
         ...);
        if (*ppv == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG cRef = InterlockedDecrement(&m_cRef);
        if (cRef == 0) delete static_cast<Derived*>(this);
        return static_cast<ULONG>(cRef);
    }

protected:
    ComObject() noexcept = default;
    ~ComObject() = default;

private:
    LONG m_cRef = 1;
};

// A class factory that lives as long as its module (or a test process):
// no reference count, no aggregation. A derived factory says how an object
// is made, and may count LockServer.
class StaticClassFactory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return QueryInterfaceAs<IClassFactory>(this, riid, ppv, {&IID_IClassFactory});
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
    STDMETHODIMP LockServer(BOOL fLock) override
    {
        OnLockServer(fLock != FALSE);
        return S_OK;
    }

protected:
    // Makes an object and asks it for riid; *ppv is null on entry.
    virtual HRESULT Create(REFIID riid, void** ppv) = 0;
    virtual void OnLockServer(bool /*lock*/) {}
};

}  // namespace dz
