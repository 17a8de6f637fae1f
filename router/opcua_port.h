// The DevicePort of an OPC UA route: the requests of one client to one OPC
// UA server, over one secure channel and session (opcua_connection.h).
//
// The symbol service is answered here, from the server itself, through the
// common answerer (symbol_answerer.h), and its browse request through the
// Browse service (a child's full name is its NodeId text): a name is a NodeId in its text form,
// or a short name in the route's namespace, or else a browse path under
// Objects; its node's DataType gives the data-type code; a handle is the
// node's registration (RegisterNodes) in the current session. Requests by
// address reach the nodes of the route's address map (opcua_address.cpp);
// without a map they have no OPC UA form, nor have run state and commands:
// their HRESULTs come before anything is sent. A Transfer
// reads the values of a run of handles in one Read service call and writes
// a run in one Write call, split only at the server's operation limits.
//
// With the request trace on, the port tells the trace sink of the calling
// thread (trace_sink.h) each message its client sends for a request: the
// service and the nodes, a registered node by its own id, and in a
// Transfer each node with the request it serves.
//
// Reconnection follows the other ports' rule: a connection found closed or
// broken before a request is sent is replaced; once a byte of a request
// has gone out, that request is never sent again.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeviceRouter.h"
#include "com/com.h"
#include "com/com_object.h"
#include "module/module_state.h"
#include "router/opcua/address_map.h"
#include "router/opcua/opcua_client.h"
#include "router/opcua_connection.h"
#include "router/port_basics.h"
#include "router/routes.h"
#include "router/trace_sink.h"
#include "common/symbol_answerer.h"
#include "common/symbol_protocol.h"

