// The OPC UA port (see opcua_port.h). Values move exactly: numbers as the
// bytes of their data-type code (reals as their bits), a Boolean as one
// byte, strings in the ANSI code page as the object expects them (UTF-8 on
// the server), and a write carries the node's own DataType, never another.
// By name, an array node is read and written whole, its elements one after
// another; by address, through the route's address map (opcua_address.cpp).
#include "router/opcua_port.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "router/batch.h"
#include "common/little_endian.h"
#include "module/module_state.h"
#include "router/opcua/opcua_status.h"
#include "common/status.h"
#include "common/symbol_browse.h"
#include "router/opcua_values.h"
#include "router/trace_sink.h"

namespace dz::router {

namespace ua = opcua;

namespace {

// Names resolved on one port, as many as handles may be open.
constexpr size_t kMaxNodes = symbol::kDefaultMaxHandles;
// The elements of an array node that the object reads, at most.
constexpr size_t kMaxElements = 0x10000;

}  // namespace

// The resolved nodes as the answerer's table.
class OpcUaPort::Nodes final : public symbol::SymbolTable {
public:
    explicit Nodes(OpcUaPort& port) : m_port(port) {}

    int size() const override { return static_cast<int>(m_port.m_nodes.size()); }

    int find(const std::string& name) const override
    {
        const auto it = m_port.m_byName.find(name);
        return it == m_port.m_byName.end() ? -1 : it->second;
    }

    symbol::Entry describe(int index) const override
    {
        const Node& n = m_port.m_nodes[static_cast<size_t>(index)];
        return {n.name, 0, 0, n.size, n.dataType ? n.dataType->code : 0, n.count};
    }

    int32_t read(int index, uint32_t length, uint8_t* out) override { return m_port.ReadNode(index, length, out); }

    int32_t write(int index, uint32_t length, const uint8_t* data) override
    {
        return m_port.WriteNode(index, length, data);
    }

private:
    OpcUaPort& m_port;
};

// The nodes of the next service call for the trace, set only while a sink
// is open; without the memory for them the call is told by the ids it sends.
class OpcUaPort::TraceTargets {
public:
    explicit TraceTargets(OpcUaPort& port) noexcept : m_port(port), m_wanted(TraceSink::Current() != nullptr)
    {
        m_port.m_traceTargets.clear();
    }
    ~TraceTargets() { m_port.m_traceTargets.clear(); }
    TraceTargets(const TraceTargets&) = delete;
    TraceTargets& operator=(const TraceTargets&) = delete;

