// DaZozozoSync's identity and lifetime: creation (plain and aggregated),
// QueryInterface over the one method table, and destruction in its fixed
// order (port, router, mutex). IDispatch is ModuleDispatch's.
#include "object/DaZozozoSync.h"

#include "com/com_object.h"
#include "object/device_client.h"
#include "module/module_state.h"

namespace dz {

DaZozozoSync::DaZozozoSync(IUnknown* pOuter) noexcept : m_pOuter(pOuter)
{
    LockModule();
}

// The connection (port, router, the connection lock, the mutex), and the
// module last: no code of the module runs after its lock count may have
// reached 0.
DaZozozoSync::~DaZozozoSync()
{
    m_connection.Release();
    UnlockModule();
}

HRESULT DaZozozoSync::ConnectTo(BSTR sRixNetId, LONG nPort)
{
    return m_connection.ConnectTo(sRixNetId, nPort);
}

HRESULT DaZozozoSync::CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) noexcept
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;

    DaZozozoSync* pObject = new (std::nothrow) DaZozozoSync(pOuter);
    if (!pObject) return E_OUTOFMEMORY;

    // Hold one reference on the inner unknown while asking, so that a
    // refused interface destroys the object at once.
    pObject->m_inner.AddRef();
    const HRESULT hr = pOuter ? pObject->m_inner.QueryInterface(riid, ppv)
                              : pObject->QueryOwnInterface(riid, ppv);
    pObject->m_inner.Release();
    return hr;
}

HRESULT DaZozozoSync::QueryOwnInterface(REFIID riid, void** ppv) noexcept
{
    return QueryInterfaceAs<IDaZozozoSync2>(this, riid, ppv,
                                            {&IID_IDispatch, &IID_IDaZozozoSync, &IID_IDaZozozoSync2});
}

// ---- non-delegating IUnknown -------------------------------------------

HRESULT DaZozozoSync::InnerUnknown::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    return m_owner->QueryOwnInterface(riid, ppv);
}

ULONG DaZozozoSync::InnerUnknown::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_owner->m_cRef));
}

ULONG DaZozozoSync::InnerUnknown::Release()
{
    const LONG cRef = InterlockedDecrement(&m_owner->m_cRef);
    if (cRef == 0) delete m_owner;
    return static_cast<ULONG>(cRef);
}

// ---- delegating IUnknown -----------------------------------------------

HRESULT DaZozozoSync::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (m_pOuter) {
        // Aggregated: the outer object answers first; what it refuses is
        // answered from our own list.
        const HRESULT hr = m_pOuter->QueryInterface(riid, ppv);
        if (SUCCEEDED(hr)) return hr;
    }
    return QueryOwnInterface(riid, ppv);
}

ULONG DaZozozoSync::AddRef()
{
    return m_pOuter ? m_pOuter->AddRef() : m_inner.AddRef();
}

ULONG DaZozozoSync::Release()
{
    return m_pOuter ? m_pOuter->Release() : m_inner.Release();
}

}  // namespace dz
