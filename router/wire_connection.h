// One TCP connection to a controller, speaking the wire protocol: the Hello
// that opens it and one request at a time after that.
//
// The rule that keeps replies and requests paired: anything unexpected on
// the connection (a time-out, a broken stream, a reply that is malformed or
// answers another request, bytes that nobody asked for) closes it. A late
// reply therefore dies with its connection and can never be taken for the
// answer to a later request.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "router/routes.h"
#include "router/socket.h"
#include "common/wire_codec.h"

namespace dz::router {

// What a connection keeps between two requests to decide whether the next
// one may go out on it, by the rule that both kinds of connection follow:
// not when bytes came with the last reply that no request asked for, nor
// when the connection shows, while idle, that the peer closed or reset it
// or sent bytes. After each sound reply the stream is handed to the idle
// watcher (TcpStream::WatchIdle), which looks at it while it is idle, so
// the look before a request reads what the watcher found and makes no
// socket call, however soon or late the request follows the last one.
class ReplyWatch {
public:
    // A whole reply came; `unasked` when more bytes came with it than it took.
    void Replied(TcpStream& stream, bool unasked) noexcept
    {
        m_unasked = unasked;
        if (!unasked) stream.WatchIdle();
    }
    void Forget() noexcept { m_unasked = false; }
    bool AllowsRequest(TcpStream& stream) const noexcept { return !m_unasked && stream.IsQuiet(); }

private:
    bool m_unasked = false;  // bytes came after the last reply
};

// A reply as Exchange hands it out: the result code and a view of the
// payload, valid until the connection's next call.
struct ReplyView {
    uint32_t result = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

// What a request expects back, for check_reply.
struct Expectation {
    wire::Command command;
    uint32_t readLength = 0;  // Read: exact size; ReadWrite: most bytes
};

class Connection {
public:
    bool IsOpen() const noexcept { return m_stream.IsOpen(); }
    void Close() noexcept
    {
        m_stream.Close();
        m_watch.Forget();
    }

    // Connects (TCP within connectTimeoutMs) and exchanges Hello within
    // timeoutMs. Fails with the unreachable HRESULT when no connection can be
    // made, the version HRESULT when the controller speaks another version,
    // and like Exchange otherwise; a failed Open leaves the connection closed.
    HRESULT Open(const Endpoint& endpoint, uint32_t targetPort, DWORD connectTimeoutMs,
                 DWORD timeoutMs) noexcept;

    // Looks at an open connection between two requests, without waiting:
    // true when it can take a request, false (and closed) when the peer has
    // gone or sent bytes that no request asked for, whether with the last
    // reply or since (see ReplyWatch).
    bool IsReadyForRequest() noexcept;

    // The id the next request frame must carry.
    uint32_t NextRequestId() noexcept { return m_nextId; }

    // Sends one encoded request frame (carrying NextRequestId()) and waits
    // for its reply before the deadline. S_OK means a sound reply came, with
    // any result code, in *reply. Every failure closes the connection:
    // time-out, connection lost, or a bad reply.
    HRESULT Exchange(const std::vector<uint8_t>& frame, const Expectation& expected, const Deadline& deadline,
                     ReplyView* reply) noexcept;

private:
    HRESULT ReceiveFrame(const Deadline& deadline) noexcept;

    TcpStream m_stream;
    uint32_t m_nextId = 1;
    std::vector<uint8_t> m_frame;  // receive buffer: the last frame at its start
    size_t m_frameLength = 0;      // the last frame's length
    ReplyWatch m_watch;
};

}  // namespace dz::router