namespace dz::router {

class OpcUaPort final : public ComObject<OpcUaPort, PortBasics<OpcUaPort>,
                                         Implements<DevicePortBatch, IID_DevicePortBatch>>,
                        private opcua::MessageObserver {
public:
    // Opens the connection, the channel and the session; a port whose first
    // connection fails is not handed out.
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
    friend PortBasics<OpcUaPort>;
    using Lock = CriticalSection::Scope;

    // A node that a name resolved to, as the symbol service describes it:
    // what was learnt of it in session learntIn. A name is looked up on the
    // server anew in a later session, and once a reply showed the node
    // changed (stale): its value of another type or length, or the node
    // gone.
    struct Node {
        std::string name;
        opcua::NodeId id;
        opcua::NodeId registered;   // its registration, in session registeredIn
        uint32_t registeredIn = 0;  // 0: none
        uint32_t learntIn = 0;
        bool stale = false;
        opcua::BuiltinType type = opcua::BuiltinType::Null;
        const symbol::DataType* dataType = nullptr;  // nullptr: a type the object does not read
        bool array = false;
        uint32_t count = 1;
        uint32_t size = 0;
    };
    class Nodes;

    OpcUaPort(const Endpoint& endpoint, const Settings& settings);
    ~OpcUaPort();

    // Opens the connection anew and reads the server's operation limits.
    HRESULT Reconnect();
    // One service call through the connection, opened anew first when it
    // cannot take a request; its HRESULT.
    template <class Call>
    HRESULT Service(Call&& call);
    // The same for code outside opcua_port.cpp.
    HRESULT CallService(const std::function<opcua::Status(opcua::Client&, opcua::TimePoint)>& call);

    HRESULT ReadLocked(ULONG group, ULONG offset, ULONG length, ULONG* pnRead, BYTE* pData);
    HRESULT WriteLocked(ULONG group, ULONG offset, ULONG length, const BYTE* pData);
    HRESULT ReadWriteLocked(ULONG group, ULONG offset, ULONG readLength, ULONG* pnRead, BYTE* pReadData,
                            ULONG writeLength, const BYTE* pWriteData);

    // By address, through the address map (opcua_address.cpp): the map
    // loaded at Create, and the nodes of its entries read and written.
    static HRESULT LoadAddressMap(const Endpoint& endpoint, std::unique_ptr<opcua::AddressMap>* map);
    HRESULT ReadMapped(ULONG group, ULONG offset, ULONG length, ULONG* pnRead, BYTE* pData);
    HRESULT WriteMapped(ULONG group, ULONG offset, ULONG length, const BYTE* pData);
    // An entry's node checked once against its type: the node's DataType
    // must be the entry's.
    HRESULT CheckMappedType(size_t index, const opcua::DataValue& dataType);

    // The symbol service.
    HRESULT AnswerSymbol(symbol::Op op, ULONG group, ULONG offset, ULONG readLength, ULONG* pnRead,
                         BYTE* pReadData, ULONG writeLength, const BYTE* pWriteData);
    HRESULT Resolve(const std::string& name, int* index);
    HRESULT ResolveOnServer(const std::string& name, int* index);
    HRESULT Describe(const opcua::NodeId& id, Node* node, uint32_t* dataTypeStatus);
    HRESULT Register(int index);
    HRESULT TranslatePath(const std::string& name, opcua::NodeId* id);
    // Browse: the children of a node, one page per request, through the
    // Browse service and its continuation points.
    HRESULT FindNode(const std::string& name, opcua::NodeId* id);
    HRESULT BrowseChildren(ULONG offset, ULONG readLength, ULONG* pnRead, BYTE* pReadData, ULONG writeLength,
                           const BYTE* pWriteData);
    // The id to send for a node in a call made in `session` (the
    // connection's NextSession() when the call is made, after any
    // reconnection): its registration there, its own id otherwise.
    const opcua::NodeId& NodeIdOf(const Node& node, uint32_t session) const;
    // Marks a node stale when the server's reply to a value read or write
    // shows that it is no longer what was learnt; the reply's HRESULT.
    HRESULT CheckValue(Node& node, const opcua::DataValue& value);
    HRESULT CheckWritten(Node& node, uint32_t status);
    HRESULT ReadNode(int index, uint32_t length, uint8_t* out);
    HRESULT WriteNode(int index, uint32_t length, const uint8_t* data);

    // The trace: the messages the client sends, told to this thread's sink.
    void sent(const opcua::SentMessage& message) noexcept override;
    bool observing() const noexcept override;
    // The nodes of the next service call as the trace shows them, when a
    // sink is open: for each, the request of a Transfer it serves and the
    // port's node. Cleared when the scope ends.
    struct TraceTarget {
        size_t item;
        int node;
    };
    class TraceTargets;

    // The batch.
    int ValueNodeOf(const DeviceRequest& r) const;
    HRESULT ReadRun(DeviceRequest* pRequests, const std::vector<size_t>& run);
    HRESULT WriteRun(DeviceRequest* pRequests, const std::vector<size_t>& run);
    HRESULT TransferAlone(DeviceRequest& r);
    HRESULT TransferLocked(DeviceRequest* pRequests, size_t n);

    ModuleReference m_module;
    CriticalSection m_lock;
    const Endpoint m_endpoint;
    const Settings m_settings;
    OpcUaConnection m_connection;
    std::vector<Node> m_nodes;
    std::map<std::string, int> m_byName;
    // During a Transfer: the names that failed to resolve in it, with their
    // HRESULT, so that the handle and the information request of one name
    // ask the server once.
    std::map<std::string, HRESULT>* m_failedNames = nullptr;
    symbol::HandleMap m_handles;
    // The route's address map, null without one, and for each entry
    // whether its node's DataType has been found to be the entry's.
    std::unique_ptr<opcua::AddressMap> m_map;
    std::vector<bool> m_mapChecked;
    uint32_t m_maxNodesPerRead = 0;   // 0: no limit
    uint32_t m_maxNodesPerWrite = 0;
    // Exchanges that failed (no connection, a time-out, a lost connection,
    // a bad reply), as opposed to a server's status: how a Transfer tells the
    // end of the exchange from a request's own result.
    uint64_t m_nFailedExchanges = 0;
    // The trace: the request of a Transfer being answered (the sink's
    // kWhole outside one), and the next call's nodes (TraceTargets).
    size_t m_traceItem = TraceSink::kWhole;
    std::vector<TraceTarget> m_traceTargets;
};

}  // namespace dz::router
