// What a port tells the request trace beyond the DevicePort call itself:
// the calls of its own protocol that a request became (an OPC UA port's
// service calls, with their nodes). The traced port opens a sink on its
// thread around each call it passes on; a port that has such calls to tell
// adds them to the sink open on its thread, if there is one. With the trace
// off no sink is open and a port builds nothing: Current() is null.
//
// The sink is the thread's, not the port's, so two threads that share a
// traced port each get the calls of their own requests.
#pragma once

#include <cstddef>
#include <vector>

#include "common/trace.h"

namespace dz::router {

class TraceSink {
public:
    // The calls of the request as a whole.
    static constexpr size_t kWhole = static_cast<size_t>(-1);

    // items: the requests of a Transfer, each with calls of its own; 0 for
    // any other call.
    // (Without the memory for them, a Transfer's calls all go to the whole.)
    explicit TraceSink(size_t items) noexcept;
    TraceSink(const TraceSink&) = delete;
    TraceSink& operator=(const TraceSink&) = delete;

    // The sink open on this thread, or null.
    static TraceSink* Current() noexcept;

    // Adds a call to a request of the Transfer (kWhole, or an index past the
    // last: to the request as a whole).
    void Add(size_t item, wire::TraceCall call);

    // The calls of a request of the Transfer, and of the request as a whole.
    std::vector<wire::TraceCall>& Item(size_t item) { return item < m_items.size() ? m_items[item] : m_whole; }
    std::vector<wire::TraceCall>& Whole() { return m_whole; }

private:
    std::vector<wire::TraceCall> m_whole;
    std::vector<std::vector<wire::TraceCall>> m_items;
};

// Opens a sink on this thread for the scope's time; the one open before it
// is open again after.
class TraceSinkScope {
public:
    explicit TraceSinkScope(TraceSink& sink) noexcept;
    ~TraceSinkScope();
    TraceSinkScope(const TraceSinkScope&) = delete;
    TraceSinkScope& operator=(const TraceSinkScope&) = delete;

private:
    TraceSink* m_previous;
};

}  // namespace dz::router
