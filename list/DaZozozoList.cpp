// DaZozozoList's lifetime, connection and item bookkeeping: creation,
// ConnectTo by the object's rules, AddVar, AddArea, Item, Count, Result,
// Failed and Clear, and the error objects of their failures (IUnknown is
// ComObject's, IDispatch ModuleDispatch's). Moving values is in
// list_transfer.cpp.
#include "list/list_object.h"

#include <climits>

#include "access/array_limits.h"
#include "object/device_client.h"
#include "list/error_info.h"
#include "module/module_state.h"

namespace dz {

DaZozozoList::DaZozozoList() noexcept
{
    LockModule();
}

// Handles first (they are the connection's), then the connection (port and
// router), and the module last.
DaZozozoList::~DaZozozoList()
{
    ReleaseHandles();
    m_items.clear();
    m_spBatch.Reset();
    m_connection.Release();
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

// As the object connects (DeviceConnection), except that the list takes no
// connection lock (so its ConnectTo never waits for one) and a Connect
// that fails leaves no port behind: a failed ConnectTo leaves the list
// unconnected. The handles held belong to the old connection and are given
// back on it before it goes; the variables are looked up again on the new
// one at the next ReadAll or WriteAll.
HRESULT DaZozozoList::ConnectTo(BSTR sRixNetId, LONG nPort)
{
    return ReportListError(DoConnectTo(sRixNetId, nPort), L"ConnectTo");
}

HRESULT DaZozozoList::DoConnectTo(BSTR sRixNetId, LONG nPort) noexcept
{
    const HRESULT hr = m_connection.ConnectTo(sRixNetId, nPort, [this]() noexcept {
        ReleaseHandles();
        m_spBatch.Reset();
    });
    if (hr == S_OK && m_connection.Port())
        (void)m_connection.PortPtr().As(&m_spBatch);  // optional
    return hr;
}

// ---- items ---------------------------------------------------------------

HRESULT DaZozozoList::AddVar(BSTR sVarName, LONG* pnIndex)
{
    return ReportListError(DoAddVar(sVarName, pnIndex), L"AddVar");
}

HRESULT DaZozozoList::DoAddVar(BSTR sVarName, LONG* pnIndex) noexcept
{
    RETURN_HR_IF_NULL(E_POINTER, pnIndex);
    return com_boundary([&]() -> HRESULT {
        SymbolName name;
        RETURN_IF_FAILED(name.Assign(sVarName));
        RETURN_HR_IF_NULL(E_POINTER, m_connection.Port());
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
    return ReportListError(DoAddArea(nIndexGroup, nIndexOffset, nType, nCount, pnIndex), L"AddArea");
}

HRESULT DaZozozoList::DoAddArea(LONG nIndexGroup, LONG nIndexOffset, LONG nType, LONG nCount,
                                LONG* pnIndex) noexcept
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
    if (!pValue) return ReportListError(E_POINTER, L"Item");
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_items.size()) return ReportListError(DISP_E_BADINDEX, L"Item");
    UniqueVariant copy;
    const HRESULT hr = VariantCopy(copy.Get(), m_items[static_cast<size_t>(nIndex)]->value.Get());
    if (FAILED(hr)) return ReportListError(hr, L"Item");
    copy.Detach(pValue);
    return S_OK;
}

HRESULT DaZozozoList::get_Count(LONG* pnCount)
{
    if (!pnCount) return ReportListError(E_POINTER, L"Count");
    *pnCount = static_cast<LONG>(m_items.size());
    return S_OK;
}

HRESULT DaZozozoList::Result(LONG nIndex, LONG* pnResult)
{
    if (!pnResult) return ReportListError(E_POINTER, L"Result");
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_items.size()) return ReportListError(DISP_E_BADINDEX, L"Result");
    *pnResult = m_items[static_cast<size_t>(nIndex)]->hr;
    return S_OK;
}

HRESULT DaZozozoList::get_Failed(LONG* pnFailed)
{
    if (!pnFailed) return ReportListError(E_POINTER, L"Failed");
    LONG failed = 0;
    for (const auto& item : m_items) {
        if (FAILED(item->hr)) ++failed;
    }
    *pnFailed = failed;
    return S_OK;
}

HRESULT DaZozozoList::Clear()
{
    ReleaseHandles();
    m_items.clear();
    return S_OK;
}

HRESULT DaZozozoList::InterfaceSupportsErrorInfo(REFIID riid)
{
    return IsEqualIID(riid, IID_IDaZozozoList) ? S_OK : S_FALSE;
}

}  // namespace dz
