/*
 * Hands out DaZozozoSync objects to COM callers and ties the module's lock count to the factory's
 * own reference count and to LockServer.
 */
#include "class_factory.h"

#include "com_object.h"
#include "DaZozozoSync.h"
#include "module_state.h"

namespace dz {

HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    return QueryInterfaceAs<IClassFactory>(this, riid, ppv, {&IID_IClassFactory});
}

ULONG ClassFactory::AddRef()
{
    const LONG cRef = InterlockedIncrement(&m_cRef);
    if (cRef == 2) LockModule();
    return static_cast<ULONG>(cRef);
}

ULONG ClassFactory::Release()
{
    const LONG cRef = InterlockedDecrement(&m_cRef);
    // Mirrors AddRef: two clients move the count 1, 2, 3 and back, locking once at 2 and unlocking
    // once at 1.
    if (cRef == 1) UnlockModule();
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
        LockModule();
    } else {
        UnlockModule();
    }
    return S_OK;
}

}  // namespace dz
