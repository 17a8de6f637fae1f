// The Modbus TCP client over one connection (see modbus_connection.h).
#include "router/modbus_connection.h"

#include <new>

#include "com/com.h"
#include "common/status.h"

namespace dz::router {

HRESULT ModbusConnection::Open(const Endpoint& endpoint, DWORD connectTimeoutMs) noexcept
{
    // Also drops what m_watch held about the previous connection. m_nextId is not reset, so
    // transaction ids run on across connections.
    Close();
    return m_stream.Open(endpoint, connectTimeoutMs);
}

bool ModbusConnection::IsReadyForRequest() noexcept
{
    if (!IsOpen()) return false;
    if (m_watch.AllowsRequest(m_stream)) return true;
    Close();
    return false;
}

HRESULT ModbusConnection::Exchange(uint8_t unit, const modbus::Request& request, const Deadline& deadline,
                                   modbus::Reply* reply) noexcept
{
    const uint16_t id = m_nextId++;
    HRESULT hr = S_OK;
    try {
        const std::vector<uint8_t> frame = modbus::encode_request(id, unit, request);
        // An empty frame means the request could not be encoded. Nothing is sent then, yet the
        // connection is still closed below.
        hr = frame.empty() ? E_INVALIDARG : m_stream.SendAll(frame.data(), frame.size(), deadline);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    size_t have = 0;
    size_t need = modbus::kMbapSize;
    bool haveHeader = false;
    // Two passes at most: the first collects the header, which sets the size of the whole frame,
    // and the second collects the rest.
    while (SUCCEEDED(hr)) {
        while (SUCCEEDED(hr) && have < need) {
            size_t got = 0;
            // Asks for all the free space in the buffer, so `have` may end up beyond `need`.
            hr = m_stream.ReceiveSome(m_frame + have, sizeof(m_frame) - have, deadline, &got);
            have += got;
        }
        if (FAILED(hr) || haveHeader) break;
        modbus::Mbap header;
        if (modbus::decode_mbap(m_frame, have, header) != modbus::DecodeStatus::Ok) {
            hr = wire::kHrBadReply;
            break;
        }
        haveHeader = true;
        need = modbus::frame_size(header);
    }
    if (SUCCEEDED(hr)) {
        // Decodes just the `need` bytes of this frame. Surplus bytes do not fail this exchange;
        // m_watch is told of them instead.
        if (modbus::decode_reply(m_frame, need, *reply) != modbus::DecodeStatus::Ok ||
            modbus::check_reply(*reply, id, unit, request) != modbus::DecodeStatus::Ok)
            hr = wire::kHrBadReply;
        else
            m_watch.Replied(m_stream, have > need);
    }
    if (FAILED(hr)) Close();
    return hr;
}

}  // namespace dz::router
