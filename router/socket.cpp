// The socket layer (see socket.h).
#include "socket.h"

#include <ws2tcpip.h>

#include <string>

#include "status.h"

namespace dz::router {
namespace {

timeval ToTimeval(DWORD milliseconds)
{
    timeval tv;
    tv.tv_sec = static_cast<long>(milliseconds / 1000);
    tv.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
    return tv;
}

// Waits until s is readable (or writable) or the deadline passes.
// Returns 1 when ready, 0 on time-out, -1 on a socket failure.
int WaitReady(SOCKET s, bool forWrite, DWORD milliseconds)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = ToTimeval(milliseconds);
    const int n = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv);
    return n < 0 ? -1 : n;
}

bool Resolve(const Endpoint& endpoint, sockaddr_in* out)
{
    std::string host;
    const int n = WideCharToMultiByte(CP_ACP, 0, endpoint.host.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    host.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_ACP, 0, endpoint.host.c_str(), -1, &host[0], n, nullptr, nullptr);
    host.resize(static_cast<size_t>(n - 1));

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    bool found = false;
    for (addrinfo* p = list; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            *out = *reinterpret_cast<const sockaddr_in*>(p->ai_addr);
            found = true;
            break;
        }
    }
    freeaddrinfo(list);
    out->sin_port = htons(endpoint.tcpPort);
    return found;
}

}  // namespace

HRESULT OpenTcp(const Endpoint& endpoint, DWORD connectTimeoutMs, UniqueSocket* out) noexcept
{
    out->Reset();
    sockaddr_in address{};
    try {
        if (!Resolve(endpoint, &address)) return wire::kHrUnreachable;
    } catch (...) {
        return E_OUTOFMEMORY;
    }

    UniqueSocket s;
    s.Reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s.IsOpen()) return wire::kHrUnreachable;
    u_long nonBlocking = 1;
    if (ioctlsocket(s.Get(), FIONBIO, &nonBlocking) != 0) return wire::kHrUnreachable;
    BOOL noDelay = TRUE;
    setsockopt(s.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));

    if (connect(s.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return wire::kHrUnreachable;
        // A refused connection shows in the exception set, a made one in the
        // write set; SO_ERROR tells which it was in either case.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s.Get(), &writable);
        FD_SET(s.Get(), &failed);
        timeval tv = ToTimeval(connectTimeoutMs);
        if (select(0, nullptr, &writable, &failed, &tv) <= 0) return wire::kHrUnreachable;
        int error = 0;
        int length = sizeof(error);
        if (getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
            error != 0 || FD_ISSET(s.Get(), &failed))
            return wire::kHrUnreachable;
    }
    *out = std::move(s);
    return S_OK;
}

HRESULT SendAll(SOCKET s, const uint8_t* data, size_t size, const Deadline& deadline) noexcept
{
    size_t sent = 0;
    while (sent < size) {
        const size_t chunk = size - sent < 0x100000 ? size - sent : 0x100000;
        const int n = send(s, reinterpret_cast<const char*>(data + sent), static_cast<int>(chunk), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return wire::kHrConnectionLost;
        const DWORD left = deadline.RemainingMs();
        if (left == 0) return wire::kHrTimeout;
        const int ready = WaitReady(s, true, left);
        if (ready < 0) return wire::kHrConnectionLost;
        if (ready == 0) return wire::kHrTimeout;
    }
    return S_OK;
}

HRESULT ReceiveSome(SOCKET s, uint8_t* buffer, size_t capacity, const Deadline& deadline,
                    size_t* received) noexcept
{
    *received = 0;
    const int want = capacity < 0x100000 ? static_cast<int>(capacity) : 0x100000;
    for (;;) {
        // Wait first: a reply is rarely there already, and under Wine every
        // socket call costs a round trip to the server.
        const DWORD left = deadline.RemainingMs();
        if (left == 0) return wire::kHrTimeout;
        const int ready = WaitReady(s, false, left);
        if (ready < 0) return wire::kHrConnectionLost;
        if (ready == 0) return wire::kHrTimeout;
        const int n = recv(s, reinterpret_cast<char*>(buffer), want, 0);
        if (n > 0) {
            *received = static_cast<size_t>(n);
            return S_OK;
        }
        if (n == 0) return wire::kHrConnectionLost;
        if (WSAGetLastError() != WSAEWOULDBLOCK) return wire::kHrConnectionLost;
    }
}

IdleState ProbeIdle(SOCKET s) noexcept
{
    char byte = 0;
    const int n = recv(s, &byte, 1, MSG_PEEK);
    if (n > 0) return IdleState::Unasked;
    if (n == 0) return IdleState::Closed;
    return WSAGetLastError() == WSAEWOULDBLOCK ? IdleState::Quiet : IdleState::Closed;
}

}  // namespace dz::router
