// The socket layer: TCP connections to the controller with a bound on
// every step. The connection is made non-blocking, with select() bounding
// it; after that the socket blocks, and its send and receive time-outs
// (SO_SNDTIMEO, SO_RCVTIMEO) hold the time left to the request. Under Wine
// every socket call is a round trip to the server, so a request costs one
// send and usually one receive, plus a look at the connection when it has
// been idle (see Connection::IsReadyForRequest): a select() before each
// call would add a round trip each.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "com.h"
#include "routes.h"

namespace dz::router {

// A point in time after which a request has failed.
class Deadline {
public:
    explicit Deadline(DWORD milliseconds) noexcept : m_end(GetTickCount64() + milliseconds) {}
    // Milliseconds left, 0 once the deadline has passed.
    DWORD RemainingMs() const noexcept
    {
        const ULONGLONG now = GetTickCount64();
        return now >= m_end ? 0 : static_cast<DWORD>(m_end - now);
    }

private:
    ULONGLONG m_end;
};

// An open socket, closed on scope exit.
using UniqueSocket = UniqueAny<SOCKET, &closesocket, INVALID_SOCKET>;

// Starts Winsock the first time it is called (thread-safe: concurrent first
// callers share one start) and reports whether that start succeeded. It is
// not started in DllMain, which must not load a library, and never cleaned
// up: WSACleanup must not run inside DllMain, and process exit releases it.
HRESULT EnsureWinsock() noexcept;

// True when the socket's local end is its remote end. A connection to a
// port of this machine on which nothing listens may be given that same port
// as its local port, and TCP then connects the socket to itself: it would
// read back its own Hello. Such a connection reached no controller.
bool IsConnectedToItself(SOCKET s) noexcept;

// A connected socket with the time-outs it last applied.
class TcpStream {
public:
    bool IsOpen() const noexcept { return m_socket.IsValid(); }
    void Close() noexcept { m_socket.Reset(); }

    // Resolves the endpoint (IPv4 literal or host name) and connects within
    // connectTimeoutMs, with TCP_NODELAY set. Any failure (no such host,
    // refused, no answer in time, a socket connected to itself) gives the
    // controller-unreachable HRESULT.
    HRESULT Open(const Endpoint& endpoint, DWORD connectTimeoutMs) noexcept;

    // Takes a socket that connect() has connected, as the last step of
    // Open: one connected to itself is closed with the controller-unreachable
    // HRESULT; any other is made blocking, gets TCP_NODELAY and becomes the
    // stream.
    HRESULT Adopt(UniqueSocket s) noexcept;

    // Sends all bytes before the deadline: the time-out HRESULT when it
    // passes, the connection-lost HRESULT when the connection breaks.
    HRESULT SendAll(const uint8_t* data, size_t size, const Deadline& deadline) noexcept;

    // Receives at least one and at most capacity bytes before the deadline;
    // *received is the count. Fails like SendAll; a connection closed by the
    // peer counts as lost.
    HRESULT ReceiveSome(uint8_t* buffer, size_t capacity, const Deadline& deadline, size_t* received) noexcept;

    // True when the connection, idle between two requests, shows nothing
    // without waiting: the peer has neither closed nor reset it nor sent
    // bytes that no request asked for.
    bool IsQuiet() noexcept;

private:
    // Makes the socket's time-out for one direction match the time left.
    bool Bound(int option, DWORD* applied, DWORD remainingMs) noexcept;

    UniqueSocket m_socket;
    DWORD m_sendTimeoutMs = 0;
    DWORD m_receiveTimeoutMs = 0;
};

}  // namespace dz::router