    void Add(size_t item, int node) noexcept
    {
        if (!m_wanted) return;
        try {
            m_port.m_traceTargets.push_back({item, node});
        } catch (...) {
            m_wanted = false;
            m_port.m_traceTargets.clear();
        }
    }

private:
    OpcUaPort& m_port;
    bool m_wanted;
};

OpcUaPort::OpcUaPort(const Endpoint& endpoint, const Settings& settings)
    : m_endpoint(endpoint), m_settings(settings), m_handles(symbol::kDefaultMaxHandles)
{
    m_connection.SetObserver(this);
}

OpcUaPort::~OpcUaPort()
{
    m_connection.Close();
}

HRESULT OpcUaPort::Create(const Endpoint& endpoint, const Settings& settings, DevicePort** ppPort) noexcept
{
    *ppPort = nullptr;
    return com_boundary([&]() -> HRESULT {
        std::unique_ptr<ua::AddressMap> map;
        RETURN_IF_FAILED(LoadAddressMap(endpoint, &map));
        ComPtr<DevicePort> port;
        port.Attach(new OpcUaPort(endpoint, settings));
        OpcUaPort* p = static_cast<OpcUaPort*>(port.Get());
        if (map) p->m_mapChecked.assign(map->nodes.size(), false);
        p->m_map = std::move(map);
        RETURN_IF_FAILED(p->Reconnect());
        p->m_connection.Called();  // idle until the first request
        *ppPort = port.Detach();
        return S_OK;
    });
}

HRESULT OpcUaPort::Reconnect()
{
    RETURN_IF_FAILED(m_connection.Open(m_endpoint, m_settings.connectTimeoutMs, TimeoutMs()));
    // The server's operation limits; a server without them has none.
    std::vector<ua::DataValue> limits;
    const ua::Status s = m_connection.Client().read(
        {ua::ReadValueId{ua::NodeId::Num(0, ua::node::MaxNodesPerRead)},
         ua::ReadValueId{ua::NodeId::Num(0, ua::node::MaxNodesPerWrite)}},
        limits, OpcUaDeadline(TimeoutMs()));
    if (FAILED(OpcUaCallHresult(s))) {
        m_connection.Called();  // closes a connection that the read broke
        return OpcUaCallHresult(s);
    }
    const auto limit = [&](size_t i) -> uint32_t {
        const ua::DataValue& v = limits[i];
        if (ua::is_bad(v.status) || v.value.type != ua::BuiltinType::UInt32 || v.value.values.empty()) return 0;
        return static_cast<uint32_t>(v.value.values[0].bits);
    };
    m_maxNodesPerRead = limit(0);
    m_maxNodesPerWrite = limit(1);
    return S_OK;
}

template <class Call>
HRESULT OpcUaPort::Service(Call&& call)
{
    HRESULT hr = S_OK;
    // Nothing of this request has left yet, so a new connection is safe.
    if (!m_connection.IsReadyForRequest()) hr = Reconnect();
    if (SUCCEEDED(hr)) {
        const ua::Status s = call(m_connection.Client(), OpcUaDeadline(TimeoutMs()));
        m_connection.Called();
        hr = OpcUaCallHresult(s);
    }
    if (FAILED(hr) && !m_connection.IsOpen()) ++m_nFailedExchanges;
    return hr;
}

HRESULT OpcUaPort::CallService(const std::function<ua::Status(ua::Client&, ua::TimePoint)>& call)
{
    return Service(call);
}

// ---- by address, state and control --------------------------------------------

STDMETHODIMP OpcUaPort::Write(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, const BYTE* pData)
{
    if (!pData && nLength) return E_POINTER;
    return com_boundary([&]() -> HRESULT {
        Lock lock(m_lock);
        return WriteLocked(nIndexGroup, nIndexOffset, nLength, pData);
    });
}

HRESULT OpcUaPort::WriteLocked(ULONG group, ULONG offset, ULONG length, const BYTE* pData)
{
    if (symbol::is_symbol_group(group))
        return AnswerSymbol(symbol::Op::Write, group, offset, 0, nullptr, nullptr, length, pData);
    if (length == 0) return wire::kHrNoOpcUaForm;  // a bare command
    return m_map ? WriteMapped(group, offset, length, pData) : wire::kHrOpcUaNoAddressMap;
}

STDMETHODIMP OpcUaPort::Read(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, ULONG* pnRead, BYTE* pData)
{
    if (!pnRead) return E_POINTER;
    *pnRead = 0;
    if (!pData && nLength) return E_POINTER;
    return com_boundary([&]() -> HRESULT {
        Lock lock(m_lock);
        return ReadLocked(nIndexGroup, nIndexOffset, nLength, pnRead, pData);
    });
}

HRESULT OpcUaPort::ReadLocked(ULONG group, ULONG offset, ULONG length, ULONG* pnRead, BYTE* pData)
{
    if (symbol::is_symbol_group(group))
        return AnswerSymbol(symbol::Op::Read, group, offset, length, pnRead, pData, 0, nullptr);
    return m_map ? ReadMapped(group, offset, length, pnRead, pData) : wire::kHrOpcUaNoAddressMap;
}

STDMETHODIMP OpcUaPort::ReadWrite(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nReadLength, ULONG* pnRead,
                                  BYTE* pReadData, ULONG nWriteLength, const BYTE* pWriteData)
{
    if (!pnRead) return E_POINTER;
    *pnRead = 0;
    if ((!pReadData && nReadLength) || (!pWriteData && nWriteLength)) return E_POINTER;
    return com_boundary([&]() -> HRESULT {
        Lock lock(m_lock);
        return ReadWriteLocked(nIndexGroup, nIndexOffset, nReadLength, pnRead, pReadData, nWriteLength, pWriteData);
    });
}

HRESULT OpcUaPort::ReadWriteLocked(ULONG group, ULONG offset, ULONG readLength, ULONG* pnRead, BYTE* pReadData,
                                   ULONG writeLength, const BYTE* pWriteData)
{
    if (symbol::is_symbol_group(group))
        return AnswerSymbol(symbol::Op::ReadWrite, group, offset, readLength, pnRead, pReadData, writeLength,
                            pWriteData);
    // A node's value has no exchange of one for another.
    return m_map ? wire::kHrNoOpcUaForm : wire::kHrOpcUaNoAddressMap;
}

STDMETHODIMP OpcUaPort::WriteControl(ULONG, ULONG, ULONG nLength, const BYTE* pData)
{
    if (!pData && nLength) return E_POINTER;
    return wire::kHrNoOpcUaForm;
}

STDMETHODIMP OpcUaPort::ReadState(ULONG* pnRunState, ULONG* pnDeviceState)
{
    if (!pnRunState || !pnDeviceState) return E_POINTER;
    return wire::kHrNoOpcUaForm;
}

// ---- the symbol service ---------------------------------------------------------

HRESULT OpcUaPort::AnswerSymbol(symbol::Op op, ULONG group, ULONG offset, ULONG readLength, ULONG* pnRead,
                                BYTE* pReadData, ULONG writeLength, const BYTE* pWriteData)
{
    // A name is resolved on the server first, and a handle registered there,
    // so that the server's refusal is the request's result; the answerer
    // then finds it among the nodes resolved so far.
    if ((group == symbol::kIndexGroupSymbolHandle || group == symbol::kIndexGroupSymbolInfo) &&
        op == symbol::Op::ReadWrite && offset == 0) {
        int index = -1;
        RETURN_IF_FAILED(Resolve(symbol::name_of(pWriteData, writeLength), &index));
        if (group == symbol::kIndexGroupSymbolHandle) RETURN_IF_FAILED(Register(index));
    }
    // Browse lists the server's own tree, through its Browse service.
    if (group == symbol::kIndexGroupBrowse && op == symbol::Op::ReadWrite)
        return BrowseChildren(offset, readLength, pnRead, pReadData, writeLength, pWriteData);
    Nodes nodes(*this);
    const symbol::Answer a =
        symbol::answer(nodes, m_handles, {op, group, offset, readLength, pWriteData, writeLength});
    if (pReadData && !a.bytes.empty()) std::memcpy(pReadData, a.bytes.data(), a.bytes.size());
    if (pnRead) *pnRead = static_cast<ULONG>(a.bytes.size());
    return a.status;
}

HRESULT OpcUaPort::Describe(const ua::NodeId& id, Node* node, uint32_t* dataTypeStatus)
{
    std::vector<ua::DataValue> values;
    RETURN_IF_FAILED(Service([&](ua::Client& c, ua::TimePoint deadline) {
        return c.read({ua::ReadValueId{id, ua::attribute::DataType}, ua::ReadValueId{id, ua::attribute::ValueRank},
                       ua::ReadValueId{id, ua::attribute::Value}},
                      values, deadline);
    }));
    *dataTypeStatus = values[0].status;
    if (ua::is_bad(values[0].status)) return S_OK;
    node->id = id;
    node->learntIn = m_connection.Session();
    const TypeRow* row = TypeOfDataTypeValue(values[0].value);
    const ua::Variant& rank = values[1].value;
    const int32_t valueRank = rank.type == ua::BuiltinType::Int32 && !rank.values.empty()
                                  ? static_cast<int32_t>(rank.values[0].bits)
                                  : -1;
    const ua::Variant& value = values[2].value;
    node->array = valueRank >= 1 || (valueRank != -1 && value.is_array);
    node->type = row ? row->type : ua::BuiltinType::Null;
    node->dataType = row ? symbol::find_data_type(static_cast<uint32_t>(row->code)) : nullptr;
    node->count = node->array ? static_cast<uint32_t>(std::min(value.values.size(), kMaxElements)) : 1;
    node->size = node->dataType ? ElementSize(*node->dataType) * node->count : 0;
    return S_OK;
}

HRESULT OpcUaPort::Resolve(const std::string& name, int* index)
{
    // What was learnt of a name holds for the session it was learnt in, as
    // long as no reply showed otherwise.
    const auto known = m_byName.find(name);
    if (known != m_byName.end()) {
        const Node& node = m_nodes[static_cast<size_t>(known->second)];
        if (!node.stale && node.learntIn == m_connection.NextSession() && node.learntIn != 0) {
            *index = known->second;
            return S_OK;
        }
    }
    if (name.empty()) return wire::kHrUnknownSymbol;
    if (m_failedNames) {
        const auto failed = m_failedNames->find(name);
        if (failed != m_failedNames->end()) return failed->second;
    }
    const uint64_t failures = m_nFailedExchanges;
    const HRESULT hr = ResolveOnServer(name, index);
    if (FAILED(hr) && m_failedNames && m_nFailedExchanges == failures) m_failedNames->emplace(name, hr);
    return hr;
}

HRESULT OpcUaPort::ResolveOnServer(const std::string& name, int* index)
{
    Node node;
    node.name = name;
    uint32_t status = 0;
    ua::NodeId id;
    const bool text = ua::parse_node_id(name, id);
    if (!text) id = ua::NodeId::Str(m_endpoint.ns, name);
    RETURN_IF_FAILED(Describe(id, &node, &status));
    if (status == ua::status::BadNodeIdUnknown && !text) {
        ua::NodeId target;
        RETURN_IF_FAILED(TranslatePath(name, &target));
        RETURN_IF_FAILED(Describe(target, &node, &status));
    }
    if (ua::is_bad(status)) return OpcUaHresult(status);
    // Learnt anew: the same node as before keeps its entry, and its open
    // handles with it; a changed one gets an entry of its own while a handle
    // taken before holds the old one, so that the handle still reads what it
    // was described as, and fails on the server's value of another type.
    // Held by no handle, the old entry is simply replaced; held, the new
    // one takes the place of an entry that neither a handle nor its name
    // refers to any more (one that a handle held across a change, released
    // since), if there is one: a node that keeps changing takes no more
    // entries than handles hold.
    const auto known = m_byName.find(name);
    if (known != m_byName.end()) {
        Node& old = m_nodes[static_cast<size_t>(known->second)];
        if (old.id == node.id && old.type == node.type && old.dataType == node.dataType &&
            old.array == node.array && old.count == node.count) {
            old.learntIn = node.learntIn;
            old.stale = false;
            *index = known->second;
            return S_OK;
        }
    }
    if (known != m_byName.end() || m_nodes.size() >= kMaxNodes) {
        const std::vector<bool> held = m_handles.entries_in_use(m_nodes.size());
        if (known != m_byName.end() && !held[static_cast<size_t>(known->second)]) {
            m_nodes[static_cast<size_t>(known->second)] = std::move(node);
            *index = known->second;
            return S_OK;
        }
        for (size_t i = 0; i < m_nodes.size(); ++i) {
            if (held[i]) continue;
            const auto owner = m_byName.find(m_nodes[i].name);
            if (owner != m_byName.end() && owner->second == static_cast<int>(i)) continue;
            m_nodes[i] = std::move(node);
            *index = static_cast<int>(i);
            m_byName[name] = *index;
            return S_OK;
        }
    }
    if (m_nodes.size() >= kMaxNodes) return wire::kHrTooManyHandles;
    m_nodes.push_back(std::move(node));
    *index = static_cast<int>(m_nodes.size() - 1);
    m_byName[name] = *index;
    return S_OK;
}

HRESULT OpcUaPort::FindNode(const std::string& name, ua::NodeId* id)
{
    if (name.empty()) {
        *id = ua::NodeId::Num(0, ua::node::ObjectsFolder);
        return S_OK;
    }
    if (ua::parse_node_id(name, *id)) return S_OK;
    const auto known = m_byName.find(name);
    if (known != m_byName.end()) {
        *id = m_nodes[static_cast<size_t>(known->second)].id;
        return S_OK;
    }
    // A short name, else a browse path, as Resolve takes them; any node
    // class will do.
    const ua::NodeId shortName = ua::NodeId::Str(m_endpoint.ns, name);
    std::vector<ua::DataValue> values;
    RETURN_IF_FAILED(Service([&](ua::Client& c, ua::TimePoint deadline) {
        return c.read({ua::ReadValueId{shortName, ua::attribute::NodeClass}}, values, deadline);
    }));
    if (!ua::is_bad(values[0].status)) {
        *id = shortName;
        return S_OK;
    }
    if (values[0].status != ua::status::BadNodeIdUnknown) return OpcUaHresult(values[0].status);
    return TranslatePath(name, id);
}

// A name as a browse path under Objects, one browse name of the route's
// namespace per '/', through TranslateBrowsePathsToNodeIds: the node it
// leads to, or the server's refusal (no match: DZ_E_OPCUA_NODE_UNKNOWN).
HRESULT OpcUaPort::TranslatePath(const std::string& name, ua::NodeId* id)
{
    ua::BrowsePath path;
    path.starting_node = ua::NodeId::Num(0, ua::node::ObjectsFolder);
    for (size_t at = 0; at <= name.size();) {
        size_t end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        ua::RelativePathElement e;
        e.target_name.ns = m_endpoint.ns;
        e.target_name.name = ua::Bytes(name.substr(at, end - at));
        path.elements.push_back(e);
        at = end + 1;
    }
    std::vector<ua::BrowsePathResult> results;
    RETURN_IF_FAILED(Service([&](ua::Client& c, ua::TimePoint deadline) {
        return c.translate({path}, results, deadline);
    }));
    if (ua::is_bad(results[0].status) || results[0].targets.empty())
        return results[0].status == ua::status::BadNoMatch || !ua::is_bad(results[0].status)
                   ? wire::kHrOpcUaNodeUnknown
                   : OpcUaHresult(results[0].status);
    *id = results[0].targets[0].target.id;
    return S_OK;
}

HRESULT OpcUaPort::BrowseChildren(ULONG offset, ULONG readLength, ULONG* pnRead, BYTE* pReadData,
                                  ULONG writeLength, const BYTE* pWriteData)
{
    if (offset != 0 || readLength < symbol::kBrowseHeaderLength) return wire::kHrOutOfRange;
    std::string name;
    std::vector<uint8_t> continuation;
    if (!symbol::decode_browse_request(pWriteData, writeLength, &name, &continuation)) return wire::kHrOutOfRange;

    // The server's continuation point is the page's continuation. Entries
    // take at least a few dozen bytes: the server hands out as many
    // references per page as fit the page with names of a fair length.
    // The variables' data types come in one Read call: no more of them than
    // the server reads at once.
    uint32_t most = std::max<uint32_t>(1, (readLength - symbol::kBrowseHeaderLength -
                                            symbol::kBrowseMaxContinuation) / 160);
    if (m_maxNodesPerRead != 0) most = std::min(most, m_maxNodesPerRead);
    std::vector<ua::BrowseResult> results;
    if (continuation.empty()) {
        ua::NodeId parent;
        RETURN_IF_FAILED(FindNode(name, &parent));
        ua::BrowseDescription d;
        d.node = parent;
        d.node_class_mask = static_cast<uint32_t>(ua::NodeClass::Object) | static_cast<uint32_t>(ua::NodeClass::Variable);
        RETURN_IF_FAILED(Service([&](ua::Client& c, ua::TimePoint deadline) {
            return c.browse({d}, most, results, deadline);
        }));
    } else {
        const ua::Bytes point(std::string(continuation.begin(), continuation.end()));
        RETURN_IF_FAILED(Service([&](ua::Client& c, ua::TimePoint deadline) {
            return c.browse_next(false, {point}, results, deadline);
        }));
    }
    const ua::BrowseResult& result = results[0];
    if (ua::is_bad(result.status))
        return result.status == ua::status::BadContinuationPointInvalid ? wire::kHrOutOfRange
                                                                         : OpcUaHresult(result.status);
    const std::string& next = result.continuation_point.value;
    if (next.size() > symbol::kBrowseMaxContinuation) {
        // Too long to hand back: given back to the server, and the browse refused.
        std::vector<ua::BrowseResult> released;
        Service([&](ua::Client& c, ua::TimePoint deadline) {
            return c.browse_next(true, {result.continuation_point}, released, deadline);
        });
        return wire::kHrOpcUaTooLarge;
    }

    std::vector<symbol::BrowseEntry> entries;
    std::vector<ua::ReadValueId> types;  // the DataType of each variable
    std::vector<size_t> typed;
    for (const ua::ReferenceDescription& r : result.references) {
        if (r.node.server_index != 0) continue;  // on another server
        symbol::BrowseEntry e;
        e.name = r.browse_name.name.value;
        e.full_name = ua::to_text(r.node.id);
        e.has_children = r.node_class == static_cast<uint32_t>(ua::NodeClass::Object);
        if (r.node_class == static_cast<uint32_t>(ua::NodeClass::Variable)) {
            types.push_back(ua::ReadValueId{r.node.id, ua::attribute::DataType});
            typed.push_back(entries.size());
        }
        entries.push_back(std::move(e));
    }
    if (!types.empty()) {
        std::vector<ua::DataValue> values;
        RETURN_IF_FAILED(Service([&](ua::Client& c, ua::TimePoint deadline) { return c.read(types, values, deadline); }));
        for (size_t i = 0; i < typed.size(); ++i) {
            const TypeRow* row = ua::is_bad(values[i].status) ? nullptr : TypeOfDataTypeValue(values[i].value);
            if (row) entries[typed[i]].data_type = static_cast<uint32_t>(row->code);
        }
    }
    const std::vector<uint8_t> page =
        symbol::encode_browse_page(entries.data(), entries.size(), std::vector<uint8_t>(next.begin(), next.end()));
    if (page.size() > readLength) return wire::kHrOpcUaTooLarge;
    if (pReadData) std::memcpy(pReadData, page.data(), page.size());
    if (pnRead) *pnRead = static_cast<ULONG>(page.size());
    return S_OK;
}

HRESULT OpcUaPort::Register(int index)
{
    Node& node = m_nodes[static_cast<size_t>(index)];
    if (node.registeredIn != 0 && node.registeredIn == m_connection.NextSession()) return S_OK;
    std::vector<ua::NodeId> registered;
    const HRESULT hr = Service([&](ua::Client& c, ua::TimePoint deadline) {
        return c.register_nodes({node.id}, registered, deadline);
    });
    // A server that does not register nodes is read by their own ids.
    if (hr == wire::kHrOpcUaNotSupported) return S_OK;
    RETURN_IF_FAILED(hr);
    node.registered = registered[0];
    node.registeredIn = m_connection.Session();
    return S_OK;
}

const ua::NodeId& OpcUaPort::NodeIdOf(const Node& node, uint32_t session) const
{
    return session != 0 && node.registeredIn == session ? node.registered : node.id;
}

HRESULT OpcUaPort::CheckValue(Node& node, const ua::DataValue& value)
{
    const HRESULT hr = OpcUaHresult(value.status);
    if (hr == wire::kHrOpcUaNodeUnknown) node.stale = true;
    if (FAILED(hr)) return hr;
    const ua::Variant& v = value.value;
    if (v.type != node.type || v.is_array != node.array) {
        node.stale = true;
        return wire::kHrOpcUaTypeMismatch;
    }
    // An array of another length reads what fits; its next lookup learns
    // the new size.
    if (node.array && std::min(v.values.size(), kMaxElements) != node.count) node.stale = true;
    return hr;
}

HRESULT OpcUaPort::CheckWritten(Node& node, uint32_t status)
{
    const HRESULT hr = OpcUaHresult(status);
    if (hr == wire::kHrOpcUaNodeUnknown || hr == wire::kHrOpcUaTypeMismatch) node.stale = true;
    return hr;
}

HRESULT OpcUaPort::ReadNode(int index, uint32_t length, uint8_t* out)
{
    Node& node = m_nodes[static_cast<size_t>(index)];
    if (!node.dataType) return wire::kHrOpcUaTypeMismatch;
    std::vector<ua::DataValue> values;
    TraceTargets targets(*this);
    targets.Add(m_traceItem, index);
    RETURN_IF_FAILED(Service([&](ua::Client& c, ua::TimePoint deadline) {
        return c.read({ua::ReadValueId{NodeIdOf(node, m_connection.NextSession())}}, values, deadline);
    }));
    RETURN_IF_FAILED(CheckValue(node, values[0]));
    const ua::Variant& v = values[0].value;
    std::vector<uint8_t> bytes(node.size, 0);
    const uint32_t element = ElementSize(*node.dataType);
    const size_t count = std::min<size_t>(v.values.size(), node.count);
    for (size_t i = 0; i < count; ++i) ElementBytes(*node.dataType, v.values[i], bytes.data() + i * element);
    std::memcpy(out, bytes.data(), length);
    return S_OK;
}

HRESULT OpcUaPort::WriteNode(int index, uint32_t length, const uint8_t* data)
{
    Node& node = m_nodes[static_cast<size_t>(index)];
    if (!node.dataType) return wire::kHrOpcUaTypeMismatch;
    const uint32_t element = ElementSize(*node.dataType);
    const bool text = node.dataType->kind == symbol::TypeKind::String;
    // A number whole; a string up to its zero byte; an array whole.
    if (node.array ? length != node.size : (!text && length != element) || length == 0)
        return wire::kHrOutOfRange;
    ua::WriteValue w;
    w.value.has_value = true;
    w.value.value.type = node.type;
    w.value.value.is_array = node.array;
    for (uint32_t i = 0; i < node.count; ++i)
        w.value.value.values.push_back(ElementOf(*node.dataType, data + i * element, node.array ? element : length));
    std::vector<uint32_t> results;
    TraceTargets targets(*this);
    targets.Add(m_traceItem, index);
    RETURN_IF_FAILED(Service([&](ua::Client& c, ua::TimePoint deadline) {
        w.node = NodeIdOf(node, m_connection.NextSession());
        return c.write({w}, results, deadline);
    }));
    return CheckWritten(node, results[0]);
}

// ---- the batch --------------------------------------------------------------------

int OpcUaPort::ValueNodeOf(const DeviceRequest& r) const
{
    if (r.nIndexGroup != symbol::kIndexGroupSymbolValue) return -1;
    const int index = m_handles.index_of(r.nIndexOffset);
    if (index < 0) return -1;
    const Node& node = m_nodes[static_cast<size_t>(index)];
    if (!node.dataType) return -1;
    if (r.nKind == DeviceRequestRead) return r.nReadLength != 0 && r.nReadLength <= node.size ? index : -1;
    if (r.nKind != DeviceRequestWrite) return -1;
    const bool text = node.dataType->kind == symbol::TypeKind::String;
    const bool whole = node.array ? r.nWriteLength == node.size
                                  : r.nWriteLength != 0 && (text ? r.nWriteLength <= node.size
                                                                 : r.nWriteLength == node.size);
    return whole ? index : -1;
}

HRESULT OpcUaPort::TransferAlone(DeviceRequest& r)
{
    const uint64_t failures = m_nFailedExchanges;
    ULONG got = 0;
    HRESULT hr = S_OK;
    switch (r.nKind) {
    case DeviceRequestRead: hr = ReadLocked(r.nIndexGroup, r.nIndexOffset, r.nReadLength, &got, r.pReadData); break;
    case DeviceRequestWrite: hr = WriteLocked(r.nIndexGroup, r.nIndexOffset, r.nWriteLength, r.pWriteData); break;
    default:
        hr = ReadWriteLocked(r.nIndexGroup, r.nIndexOffset, r.nReadLength, &got, r.pReadData, r.nWriteLength,
                             r.pWriteData);
        break;
    }
    if (m_nFailedExchanges != failures) return hr;
    r.hr = hr;
    r.nRead = SUCCEEDED(hr) ? got : 0;
    return S_OK;
}

HRESULT OpcUaPort::ReadRun(DeviceRequest* pRequests, const std::vector<size_t>& run)
{
    const size_t most = m_maxNodesPerRead ? m_maxNodesPerRead : run.size();
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at < run.size(); at += most) {
        const size_t end = std::min(run.size(), at + most);
        std::vector<ua::ReadValueId> ids;
        TraceTargets targets(*this);
        m_traceItem = run[at];
        for (size_t i = at; i < end; ++i) targets.Add(run[i], ValueNodeOf(pRequests[run[i]]));
        std::vector<ua::DataValue> values;
        const uint64_t failures = m_nFailedExchanges;
        const HRESULT hr = Service([&](ua::Client& c, ua::TimePoint deadline) {
            const uint32_t session = m_connection.NextSession();
            for (size_t i = at; i < end; ++i) {
                const Node& node = m_nodes[static_cast<size_t>(ValueNodeOf(pRequests[run[i]]))];
                ids.push_back(ua::ReadValueId{NodeIdOf(node, session)});
            }
            return c.read(ids, values, deadline);
        });
        if (m_nFailedExchanges != failures) return hr;
        for (size_t i = at; i < end; ++i) {
            DeviceRequest& r = pRequests[run[i]];
            r.nRead = 0;
            if (FAILED(hr)) {
                r.hr = hr;
                continue;
            }
            Node& node = m_nodes[static_cast<size_t>(ValueNodeOf(r))];
            const ua::DataValue& v = values[i - at];
            r.hr = CheckValue(node, v);
            if (FAILED(r.hr)) continue;
            bytes.assign(node.size, 0);
            const uint32_t element = ElementSize(*node.dataType);
            const size_t count = std::min<size_t>(v.value.values.size(), node.count);
            for (size_t k = 0; k < count; ++k)
                ElementBytes(*node.dataType, v.value.values[k], bytes.data() + k * element);
            std::memcpy(r.pReadData, bytes.data(), r.nReadLength);
            r.nRead = r.nReadLength;
        }
    }
    return S_OK;
}

