#include "class_factory.h"

#include "DaZozozoSync.h"
#include "module_state.h"

namespace dz {

HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ClassFactory::AddRef()
{
    const LONG cRef = InterlockedIncrement(&m_cRef);
    if (cRef == 2) ModuleLock();
    return static_cast<ULONG>(cRef);
}

ULONG ClassFactory::Release()
{
    const LONG cRef = InterlockedDecrement(&m_cRef);
    if (cRef == 1) ModuleUnlock();
    if (cRef == 0) delete this;
    return static_cast<ULONG>(cRef);
}

HRESULT ClassFactory::CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv)
{
    return DaZozozoSync::CreateInstance(pOuter, riid, ppv);
}

HRESULT ClassFactory::LockServer(BOOL fLock)
{
    if (fLock) {
        ModuleLock();
    } else {
        ModuleUnlock();
    }
    return S_OK;
}

}  // namespace dz
