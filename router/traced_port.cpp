// The traced port (see traced_port.h).
#include "router/traced_port.h"

#include "module/module_state.h"

namespace dz::router {

// Forwards a port's calls to the port it wraps and appends trace lines about them to the file in
// the trace context. Most single calls run through Traced, which opens a sink on the thread, times
// the call and hands the result to Line; Transfer does the same itself, because it splits one call
// into a line per request. The wrapped call comes first and its HRESULT is returned unchanged,
// whatever becomes of the line.
TracedPort::TracedPort(const ComPtr<DevicePort>& inner, const ComPtr<DevicePortBatch>& batch,
                       const TraceContext& trace)
    : m_inner(inner), m_batch(batch), m_trace(trace)
{
}

TracedPort::~TracedPort() = default;

HRESULT TracedPort::Create(const ComPtr<DevicePort>& inner, const TraceContext& trace, DevicePort** ppPort) noexcept
{
    *ppPort = nullptr;
    return com_boundary([&]() -> HRESULT {
        ComPtr<DevicePortBatch> batch;
        // A port without batch support is no error: m_batch stays null, and QueryInterface takes
        // that as its sign to refuse the batch interface.
        if (FAILED(inner.As(&batch))) batch.Reset();
        *ppPort = new TracedPort(inner, batch, trace);
        return S_OK;
    });
}

// DevicePortBatch only when the port it wraps has one.
STDMETHODIMP TracedPort::QueryInterface(REFIID riid, void** ppv)
{
    // Transfer uses m_batch without a check, so this refusal is what keeps callers from reaching
    // it on a port without batches.
    if (ppv && !m_batch && IsEqualIID(riid, IID_DevicePortBatch)) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, ppv);
}

void TracedPort::Line(const char* operation, bool hasAddress, ULONG group, ULONG offset, ULONG writeLength,
                      ULONG readLength, HRESULT hr, uint64_t microseconds, const Bytes& bytes,
                      std::vector<wire::TraceCall>* calls) const noexcept
{
    try {
        wire::TraceRecord r;
        r.peer = m_trace.netId;
        r.targetPort = m_trace.targetPort;
        r.route = m_trace.route;
        r.operation = operation;
        r.hasAddress = hasAddress;
        r.group = group;
        r.offset = offset;
        r.writeLength = writeLength;
        r.readLength = readLength;
        r.hresult = hr;
        r.microseconds = microseconds;
        wire::trace_symbol_request(r, bytes.sent, bytes.sentLength);
        // The count comes from the wrapped port, so it is capped at the caller's buffer: with
        // readLength 4 and a count of 10, 4 bytes are looked at. After a failure, or without a
        // count pointer, the reply is not read.
        if (SUCCEEDED(hr) && bytes.replyLength)
            wire::trace_symbol_reply(r, bytes.reply, *bytes.replyLength < readLength ? *bytes.replyLength : readLength);
        // The swap empties the caller's list, so calls handed over once cannot turn up again on a
        // later line.
        if (calls) r.calls.swap(*calls);
        m_trace.file->Write(r);
    } catch (...) {
        // No memory for the line: it is lost, the request is not.
    }
}

template <class Call>
HRESULT TracedPort::Traced(const char* operation, bool hasAddress, ULONG group, ULONG offset, ULONG writeLength,
                           ULONG readLength, const Bytes& bytes, Call&& call) const noexcept
{
    // With no items, a call added under any index lands in Whole().
    TraceSink sink(0);
    const int64_t start = TraceClock();
    HRESULT hr;
    {
        TraceSinkScope scope(sink);
        hr = call();
    }
    // The time is taken before Line's body runs, so formatting and writing the line are not
    // counted in it.
    Line(operation, hasAddress, group, offset, writeLength, readLength, hr, TraceMicroseconds(start), bytes,
         &sink.Whole());
    return hr;
}

STDMETHODIMP TracedPort::Write(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, const BYTE* pData)
{
    return Traced("Write", true, nIndexGroup, nIndexOffset, nLength, 0, Bytes{pData, nLength},
                  [&] { return m_inner->Write(nIndexGroup, nIndexOffset, nLength, pData); });
}