HRESULT OpcUaPort::WriteRun(DeviceRequest* pRequests, const std::vector<size_t>& run)
{
    const size_t most = m_maxNodesPerWrite ? m_maxNodesPerWrite : run.size();
    for (size_t at = 0; at < run.size(); at += most) {
        const size_t end = std::min(run.size(), at + most);
        std::vector<ua::WriteValue> writes;
        TraceTargets targets(*this);
        m_traceItem = run[at];
        for (size_t i = at; i < end; ++i) {
            const DeviceRequest& r = pRequests[run[i]];
            targets.Add(run[i], ValueNodeOf(r));
            const Node& node = m_nodes[static_cast<size_t>(ValueNodeOf(r))];
            const uint32_t element = ElementSize(*node.dataType);
            ua::WriteValue w;
            w.value.has_value = true;
            w.value.value.type = node.type;
            w.value.value.is_array = node.array;
            for (uint32_t k = 0; k < node.count; ++k)
                w.value.value.values.push_back(
                    ElementOf(*node.dataType, r.pWriteData + k * element, node.array ? element : r.nWriteLength));
            writes.push_back(std::move(w));
        }
        std::vector<uint32_t> results;
        const uint64_t failures = m_nFailedExchanges;
        const HRESULT hr = Service([&](ua::Client& c, ua::TimePoint deadline) {
            const uint32_t session = m_connection.NextSession();
            for (size_t i = at; i < end; ++i)
                writes[i - at].node = NodeIdOf(m_nodes[static_cast<size_t>(ValueNodeOf(pRequests[run[i]]))], session);
            return c.write(writes, results, deadline);
        });
        if (m_nFailedExchanges != failures) return hr;
        for (size_t i = at; i < end; ++i) {
            DeviceRequest& r = pRequests[run[i]];
            r.nRead = 0;
            r.hr = FAILED(hr) ? hr : CheckWritten(m_nodes[static_cast<size_t>(ValueNodeOf(r))], results[i - at]);
        }
    }
    return S_OK;
}

