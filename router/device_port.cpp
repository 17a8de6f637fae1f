// DevicePort.
//
// When a request may go out again: a connection found closed or broken
// BEFORE anything of a request was sent (looked at once it has been idle
// for a while, see wire_connection.h) is replaced by a new one (with its Hello)
// and the request goes on. Once the first byte of a request has been
// handed to the socket, the request is never sent again: a failure from then
// on fails the request, closes the connection, and leaves reconnecting to
// the next request. So a write that may have reached the controller is never
// repeated.
#include "router/device_port.h"

#include <cstring>
#include <new>
#include <vector>

#include "router/batch.h"
#include "com/com.h"
#include "module/module_state.h"
#include "common/status.h"

namespace dz::router {

Port::Port(const Endpoint& endpoint, ULONG nPort, const Settings& settings)
    : m_endpoint(endpoint), m_nPort(nPort), m_settings(settings)
{
}

Port::~Port()
{
    m_connection.Close();
}

HRESULT Port::Create(const Endpoint& endpoint, ULONG nPort, const Settings& settings, DevicePort** ppPort) noexcept
{
    *ppPort = nullptr;
    return com_boundary([&]() -> HRESULT {
        ComPtr<DevicePort> port;
        port.Attach(new Port(endpoint, nPort, settings));
        Port* p = static_cast<Port*>(port.Get());
        RETURN_IF_FAILED(p->m_connection.Open(p->m_endpoint, p->m_nPort, p->m_settings.connectTimeoutMs,
                                              p->TimeoutMs()));
        *ppPort = port.Detach();
        return S_OK;
    });
}

template <class Encode>
HRESULT Port::Transact(Encode&& encode, const Expectation& expected, CallDeadline& call, ReplyView* reply)
{
    // A call whose time is up starts no further exchange (nothing of this
    // one has been sent: the connection stays as it is).
    if (call.Expired()) return wire::kHrTimeout;
    if (!m_connection.IsReadyForRequest()) {
        // Nothing of this request has left yet, so a new connection is safe.
        RETURN_IF_FAILED(m_connection.Open(m_endpoint, m_nPort, call.Within(m_settings.connectTimeoutMs),
                                           call.Within(TimeoutMs())));
    }
    const std::vector<uint8_t> frame = encode(m_connection.NextRequestId());
    if (frame.empty()) return E_INVALIDARG;
    RETURN_IF_FAILED(m_connection.Exchange(frame, expected, call.Start(), reply));
    return wire::hresult_from_result(reply->result);
}

template <class Encode>
HRESULT Port::SendData(wire::Command command, ULONG nLength, const BYTE* pData, Encode&& encode) noexcept
{
    if (!pData && nLength) return E_POINTER;
    if (nLength > wire::kMaxWriteData) return E_INVALIDARG;
    return com_boundary([&]() -> HRESULT {
        Lock lock(m_lock);
        ReplyView reply;
        CallDeadline call(TimeoutMs());
        return Transact(encode, Expectation{command}, call, &reply);
    });
}

STDMETHODIMP Port::Write(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, const BYTE* pData)
{
    return SendData(wire::Command::Write, nLength, pData, [&](uint32_t id) {
        return wire::encode_write_request(id, m_nPort, nIndexGroup, nIndexOffset, pData, nLength);
    });
}

STDMETHODIMP Port::Read(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, ULONG* pnRead, BYTE* pData)
{
    return ReadInto(wire::Command::Read, nIndexGroup, nIndexOffset, nLength, pnRead, pData, 0, nullptr);
}

STDMETHODIMP Port::ReadWrite(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nReadLength, ULONG* pnRead,
                             BYTE* pReadData, ULONG nWriteLength, const BYTE* pWriteData)
{
    return ReadInto(wire::Command::ReadWrite, nIndexGroup, nIndexOffset, nReadLength, pnRead, pReadData,
                    nWriteLength, pWriteData);
}

HRESULT Port::ReadInto(wire::Command command, ULONG nIndexGroup, ULONG nIndexOffset, ULONG nReadLength,
                       ULONG* pnRead, BYTE* pReadData, ULONG nWriteLength, const BYTE* pWriteData) noexcept
{
    if (!pnRead) return E_POINTER;
    *pnRead = 0;
    if ((!pReadData && nReadLength) || (!pWriteData && nWriteLength)) return E_POINTER;
    if (nReadLength > wire::kMaxReplyData || nWriteLength > wire::kMaxReadWriteData) return E_INVALIDARG;
    return com_boundary([&]() -> HRESULT {
        Lock lock(m_lock);
        ReplyView reply;
        CallDeadline call(TimeoutMs());
        RETURN_IF_FAILED(Transact(
            [&](uint32_t id) {
                return command == wire::Command::Read
                           ? wire::encode_read_request(id, m_nPort, nIndexGroup, nIndexOffset, nReadLength)
                           : wire::encode_read_write_request(id, m_nPort, nIndexGroup, nIndexOffset,
                                                             nReadLength, pWriteData, nWriteLength);
            },
            Expectation{command, nReadLength}, call, &reply));
        // check_reply made sure the reply holds exactly nReadLength bytes
        // (Read) or at most that many (ReadWrite).
        if (reply.length) std::memcpy(pReadData, reply.data, reply.length);
        *pnRead = reply.length;
        return S_OK;
    });
}

STDMETHODIMP Port::WriteControl(ULONG nRunState, ULONG nDeviceState, ULONG nLength, const BYTE* pData)
{
    return SendData(wire::Command::WriteControl, nLength, pData, [&](uint32_t id) {
        return wire::encode_write_control_request(id, m_nPort, nRunState, nDeviceState, pData, nLength);
    });
}

STDMETHODIMP Port::ReadState(ULONG* pnRunState, ULONG* pnDeviceState)
{
    if (!pnRunState || !pnDeviceState) return E_POINTER;
    return com_boundary([&]() -> HRESULT {
        Lock lock(m_lock);
        ReplyView reply;
        CallDeadline call(TimeoutMs());
        RETURN_IF_FAILED(Transact([&](uint32_t id) { return wire::encode_read_state_request(id, m_nPort); },
                                  Expectation{wire::Command::ReadState}, call, &reply));
        *pnRunState = wire::get_u32(reply.data);
        *pnDeviceState = wire::get_u32(reply.data + 4);
        return S_OK;
    });
}

namespace {

// The bytes of requests and of replies that one Batch frame carries at most,
// unless a single request needs more.
constexpr uint64_t kBatchBytes = 1u << 20;

// The wire item of a request (its kind checked by the caller).
wire::BatchItem ItemOf(const DeviceRequest& r) noexcept
{
    wire::BatchItem item;
    item.command = r.nKind == DeviceRequestRead    ? wire::Command::Read
                   : r.nKind == DeviceRequestWrite ? wire::Command::Write
                                                   : wire::Command::ReadWrite;
    item.index_group = r.nIndexGroup;
    item.index_offset = r.nIndexOffset;
    item.read_length = item.command == wire::Command::Write ? 0 : r.nReadLength;
    item.data = item.command == wire::Command::Read ? nullptr : r.pWriteData;
    item.data_length = item.command == wire::Command::Read ? 0 : r.nWriteLength;
    return item;
}

// The checks of a request before anything is sent: its shape, as Read,
// Write and ReadWrite check their arguments, and the limits of an item
// that has a Batch frame and its reply to itself.
HRESULT CheckRequest(const DeviceRequest& r) noexcept
{
    const HRESULT hr = CheckRequestShape(r);
    if (FAILED(hr)) return hr;
    const wire::BatchItem item = ItemOf(r);
    if (wire::batch_frame_size(&item, 1) > wire::kMaxFrameSize ||
        wire::batch_reply_size(&item, 1) > wire::kMaxReplyData)
        return E_INVALIDARG;
    return S_OK;
}

}  // namespace

HRESULT Port::TransferChunk(DeviceRequest* pRequests, size_t first, size_t count, CallDeadline& call)
{
    std::vector<wire::BatchItem> items(count);
    for (size_t i = 0; i < count; ++i) items[i] = ItemOf(pRequests[first + i]);
    std::vector<wire::BatchResult> results(count);
    ReplyView reply;
    RETURN_IF_FAILED(Transact(
        [&](uint32_t id) { return wire::encode_batch_request(id, m_nPort, items.data(), items.size()); },
        Expectation{wire::Command::Batch}, call, &reply));
    if (wire::decode_batch_reply(reply.data, reply.length, items.data(), count, results.data()) !=
        wire::DecodeStatus::Ok) {
        // The stream is in step, but the reply cannot be trusted: like any
        // bad reply, it closes the connection.
        m_connection.Close();
        return wire::kHrBadReply;
    }
    for (size_t i = 0; i < count; ++i) {
        DeviceRequest& r = pRequests[first + i];
        r.hr = wire::hresult_from_result(results[i].result);
        r.nRead = 0;
        if (SUCCEEDED(r.hr) && results[i].length) {
            std::memcpy(r.pReadData, results[i].data, results[i].length);
            r.nRead = results[i].length;
        }
    }
    return S_OK;
}

STDMETHODIMP Port::Transfer(ULONG nCount, DeviceRequest* pRequests)
{
    return RunTransfer(nCount, pRequests, CheckRequest, [&](size_t n) -> HRESULT {
        Lock lock(m_lock);
        // All frames within the one time-out of the call.
        CallDeadline call(TimeoutMs());
        // Requests in order, as many in each frame as its limits allow and
        // no more than kBatchBytes of write bytes and of reply bytes unless
        // one request alone has more: the controller holds a batch's reply
        // whole while it builds it, so a batch never needs much more of its
        // memory than the largest of its requests would alone.
        size_t first = 0;
        while (first < n) {
            size_t end = first;
            uint64_t frame = wire::kHeaderSize + wire::kBatchPayload;
            uint64_t replies = 4;
            while (end < n && end - first < wire::kMaxBatchItems) {
                const wire::BatchItem item = ItemOf(pRequests[end]);
                const uint64_t f = frame + wire::kBatchItemFixed + item.data_length;
                const uint64_t r = replies + wire::kBatchResultFixed + item.read_length;
                if (f > wire::kMaxFrameSize || r > wire::kMaxReplyData) break;
                if (end > first && (f > kBatchBytes || r > kBatchBytes)) break;
                frame = f;
                replies = r;
                ++end;
            }
            const HRESULT hr = TransferChunk(pRequests, first, end - first, call);
            if (FAILED(hr)) {
                FailRequests(pRequests, first, n, hr);
                return hr;
            }
            first = end;
        }
        return S_OK;
    });
}

}  // namespace dz::router
