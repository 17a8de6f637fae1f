// The DevicePort of a Modbus route: the requests of one client to one
// Modbus TCP device, mapped onto the four tables (modbus_tables.h) and, by
// the route's tag map, onto the symbol service, which the port answers
// itself. Reconnection follows the wire port's rule: a connection found
// closed or broken before a request is sent is replaced; once a byte of a
// request has gone out, that request is never sent again.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DeviceRouter.h"
#include "com/com.h"
#include "com/com_object.h"
#include "module/module_state.h"
#include "router/port_basics.h"
#include "router/modbus_connection.h"
#include "router/routes.h"
#include "common/symbol_answerer.h"
#include "router/modbus/tag_map.h"

namespace dz::router {

class ModbusPort final : public ComObject<ModbusPort, PortBasics<ModbusPort>,
                                          Implements<DevicePortBatch, IID_DevicePortBatch>> {
public:
    // Loads the route's tag map (the invalid-data HRESULT of a malformed route when it cannot be read)
    // and opens the TCP connection; a port whose first connection fails is
    // not handed out.
    static HRESULT Create(const Endpoint& endpoint, const Settings& settings, DevicePort** ppPort) noexcept;

    STDMETHODIMP Write(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, const BYTE* pData) override;
    STDMETHODIMP Read(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, ULONG* pnRead, BYTE* pData) override;
    STDMETHODIMP ReadWrite(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nReadLength, ULONG* pnRead,
                           BYTE* pReadData, ULONG nWriteLength, const BYTE* pWriteData) override;
    STDMETHODIMP WriteControl(ULONG nRunState, ULONG nDeviceState, ULONG nLength, const BYTE* pData) override;
    STDMETHODIMP ReadState(ULONG* pnRunState, ULONG* pnDeviceState) override;

    STDMETHODIMP Transfer(ULONG nCount, DeviceRequest* pRequests) override;

private:
    friend ComObject;
    friend PortBasics<ModbusPort>;
    using Lock = CriticalSection::Scope;
    struct Piece;

    ModbusPort(const Endpoint& endpoint, const Settings& settings);
    ~ModbusPort();

    // The port's lock for one call, and the call's deadline, which every
    // transaction of the call shares: a request split into many
    // transactions, or a Transfer, ends within one time-out.
    class CallScope {
    public:
        explicit CallScope(ModbusPort& port) noexcept;
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        Lock m_lock;
        ModbusPort& m_port;
    };

    // One Modbus transaction of the current call, under the port's lock; an
    // exception reply comes back as its HRESULT. None is sent once the
    // call's time is up.
    HRESULT Transact(const modbus::Request& request, modbus::Reply* reply);
    // A byte range of a table's image, split into as many transactions as
    // the protocol's limits need.
    HRESULT ReadImage(const modbus::Table& table, uint32_t offset, uint32_t length, uint8_t* out);
    HRESULT WriteImage(const modbus::Table& table, uint32_t offset, uint32_t length, const uint8_t* data);

    // Read, Write and ReadWrite once their pointers are checked, under the lock.
    HRESULT ReadLocked(ULONG group, ULONG offset, ULONG length, ULONG* pnRead, BYTE* pData);
    HRESULT WriteLocked(ULONG group, ULONG offset, ULONG length, const BYTE* pData);
    HRESULT ReadWriteLocked(ULONG group, ULONG offset, ULONG readLength, ULONG* pnRead, BYTE* pReadData,
                            ULONG writeLength, const BYTE* pWriteData);

    // The batch: a read that can share a transaction becomes a Piece; a
    // run of them is read in as few transactions as the limits allow.
    bool PieceOf(const DeviceRequest& r, size_t index, Piece* piece) const;
    HRESULT ReadPieces(DeviceRequest* pRequests, std::vector<Piece>& pieces);
    // One request carried out as if alone. S_OK when it got its own result
    // (in r.hr); the failure of the exchange otherwise, which ends the
    // Transfer.
    HRESULT TransferAlone(DeviceRequest& r);

    // The symbol service, answered by the common answerer from the tag map.
    class Tags;
    HRESULT AnswerSymbol(symbol::Op op, ULONG group, ULONG offset, ULONG readLength, ULONG* pnRead,
                         BYTE* pReadData, ULONG writeLength, const BYTE* pWriteData);
    const modbus::Tag* TagOfHandle(uint32_t handle) const;
    HRESULT ReadTag(const modbus::Tag& tag, ULONG length, BYTE* pData);
    // The first `length` bytes of a tag's value from the image of its registers or bit.
    static void TagValue(const modbus::Tag& tag, const uint8_t* image, ULONG length, BYTE* pData);
    HRESULT WriteTag(const modbus::Tag& tag, ULONG length, const BYTE* pData);

    ModuleReference m_module;
    CriticalSection m_lock;
    const Endpoint m_endpoint;
    const Settings m_settings;
    ModbusConnection m_connection;
    modbus::TagMap m_tags;
    symbol::HandleMap m_handles;
    // Exchanges that failed (no connection, a time-out, a lost connection,
    // a bad reply), as opposed to a device's exception or a refusal: how a
    // Transfer tells the end of the exchange from a request's own result.
    uint64_t m_nFailedExchanges = 0;
    // The deadline of the call under way (set by its CallScope).
    std::optional<CallDeadline> m_call;
};

}  // namespace dz::router
