// The socket layer: TCP connections to the controller with a bound on
// every step. The connection is made non-blocking, with select() bounding
// it; after that the socket blocks, and its send and receive time-outs
// (SO_SNDTIMEO, SO_RCVTIMEO) hold the time left to the request. Under Wine
// every socket call is a round trip to the server, so a request costs one
// send and usually one receive: a select() before each call would add a
// round trip each.
//
// Whether an idle connection is still sound (the peer has neither closed
// nor reset it nor sent bytes that no request asked for) is found out off
// the request path: the process's idle watcher, one thread, looks at every
// idle stream every kIdleLookPeriodMs (a zero-time select) and notes the
// answer in the stream's memory. The look before a request reads that
// note and makes no socket call. A stream is the watcher's only while it is
// idle: a request takes it back at once, and a look under way at that
// moment is dropped.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "com/com.h"
#include "router/routes.h"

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

// The deadline of one call that may take several exchanges (a Transfer of
// several frames, a Modbus request of several transactions): it starts with
// the call's first exchange, so that a connection opened first (within its
// own connection time-out) does not eat into it, and is then shared by all
// of them, so that the call as a whole ends within its time-out.
class CallDeadline {
public:
    explicit CallDeadline(DWORD milliseconds) noexcept : m_ms(milliseconds), m_deadline(milliseconds) {}
    const Deadline& Start() noexcept
    {
        if (!m_started) {
            m_deadline = Deadline(m_ms);
            m_started = true;
        }
        return m_deadline;
    }
    // True once the call has used up its time: no further exchange starts.
    bool Expired() const noexcept { return m_started && m_deadline.RemainingMs() == 0; }
    // The time a connection (re)opened in the middle of the call may take:
    // `ms`, or what is left of the call once it has started.
    DWORD Within(DWORD ms) const noexcept
    {
        if (!m_started) return ms;
        const DWORD left = m_deadline.RemainingMs();
        return left < ms ? left : ms;
    }

private:
    DWORD m_ms;
    bool m_started = false;
    Deadline m_deadline;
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

// How often the idle watcher looks at each idle stream. A peer's close that
// came less than this before a request may go unseen by the look before it:
// such a close cannot be told from a peer that dies during the request,
// which fails that request whatever the look finds.
constexpr DWORD kIdleLookPeriodMs = 10;
// How long a stream counts as sound without a look of its own after its
// last reply or the watcher's last look at it: more than the period, so
// that a watcher that runs a little late on a busy machine still counts.
constexpr DWORD kSoundForMs = 25;

class IdleWatcher;

// A connected socket with the time-outs it last applied and what the idle
// watcher found while it was idle.
class TcpStream {
public:
    TcpStream() noexcept = default;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream() { Close(); }

    bool IsOpen() const noexcept { return m_socket.IsValid(); }
    // Closes the socket, after taking the stream from the idle watcher.
    void Close() noexcept;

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

    // Called when a whole reply has been received and nothing after it: the
    // stream is idle, sound as of now, and the idle watcher's until IsQuiet.
    void WatchIdle() noexcept;

    // Before a request: takes the stream back from the idle watcher and
    // tells whether it can take the request. False when the watcher found
    // that the peer closed or reset it or sent bytes that no request asked
    // for; true when it is known sound within the last kSoundForMs (its last
    // reply or the watcher's last look); otherwise (the watcher has not run:
    // no thread could be made, or it ran late) it looks at the socket itself,
    // with a zero-time select.
    bool IsQuiet() noexcept;

private:
    friend class IdleWatcher;
    // Who may use the socket between two requests.
    enum IdleState : long {
        kInUse,    // the request path's (also before the first reply)
        kIdle,     // idle: the watcher may look at it
        kLooking,  // the watcher is looking at it (a request may still take it)
        kGone,     // the watcher found it closed, reset or with unasked bytes
    };

    // Makes the socket's time-out for one direction match the time left.
    bool Bound(int option, DWORD* applied, DWORD remainingMs) noexcept;
    // The zero-time select: true when nothing is to be read.
    bool SelectQuiet() noexcept;

    UniqueSocket m_socket;
    std::atomic<long> m_idleState{kInUse};
    std::atomic<long long> m_soundAtUs{0};  // when last known sound (a reply or a look)
    bool m_watched = false;                 // in the idle watcher's list
    TcpStream* m_watchPrevious = nullptr;   // the watcher's list, under its lock
    TcpStream* m_watchNext = nullptr;
    DWORD m_sendTimeoutMs = 0;
    DWORD m_receiveTimeoutMs = 0;
};

}  // namespace dz::router