STDMETHODIMP OpcUaPort::Transfer(ULONG nCount, DeviceRequest* pRequests)
{
    return RunTransfer(nCount, pRequests, CheckRequestShape, [&](size_t n) -> HRESULT {
        Lock lock(m_lock);
        // The names that failed in this Transfer, forgotten when it ends.
        std::map<std::string, HRESULT> failedNames;
        struct Forget {
            std::map<std::string, HRESULT>*& names;
            size_t& traceItem;
            ~Forget()
            {
                names = nullptr;
                traceItem = TraceSink::kWhole;
            }
        } forget{m_failedNames, m_traceItem};
        m_failedNames = &failedNames;
        return TransferLocked(pRequests, n);
    });
}

HRESULT OpcUaPort::TransferLocked(DeviceRequest* pRequests, size_t n)
{
    std::vector<size_t> run;
    for (size_t at = 0; at < n;) {
        // A run of value reads by handle is one Read call, a run of value
        // writes one Write call; anything else goes alone, in its place.
        const ULONG kind = pRequests[at].nKind;
        run.clear();
        while (at < n && pRequests[at].nKind == kind && ValueNodeOf(pRequests[at]) >= 0) run.push_back(at++);
        if (!run.empty()) {
            RETURN_IF_FAILED(kind == DeviceRequestRead ? ReadRun(pRequests, run) : WriteRun(pRequests, run));
            continue;
        }
        m_traceItem = at;
        RETURN_IF_FAILED(TransferAlone(pRequests[at++]));
    }
    return S_OK;
}

}  // namespace dz::router
