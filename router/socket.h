// The socket layer: TCP connections to the controller with a bound on
// every step. Sockets are non-blocking; each send and receive first waits
// in select() for at most the time left to the request, so that no call
// ever blocks past its deadline.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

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
class UniqueSocket {
public:
    UniqueSocket() noexcept = default;
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;
    UniqueSocket(UniqueSocket&& o) noexcept : m_s(o.m_s) { o.m_s = INVALID_SOCKET; }
    UniqueSocket& operator=(UniqueSocket&& o) noexcept
    {
        if (this != &o) { Reset(); m_s = o.m_s; o.m_s = INVALID_SOCKET; }
        return *this;
    }
    ~UniqueSocket() { Reset(); }
    SOCKET Get() const noexcept { return m_s; }
    bool IsOpen() const noexcept { return m_s != INVALID_SOCKET; }
    void Reset(SOCKET s = INVALID_SOCKET) noexcept
    {
        if (m_s != INVALID_SOCKET) closesocket(m_s);
        m_s = s;
    }

private:
    SOCKET m_s = INVALID_SOCKET;
};

// Resolves the endpoint (IPv4 literal or host name) and connects within
// connectTimeoutMs, with TCP_NODELAY set. Any failure (no such host, refused,
// no answer in time) gives the controller-unreachable HRESULT.
HRESULT OpenTcp(const Endpoint& endpoint, DWORD connectTimeoutMs, UniqueSocket* out) noexcept;

// Sends all bytes before the deadline: the time-out HRESULT when it passes,
// the connection-lost HRESULT when the connection breaks.
HRESULT SendAll(SOCKET s, const uint8_t* data, size_t size, const Deadline& deadline) noexcept;

// Receives at least one and at most capacity bytes before the deadline;
// *received is the count. Fails like SendAll; a closed connection counts
// as lost.
HRESULT ReceiveSome(SOCKET s, uint8_t* buffer, size_t capacity, const Deadline& deadline,
                    size_t* received) noexcept;

// What a connection that is idle between requests shows without waiting.
enum class IdleState {
    Quiet,     // open, nothing to read: ready for a request
    Closed,    // the peer closed or reset it
    Unasked,   // bytes arrived that no request asked for
};
IdleState ProbeIdle(SOCKET s) noexcept;

}  // namespace dz::router