STDMETHODIMP TracedPort::Read(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, ULONG* pnRead, BYTE* pData)
{
    return Traced("Read", true, nIndexGroup, nIndexOffset, 0, nLength, Bytes{},
                  [&] { return m_inner->Read(nIndexGroup, nIndexOffset, nLength, pnRead, pData); });
}

STDMETHODIMP TracedPort::ReadWrite(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nReadLength, ULONG* pnRead,
                                   BYTE* pReadData, ULONG nWriteLength, const BYTE* pWriteData)
{
    // Holds the pointer pnRead, not its value: the count is known only after the call, when Line
    // reads it.
    const Bytes bytes{pWriteData, nWriteLength, pReadData, pnRead};
    return Traced("ReadWrite", true, nIndexGroup, nIndexOffset, nWriteLength, nReadLength, bytes, [&] {
        return m_inner->ReadWrite(nIndexGroup, nIndexOffset, nReadLength, pnRead, pReadData, nWriteLength,
                                  pWriteData);
    });
}

STDMETHODIMP TracedPort::WriteControl(ULONG nRunState, ULONG nDeviceState, ULONG nLength, const BYTE* pData)
{
    // The line carries no address and neither of the two states, only the length of the data.
    return Traced("WriteControl", false, 0, 0, nLength, 0, Bytes{},
                  [&] { return m_inner->WriteControl(nRunState, nDeviceState, nLength, pData); });
}

STDMETHODIMP TracedPort::ReadState(ULONG* pnRunState, ULONG* pnDeviceState)
{
    return Traced("ReadState", false, 0, 0, 0, 8, Bytes{}, [&] { return m_inner->ReadState(pnRunState, pnDeviceState); });
}

// Not requests to the device: not traced.
STDMETHODIMP TracedPort::SetTimeout(ULONG nMilliseconds) { return m_inner->SetTimeout(nMilliseconds); }
STDMETHODIMP TracedPort::GetTimeout(ULONG* pnMilliseconds) { return m_inner->GetTimeout(pnMilliseconds); }
STDMETHODIMP TracedPort::Reset() { return m_inner->Reset(); }

// One line per request of the transfer, each with its own result, the
// calls the port told of for it and the microseconds of the whole transfer;
// the calls of the transfer as a whole go on its first line.
STDMETHODIMP TracedPort::Transfer(ULONG nCount, DeviceRequest* pRequests)
{
    TraceSink sink(pRequests ? nCount : 0);
    const int64_t start = TraceClock();
    HRESULT hr;
    {
        TraceSinkScope scope(sink);
        hr = m_batch->Transfer(nCount, pRequests);
    }
    const uint64_t us = TraceMicroseconds(start);
    // Without an array there are no requests to list, so a single line carries the overall result.
    if (!pRequests) {
        Line("Transfer", false, 0, 0, 0, 0, hr, us, Bytes{}, &sink.Whole());
        return hr;
    }
    try {
        std::vector<wire::TraceCall>& first = sink.Item(0);
        // Item(0) is Whole() itself when the sink has no items; joining would then insert a list
        // into itself.
        if (&first != &sink.Whole()) {
            std::vector<wire::TraceCall>& whole = sink.Whole();
            whole.insert(whole.end(), std::make_move_iterator(first.begin()), std::make_move_iterator(first.end()));
            // With whole {A} and first {B}, the insert makes whole {A, B} and the swap gives that
            // to the first request.
            first.swap(whole);
        }
    } catch (...) {
        // No memory to join them: the first line shows its own calls only.
    }
    for (ULONG i = 0; i < nCount; ++i) {
        const DeviceRequest& q = pRequests[i];
        const char* op = q.nKind == DeviceRequestRead        ? "Transfer:Read"
                         : q.nKind == DeviceRequestWrite     ? "Transfer:Write"
                         : q.nKind == DeviceRequestReadWrite ? "Transfer:ReadWrite"
                                                             : "Transfer:?";
        const Bytes bytes{q.pWriteData, q.nWriteLength, q.pReadData, &q.nRead};
        // If the sink got no memory for its items, each Item(i) is Whole(), and the first line
        // that takes the calls leaves none for the rest.
        Line(op, true, q.nIndexGroup, q.nIndexOffset, q.nWriteLength, q.nReadLength, q.hr, us, bytes, &sink.Item(i));
    }
    return hr;
}

}  // namespace dz::router
