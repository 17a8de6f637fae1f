// DaZozozoList's lifetime, connection and item bookkeeping: creation,
// ConnectTo by the object's rules, AddVar, AddArea, Item, Count, Result
// and Clear (IUnknown is ComObject's, IDispatch ModuleDispatch's). Moving
// values is in list_transfer.cpp.
#include "list_object.h"

#include <climits>

#include "array_limits.h"
#include "device_client.h"
#include "module_state.h"
#include "net_address.h"

namespace dz {

DaZozozoList::DaZozozoList() noexcept
{
    LockModule();
    // Not tested: a null handle makes every ConnectTo fail its wait.
    m_connectMutex.Reset(CreateMutexW(nullptr, FALSE, kConnectMutexName));
}

// Handles first (they are the connection's), then port, router, the
// connection mutex, and the module last.
DaZozozoList::~DaZozozoList()
{
    ReleaseHandles();
    m_items.clear();
    m_spBatch.Reset();
    m_spPort.Reset();
    m_spRouter.Reset();
    m_connectLock.Reset();
    m_connectMutex.Reset();
    UnlockModule();
}

HRESULT DaZozozoList::CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) noexcept
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pOuter) return CLASS_E_NOAGGREGATION;
    // Made with the creator's reference: a refused interface destroys it.
    DaZozozoList* pList = new (std::nothrow) DaZozozoList();
    if (!pList) return E_OUTOFMEMORY;
    const HRESULT hr = pList->QueryInterface(riid, ppv);
    pList->Release();
    return hr;
}

// ---- connection ----------------------------------------------------------

// As the object connects: one acquisition of the mutex while connected,
// reused by a second ConnectTo; the old port and router dropped first, and
// the mutex given back on every failure after the wait. The handles held
// belong to the old connection and are given back on it before it goes;
// the variables are looked up again on the new one at the next ReadAll or
// WriteAll.
HRESULT DaZozozoList::ConnectTo(BSTR sRixNetId, LONG nPort)
{
    if (!m_connectLock.IsValid()) {
        const DWORD wait = WaitForSingleObject(m_connectMutex.Get(), kConnectWaitMs);
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return E_FAIL;
        m_connectLock.Reset(m_connectMutex.Get());
    }
    auto giveBack = [this]() { m_connectLock.Reset(); };

    RixNetId netId;
    parse_net_address(sRixNetId, netId.b);

    ReleaseHandles();
    m_spBatch.Reset();
    m_spPort.Reset();
    m_spRouter.Reset();
    const HRESULT hrCreate = CreateDeviceRouter(&m_spRouter);
    if (FAILED(hrCreate)) {
        m_spRouter.Reset();
        giveBack();
        return hrCreate;
    }
    if (!m_spRouter) {
        giveBack();
        return E_POINTER;
    }

    const HRESULT hr = m_spRouter->Connect(&netId, static_cast<ULONG>(nPort), m_spPort.Put());
    if (hr != S_OK) {
        m_spPort.Reset();
        giveBack();
        return hr;
    }
    if (m_spPort) (void)m_spPort.As(IID_DevicePortBatch, &m_spBatch);  // optional
    return hr;
}

// ---- items ---------------------------------------------------------------

HRESULT DaZozozoList::AddVar(BSTR sVarName, LONG* pnIndex)
{
    RETURN_HR_IF_NULL(E_POINTER, pnIndex);
    return com_boundary([&]() -> HRESULT {
        SymbolName name;
        RETURN_IF_FAILED(name.Assign(sVarName));
        RETURN_HR_IF_NULL(E_POINTER, m_spPort.Get());
        RETURN_HR_IF(E_OUTOFMEMORY, m_items.size() >= static_cast<size_t>(LONG_MAX));

        auto item = std::make_unique<ListItem>();
        item->kind = ItemKind::Var;
        item->name.assign(name.Bytes(), name.Bytes() + name.Length());
        m_items.push_back(std::move(item));
        ListItem* added = m_items.back().get();
        const HRESULT hr = LookUp({added});
        if (FAILED(hr)) {  // nothing was asked: the list stays as it was
            m_items.pop_back();
            return hr;
        }
        *pnIndex = static_cast<LONG>(m_items.size() - 1);
        return SUCCEEDED(added->hr) ? S_OK : S_FALSE;
    });
}

HRESULT DaZozozoList::AddArea(LONG nIndexGroup, LONG nIndexOffset, LONG nType, LONG nCount, LONG* pnIndex)
{
    RETURN_HR_IF_NULL(E_POINTER, pnIndex);
    const AreaType* area = FindAreaType(nType);
    RETURN_HR_IF_NULL(E_INVALIDARG, area);
    ULONG length = 0;
    RETURN_HR_IF(E_INVALIDARG, nCount < 0 || !run_length(static_cast<uint64_t>(nCount), area->width, &length));
    return com_boundary([&]() -> HRESULT {
        RETURN_HR_IF(E_OUTOFMEMORY, m_items.size() >= static_cast<size_t>(LONG_MAX));
        auto item = std::make_unique<ListItem>();
        item->kind = ItemKind::Area;
        item->group = static_cast<ULONG>(nIndexGroup);
        item->offset = static_cast<ULONG>(nIndexOffset);
        item->count = static_cast<ULONG>(nCount);
        item->area = area;
        m_items.push_back(std::move(item));
        *pnIndex = static_cast<LONG>(m_items.size() - 1);
        return S_OK;
    });
}

HRESULT DaZozozoList::Item(LONG nIndex, VARIANT* pValue)
{
    RETURN_HR_IF_NULL(E_POINTER, pValue);
    RETURN_HR_IF(DISP_E_BADINDEX, nIndex < 0 || static_cast<size_t>(nIndex) >= m_items.size());
    UniqueVariant copy;
    RETURN_IF_FAILED(VariantCopy(copy.Get(), m_items[static_cast<size_t>(nIndex)]->value.Get()));
    copy.Detach(pValue);
    return S_OK;
}

HRESULT DaZozozoList::get_Count(LONG* pnCount)
{
    RETURN_HR_IF_NULL(E_POINTER, pnCount);
    *pnCount = static_cast<LONG>(m_items.size());
    return S_OK;
}

HRESULT DaZozozoList::Result(LONG nIndex, LONG* pnResult)
{
    RETURN_HR_IF_NULL(E_POINTER, pnResult);
    RETURN_HR_IF(DISP_E_BADINDEX, nIndex < 0 || static_cast<size_t>(nIndex) >= m_items.size());
    *pnResult = m_items[static_cast<size_t>(nIndex)]->hr;
    return S_OK;
}

HRESULT DaZozozoList::Clear()
{
    ReleaseHandles();
    m_items.clear();
    return S_OK;
}

}  // namespace dz
