// The sink of a port's own calls for the request trace (see trace_sink.h).
#include "router/trace_sink.h"

#include <utility>

namespace dz::router {
namespace {

thread_local TraceSink* t_current = nullptr;

}  // namespace

TraceSink::TraceSink(size_t items) noexcept
{
    try {
        m_items.resize(items);
    } catch (...) {
        m_items.clear();
    }
}

TraceSink* TraceSink::Current() noexcept { return t_current; }

void TraceSink::Add(size_t item, wire::TraceCall call) { Item(item).push_back(std::move(call)); }

TraceSinkScope::TraceSinkScope(TraceSink& sink) noexcept : m_previous(t_current) { t_current = &sink; }

TraceSinkScope::~TraceSinkScope() { t_current = m_previous; }

}  // namespace dz::router
