// The socket layer's two sides, Winsock and POSIX (see socket_compat.h).
#include "controller/socket_compat.h"

#include <cerrno>

#include "controller/server.h"

namespace dz::controller {

#ifdef _WIN32
int poll_sockets(poll_entry* entries, size_t n, int ms) { return WSAPoll(entries, static_cast<ULONG>(n), ms); }
void set_blocking(socket_t s, bool blocking)
{
    // FIONBIO takes the opposite sense: nonzero turns non-blocking mode on, so blocking=true
    // passes 0.
    u_long nonblocking = blocking ? 0 : 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
}
void close_socket(socket_t s) { closesocket(s); }
#else
int poll_sockets(poll_entry* entries, size_t n, int ms) { return ::poll(entries, static_cast<nfds_t>(n), ms); }
void set_blocking(socket_t s, bool blocking)
{
    const int flags = fcntl(s, F_GETFL, 0);
    // Changes O_NONBLOCK alone; F_SETFL replaces the whole set of status flags, so the others are
    // carried over from F_GETFL.
    fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}
void close_socket(socket_t s) { ::close(s); }
#endif

// Ask straight after the failed call, since a later call may overwrite the thread's error code.
bool timed_out() noexcept
{
#ifdef _WIN32
    return WSAGetLastError() == WSAETIMEDOUT;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

void set_timeout(socket_t s, int option, uint32_t ms)
{
#ifdef _WIN32
    const DWORD t = static_cast<DWORD>(ms);
#else
    // tv_usec must stay below one million, hence the split: 1500 ms becomes 1 s and 500000 us.
    timeval t{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
#endif
    // Winsock declares this parameter as const char*, and POSIX's const void* accepts that too, so
    // one cast serves both.
    setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&t), sizeof t);
}

size_t bytes_waiting(socket_t s)
{
#ifdef _WIN32
    u_long n = 0;
    return ioctlsocket(s, FIONREAD, &n) == 0 ? n : 0;
#else
    int n = 0;
    // The count is signed here, so it is checked to be positive before widening to size_t.
    return ioctl(s, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
#endif
}

void set_recv_timeout(socket_t s, int ms)
{
    set_timeout(s, SO_RCVTIMEO, static_cast<uint32_t>(ms));
}

std::string peer_text(socket_t s)
{
    sockaddr_in a{};
    address_length_t len = sizeof a;
    char text[INET_ADDRSTRLEN] = "?";
    if (getpeername(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        !inet_ntop(AF_INET, &a.sin_addr, text, sizeof text))
        return "-";
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

bool start_sockets()
{
#ifdef _WIN32
    WSADATA data;
    // Winsock needs this to succeed before any other socket call; it returns the error code
    // itself, 0 meaning success.
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
#else
    return true;
#endif
}

}  // namespace dz::controller
