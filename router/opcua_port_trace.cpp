// The OPC UA port's part in the request trace (see opcua_port.h): what its
// client sends, told to the trace sink of the calling thread.
#include "router/opcua_port.h"

#include "router/trace_sink.h"

namespace dz::router {

namespace ua = opcua;

bool OpcUaPort::observing() const noexcept { return TraceSink::Current() != nullptr; }

void OpcUaPort::sent(const ua::SentMessage& m) noexcept
{
    TraceSink* sink = TraceSink::Current();
    if (!sink) return;
    try {
        // The call the targets were set for sends their nodes, in order, each
        // by the id NodeIdOf gives in the session it goes out in: each node
        // goes to its request, by its own id. Any other call (a renewal, a
        // new session, the limits read by a reconnection) is told as it was
        // sent, for the request at hand.
        bool targeted = !m_traceTargets.empty() && m_traceTargets.size() == m.nodes.size();
        for (size_t i = 0; targeted && i < m.nodes.size(); ++i) {
            const Node& node = m_nodes[static_cast<size_t>(m_traceTargets[i].node)];
            targeted = m.nodes[i].node == ua::to_text(NodeIdOf(node, m_connection.Session()));
        }
        if (!targeted) {
            wire::TraceCall c{m.service, m.request_handle, {}};
            for (const ua::SentNode& n : m.nodes) c.nodes.push_back({n.node, n.attribute, n.path, n.range});
            sink->Add(m_traceItem, std::move(c));
            return;
        }
        for (size_t i = 0; i < m.nodes.size(); ++i) {
            const TraceTarget& t = m_traceTargets[i];
            wire::TraceCall c{m.service, m.request_handle, {}};
            c.nodes.push_back(
                {ua::to_text(m_nodes[static_cast<size_t>(t.node)].id), m.nodes[i].attribute, {}, m.nodes[i].range});
            sink->Add(t.item, std::move(c));
        }
    } catch (...) {
        // No memory for the note: the line goes without it.
    }
}

}  // namespace dz::router
