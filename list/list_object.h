// DaZozozoList: many variables and areas read or written at once. Items are
// added one by one (AddVar, AddArea); ReadAll and WriteAll move all of them
// in as few exchanges as the port allows, through DevicePortBatch when the
// port offers it and one request per item otherwise, with the same results.
//
// The design point: a variable's symbol handle and information are taken
// once, when it is added (or, if that failed or the list reconnected, at the
// next ReadAll or WriteAll), and kept until Clear, the next ConnectTo or the
// list's release, when all handles are given back in one exchange. A value
// request that the controller answers with an invalid handle (it restarted,
// or the router had to open a new connection) takes that handle anew once
// and repeats the request.
//
// The list connects through the object's connection holder
// (device_client.h), with two differences: it takes no machine-wide
// connection lock (each list has a connection of its own, and the router
// and the controllers serve many side by side, so lists in many scripts
// work at once, also beside a DaZozozoSync that holds the lock), and a
// failed Connect leaves it no port.
//
// Unlike the object, the list reports full error information: every
// failing method leaves an error object (error_info.h) whose description
// names the failure and what to do, so that a script's Err.Description is
// filled. WriteAll fails with DZ_E_ITEMS_NOT_WRITTEN when any item's write
// failed, after every write it could make; ReadAll returns S_FALSE when
// any item's read failed, with that item's value Empty. Failed counts the
// items whose last result failed.
#pragma once

#include "com/com.h"
#include "com/com_object.h"
#include "DaZozozoList.h"
#include "DeviceRouter.h"
#include "object/device_client.h"
#include "list/list_items.h"
#include "module/module_state.h"

namespace dz {

class DaZozozoList final
    : public ComObject<DaZozozoList,
                       Implements<ModuleDispatch<IDaZozozoList, LIBID_DAZOZOZOLISTLib, IID_IDaZozozoList>,
                                  IID_IDaZozozoList, IID_IDispatch>,
                       Implements<ISupportErrorInfo, IID_ISupportErrorInfo>> {
public:
    // The class factory's creator; aggregation is refused.
    static HRESULT CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) noexcept;

    STDMETHODIMP ConnectTo(BSTR sRixNetId, LONG nPort) override;
    STDMETHODIMP AddVar(BSTR sVarName, LONG* pnIndex) override;
    STDMETHODIMP AddArea(LONG nIndexGroup, LONG nIndexOffset, LONG nType, LONG nCount, LONG* pnIndex) override;
    STDMETHODIMP ReadAll(VARIANT* pValues) override;
    STDMETHODIMP WriteAll(VARIANT* pValues) override;
    STDMETHODIMP Item(LONG nIndex, VARIANT* pValue) override;
    STDMETHODIMP get_Count(LONG* pnCount) override;
    STDMETHODIMP Result(LONG nIndex, LONG* pnResult) override;
    STDMETHODIMP Clear() override;
    STDMETHODIMP get_Failed(LONG* pnFailed) override;
    // list_browse.cpp
    STDMETHODIMP Browse(BSTR sName, VARIANT* pRows) override;

    // ISupportErrorInfo: true for IDaZozozoList.
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    friend ComObject;
    DaZozozoList() noexcept;
    ~DaZozozoList();
    DaZozozoList(const DaZozozoList&) = delete;
    DaZozozoList& operator=(const DaZozozoList&) = delete;

    // The methods' work; each public method reports a failure of its own.
    HRESULT DoConnectTo(BSTR sRixNetId, LONG nPort) noexcept;
    HRESULT DoAddVar(BSTR sVarName, LONG* pnIndex) noexcept;
    HRESULT DoAddArea(LONG nIndexGroup, LONG nIndexOffset, LONG nType, LONG nCount, LONG* pnIndex) noexcept;
    HRESULT DoReadAll(VARIANT* pValues) noexcept;
    HRESULT DoWriteAll(VARIANT* pValues) noexcept;
    HRESULT DoBrowse(BSTR sName, VARIANT* pRows) noexcept;  // list_browse.cpp
    // DZ_E_ITEMS_NOT_WRITTEN with its description, when any item failed.
    HRESULT WriteOutcome() noexcept;

    // list_transfer.cpp
    // Carries the requests through the batch interface, or one by one.
    void Exchange(DeviceRequest* pRequests, size_t count) noexcept;
    // Takes handle and information for each of `items` (variables), in one
    // exchange; each item's hr says how it went.
    HRESULT LookUp(const std::vector<ListItem*>& items) noexcept;
    // Looks up every variable that has no handle.
    HRESULT LookUpMissing() noexcept;
    // Gives these handles back, in one exchange. May throw std::bad_alloc.
    void GiveBack(const std::vector<ULONG>& handles);
    // Gives every handle back, in one exchange, and marks the variables
    // as not looked up.
    void ReleaseHandles() noexcept;
    HRESULT ReadItems(const std::vector<ListItem*>& items) noexcept;
    HRESULT WriteItems(const std::vector<ListItem*>& items, const std::vector<const VARIANT*>& values,
                       bool allOrNothing) noexcept;
    static HRESULT PackArea(const ListItem& item, const VARIANT& value, HeapBlock* out) noexcept;
    HRESULT BuildValues(VARIANT* pValues) noexcept;

    DeviceConnection m_connection{ConnectLock::None, FailedPort::Drop};
    ComPtr<DevicePortBatch> m_spBatch;  // null: the port lacks it, or its controller refused a Batch
    ItemList m_items;
};

}  // namespace dz
