// DevicePort: the requests of one client to one port of one controller,
// over a connection that the port owns and re-opens when it has to.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "com/com.h"
#include "router/wire_connection.h"
#include "module/module_state.h"
#include "router/port_basics.h"
#include "router/routes.h"
#include "com/com_object.h"
#include "DeviceRouter.h"

namespace dz::router {

// A port offers DevicePortBatch beside DevicePort: several requests carried
// in Batch frames of the wire protocol, under the same lock and the same
// reconnection rule as a single request.
class Port final : public ComObject<Port, PortBasics<Port>, Implements<DevicePortBatch, IID_DevicePortBatch>> {
public:
    // Creates a port bound to endpoint and nPort and opens its connection;
    // a port whose first connection fails is not handed out.
    static HRESULT Create(const Endpoint& endpoint, ULONG nPort, const Settings& settings,
                          DevicePort** ppPort) noexcept;

    STDMETHODIMP Write(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, const BYTE* pData) override;
    STDMETHODIMP Read(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, ULONG* pnRead, BYTE* pData) override;
    STDMETHODIMP ReadWrite(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nReadLength, ULONG* pnRead,
                           BYTE* pReadData, ULONG nWriteLength, const BYTE* pWriteData) override;
    STDMETHODIMP WriteControl(ULONG nRunState, ULONG nDeviceState, ULONG nLength, const BYTE* pData) override;
    STDMETHODIMP ReadState(ULONG* pnRunState, ULONG* pnDeviceState) override;

    STDMETHODIMP Transfer(ULONG nCount, DeviceRequest* pRequests) override;

private:
    friend ComObject;
    friend PortBasics<Port>;
    using Lock = CriticalSection::Scope;

    Port(const Endpoint& endpoint, ULONG nPort, const Settings& settings);
    ~Port();

    // Read (no write data) and ReadWrite: the argument checks, the request,
    // and the reply's bytes copied out.
    HRESULT ReadInto(wire::Command command, ULONG nIndexGroup, ULONG nIndexOffset, ULONG nReadLength,
                     ULONG* pnRead, BYTE* pReadData, ULONG nWriteLength, const BYTE* pWriteData) noexcept;
    // Write and WriteControl: the argument checks, then the request that
    // encode(requestId) builds, whose reply carries no data.
    template <class Encode>
    HRESULT SendData(wire::Command command, ULONG nLength, const BYTE* pData, Encode&& encode) noexcept;
    // One request under the port's lock: makes sure a connection is open,
    // sends the frame that encode(requestId) builds and waits for the reply
    // within what is left of the call's time. The controller's result code
    // comes back as its HRESULT.
    template <class Encode>
    HRESULT Transact(Encode&& encode, const Expectation& expected, CallDeadline& call, ReplyView* reply);
    // One Batch frame for requests [first, first + count): each request's
    // result and bytes, or the failure of the exchange.
    HRESULT TransferChunk(DeviceRequest* pRequests, size_t first, size_t count, CallDeadline& call);

    ModuleReference m_module;
    CriticalSection m_lock;
    const Endpoint m_endpoint;
    const uint32_t m_nPort;
    const Settings m_settings;
    Connection m_connection;
};

}  // namespace dz::router
