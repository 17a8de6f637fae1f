// DaZozozoSync: the one class of the module. One method table, that of
// IDaZozozoSync2, serves IUnknown, IDispatch, IDaZozozoSync and
// IDaZozozoSync2; IDispatch is answered from the module's shared type
// information.
//
// The access methods live in access/ and symbols/, one file per family;
// they read the connection's port and nothing else of the object, and keep
// nothing between calls. The connection (router, port, the connection
// mutex) is a DeviceConnection that keeps the port a failed Connect hands
// out, as the object's contract says.
#pragma once

#include "com/com.h"
#include "DaZozozo.h"
#include "DeviceRouter.h"
#include "object/device_client.h"
#include "module/module_state.h"

namespace dz {

class DaZozozoSync final : public ModuleDispatch<IDaZozozoSync2, LIBID_DAZOZOZOLib, IID_IDaZozozoSync2> {
public:
    // The class factory's object creator: plain when pOuter is null,
    // aggregated otherwise (then only IID_IUnknown may be asked for).
    static HRESULT CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) noexcept;

    // IUnknown: delegates to the outer object when aggregated.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDaZozozoSync, in DISPID order.
    STDMETHODIMP ConnectTo(BSTR sRixNetId, LONG nPort) override;
    STDMETHODIMP ReadQelState(LONG* pnQelState) override;
    STDMETHODIMP WriteQelState(LONG nQelState) override;
    STDMETHODIMP WriteVar(BSTR sVarName, VARIANT Value) override;
    STDMETHODIMP WriteBool(LONG nIndexGroup, LONG nIndexOffset, VARIANT_BOOL bValue) override;
    STDMETHODIMP WriteInt8(LONG nIndexGroup, LONG nIndexOffset, BYTE nValue) override;
    STDMETHODIMP WriteInt16(LONG nIndexGroup, LONG nIndexOffset, SHORT nValue) override;
    STDMETHODIMP WriteInt32(LONG nIndexGroup, LONG nIndexOffset, LONG nValue) override;
    STDMETHODIMP WriteReal32(LONG nIndexGroup, LONG nIndexOffset, FLOAT fValue) override;
    STDMETHODIMP WriteReal64(LONG nIndexGroup, LONG nIndexOffset, DOUBLE fValue) override;
    STDMETHODIMP ReadVar(BSTR sVarName, VARIANT* pValue) override;
    STDMETHODIMP ReadBool(LONG nIndexGroup, LONG nIndexOffset, VARIANT_BOOL* pbValue) override;
    STDMETHODIMP ReadInt8(LONG nIndexGroup, LONG nIndexOffset, BYTE* pnValue) override;
    STDMETHODIMP ReadInt16(LONG nIndexGroup, LONG nIndexOffset, SHORT* pnValue) override;
    STDMETHODIMP ReadInt32(LONG nIndexGroup, LONG nIndexOffset, LONG* pnValue) override;
    STDMETHODIMP ReadReal32(LONG nIndexGroup, LONG nIndexOffset, FLOAT* pfValue) override;
    STDMETHODIMP ReadReal64(LONG nIndexGroup, LONG nIndexOffset, DOUBLE* pfValue) override;
    STDMETHODIMP ReadArrayOfBool(LONG nIndexGroup, LONG nIndexOffset, LONG nCount, VARIANT* pValue) override;
    STDMETHODIMP ReadArrayOfInt8(LONG nIndexGroup, LONG nIndexOffset, LONG nCount, VARIANT* pValue) override;
    STDMETHODIMP ReadArrayOfInt16(LONG nIndexGroup, LONG nIndexOffset, LONG nCount, VARIANT* pValue) override;
    STDMETHODIMP ReadArrayOfInt32(LONG nIndexGroup, LONG nIndexOffset, LONG nCount, VARIANT* pValue) override;
    STDMETHODIMP ReadArrayOfReal32(LONG nIndexGroup, LONG nIndexOffset, LONG nCount, VARIANT* pValue) override;
    STDMETHODIMP ReadArrayOfReal64(LONG nIndexGroup, LONG nIndexOffset, LONG nCount, VARIANT* pValue) override;
    STDMETHODIMP WriteArrayOfBool(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue) override;
    STDMETHODIMP WriteArrayOfInt8(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue) override;
    STDMETHODIMP WriteArrayOfInt16(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue) override;
    STDMETHODIMP WriteArrayOfInt32(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue) override;
    STDMETHODIMP WriteArrayOfReal32(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue) override;
    STDMETHODIMP WriteArrayOfReal64(LONG nIndexGroup, LONG nIndexOffset, VARIANT* pValue) override;

    // IDaZozozoSync2.
    STDMETHODIMP WriteCommand(LONG nIndexGroup, LONG nIndexOffset) override;

private:
    explicit DaZozozoSync(IUnknown* pOuter) noexcept;
    ~DaZozozoSync();
    DaZozozoSync(const DaZozozoSync&) = delete;
    DaZozozoSync& operator=(const DaZozozoSync&) = delete;

    // The object's own interface list: IUnknown, IDispatch, IDaZozozoSync,
    // IDaZozozoSync2, all answered by the one method table.
    HRESULT QueryOwnInterface(REFIID riid, void** ppv) noexcept;

    // The non-delegating IUnknown that governs the object's lifetime; an
    // aggregating outer object holds this one.
    class InnerUnknown final : public IUnknown {
    public:
        explicit InnerUnknown(DaZozozoSync* owner) noexcept : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;

    private:
        DaZozozoSync* m_owner;
    };

    LONG m_cRef = 0;
    DeviceConnection m_connection{ConnectLock::Machine, FailedPort::Keep};

    IUnknown* m_pOuter = nullptr;  // not owned: the outer object owns us
    InnerUnknown m_inner{this};
};

}  // namespace dz
