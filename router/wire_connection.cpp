// The protocol client over one connection (see wire_connection.h).
#include "router/wire_connection.h"

#include <new>

#include "com/com.h"
#include "common/status.h"

namespace dz::router {

HRESULT Connection::Open(const Endpoint& endpoint, uint32_t targetPort, DWORD connectTimeoutMs,
                         DWORD timeoutMs) noexcept
{
    Close();
    HRESULT hr = m_stream.Open(endpoint, connectTimeoutMs);
    if (FAILED(hr)) return hr;

    std::vector<uint8_t> hello;
    try {
        // Exchange takes this same m_nextId as the id the reply must carry, so nothing may advance
        // it between encoding and the exchange. Close leaves the id alone, so numbering runs on
        // across reconnects.
        hello = wire::encode_hello_request(m_nextId, targetPort);
    } catch (const std::bad_alloc&) {
        Close();
        return E_OUTOFMEMORY;
    }
    ReplyView reply;
    // The Hello gets its own deadline, counted from here and not from the start of the TCP
    // connect. Exchange has already closed the connection when it fails, while the refusals below
    // must close it themselves.
    hr = Exchange(hello, Expectation{wire::Command::Hello}, Deadline(timeoutMs), &reply);
    if (FAILED(hr)) return hr;
    if (reply.result != 0) {
        Close();
        return wire::hresult_from_result(reply.result);
    }
    const uint32_t magic = wire::get_u32(reply.data);
    const uint32_t version = wire::get_u32(reply.data + 4);
    if (magic != wire::kMagic) {
        Close();
        return wire::kHrBadReply;
    }
    if (version != wire::kProtocolVersion) {
        Close();
        return wire::kHrVersionMismatch;
    }
    return S_OK;
}

bool Connection::IsReadyForRequest() noexcept
{
    if (!IsOpen()) return false;
    if (m_watch.AllowsRequest(m_stream)) return true;
    Close();
    return false;
}

HRESULT Connection::ReceiveFrame(const Deadline& deadline) noexcept
{
    // Receives into a buffer larger than most frames, so that a header and
    // its payload usually come in one call. Bytes beyond the frame answer
    // nothing that was asked: they mark the connection for closing.
    constexpr size_t kChunk = 64 * 1024;
    try {
        // Above 1 MiB (16 * 64 KiB) the buffer is swapped for an empty one, because shrinking it
        // with resize would keep the memory of one large reply allocated.
        if (m_frame.size() > 16 * kChunk) std::vector<uint8_t>().swap(m_frame);
        if (m_frame.size() < kChunk) m_frame.resize(kChunk);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    size_t have = 0;
    size_t need = wire::kHeaderSize;
    bool haveHeader = false;
    // Runs at most twice: first until the header is in, then until header.length bytes, counted
    // from the frame's start, are in. If the length is 100 and one receive brought 120, the second
    // pass receives nothing.
    for (;;) {
        while (have < need) {
            size_t got = 0;
            RETURN_IF_FAILED(m_stream.ReceiveSome(m_frame.data() + have, m_frame.size() - have, deadline, &got));
            have += got;
        }
        if (haveHeader) break;
        wire::Header header;
        if (wire::decode_header(m_frame.data(), have, header) != wire::DecodeStatus::Ok) return wire::kHrBadReply;
        haveHeader = true;
        need = header.length;
        try {
            if (m_frame.size() < need) m_frame.resize(need);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    m_frameLength = need;
    // With 120 bytes held and 100 needed, the reply is still handed out; the surplus makes the
    // next IsReadyForRequest close the connection.
    m_watch.Replied(m_stream, have > need);
    return S_OK;
}

HRESULT Connection::Exchange(const std::vector<uint8_t>& frame, const Expectation& expected, const Deadline& deadline,
                             ReplyView* out) noexcept
{
    // The id is used up even if sending fails. After 0xFFFFFFFF the counter wraps to 0 and is set
    // to 1, so no request carries id 0.
    const uint32_t requestId = m_nextId++;
    if (m_nextId == 0) m_nextId = 1;

    HRESULT hr = m_stream.SendAll(frame.data(), frame.size(), deadline);
    if (SUCCEEDED(hr)) hr = ReceiveFrame(deadline);
    if (SUCCEEDED(hr)) {
        wire::Reply reply;
        if (wire::decode_reply(m_frame.data(), m_frameLength, reply) != wire::DecodeStatus::Ok ||
            wire::check_reply(reply, requestId, expected.command, expected.readLength) != wire::DecodeStatus::Ok) {
            hr = wire::kHrBadReply;
        } else {
            out->result = reply.header.result;
            out->data = reply.payload;
            out->length = reply.payload_length;
        }
    }
    if (FAILED(hr)) Close();
    return hr;
}

}  // namespace dz::router
