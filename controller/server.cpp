// Sockets for the soft controller. Each connection thread reads a header,
// checks its length before reading the rest, and passes the whole frame to
// handle_frame. Stopping shuts every connection down, which wakes its
// thread out of recv, and joins the threads.
#include "server.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace dz::controller {

namespace {

#ifdef _WIN32
using socket_t = SOCKET;
constexpr socket_t kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
constexpr int kShutWrite = SD_SEND;
constexpr int kShutBoth = SD_BOTH;
void close_socket(socket_t s) { closesocket(s); }
#else
using socket_t = int;
constexpr socket_t kNoSocket = -1;
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
constexpr int kShutBoth = SHUT_RDWR;
void close_socket(socket_t s) { ::close(s); }
#endif

bool recv_all(socket_t s, uint8_t* p, size_t n)
{
    while (n > 0) {
        const int chunk = n > (1u << 20) ? (1 << 20) : static_cast<int>(n);
        const int got = ::recv(s, reinterpret_cast<char*>(p), chunk, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool send_all(socket_t s, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const int chunk = n > (1u << 20) ? (1 << 20) : static_cast<int>(n);
        const int sent = ::send(s, reinterpret_cast<const char*>(p), chunk, kSendFlags);
        if (sent <= 0)
            return false;
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// Reads and discards until the peer closes, the socket is shut down, a
// receive time-out passes, or `limit` bytes were read.
void drain(socket_t s, size_t limit = SIZE_MAX)
{
    char scratch[4096];
    size_t total = 0;
    int got;
    while (total < limit && (got = ::recv(s, scratch, sizeof scratch, 0)) > 0)
        total += static_cast<size_t>(got);
}

void set_recv_timeout(socket_t s, int ms)
{
#ifdef _WIN32
    const DWORD t = static_cast<DWORD>(ms);
#else
    timeval t{ms / 1000, (ms % 1000) * 1000};
#endif
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
}

}  // namespace

bool start_sockets()
{
#ifdef _WIN32
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
#else
    return true;
#endif
}

struct Server::Impl {
    struct Connection {
        socket_t sock = kNoSocket;  // kNoSocket once its thread has closed it
        std::thread thread;
        bool done = false;
    };

    explicit Impl(ControllerState& s) : state(s) {}

    ControllerState& state;
    socket_t listener = kNoSocket;
    uint16_t port = 0;
    std::mutex mutex;  // guards connections and their sockets
    std::list<Connection> connections;

    void serve(Connection* c, const std::atomic<bool>& stop);
    void close_connection(Connection* c, bool graceful);
    size_t reap();  // joins finished threads; returns the live count
};

void Server::Impl::close_connection(Connection* c, bool graceful)
{
    socket_t s;
    {
        std::lock_guard<std::mutex> lock(mutex);
        s = c->sock;
    }
    if (graceful) {
        // Let a last reply reach the peer before the socket goes: stop
        // sending, then read what the peer still sends, for a short while.
        ::shutdown(s, kShutWrite);
        set_recv_timeout(s, 200);
        drain(s, 1u << 20);
    }
    std::lock_guard<std::mutex> lock(mutex);
    close_socket(c->sock);
    c->sock = kNoSocket;
    c->done = true;
}

void Server::Impl::serve(Connection* c, const std::atomic<bool>& stop)
{
    socket_t s;
    {
        std::lock_guard<std::mutex> lock(mutex);
        s = c->sock;
    }
    bool graceful = false;
    try {
        Session session(state);
        std::vector<uint8_t> frame;
        while (!stop) {
            uint8_t head[wire::kHeaderSize];
            if (!recv_all(s, head, sizeof head))
                break;
            wire::Header h;
            if (wire::decode_header(head, sizeof head, h) != wire::DecodeStatus::Ok)
                break;  // a length out of range: the stream cannot be followed
            // The buffer grows with the bytes that actually arrive, so a header
            // that announces 16 MiB costs no memory until they come.
            frame.assign(head, head + sizeof head);
            bool whole = true;
            while (whole && frame.size() < h.length) {
                const size_t have = frame.size();
                const size_t step = std::min<size_t>(h.length - have, 1u << 20);
                frame.resize(have + step);
                whole = recv_all(s, frame.data() + have, step);
            }
            if (!whole)
                break;
            const Response r = handle_frame(state, session, frame.data(), frame.size());
            if (r.freeze) {
                drain(s);
                break;
            }
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(r.delay_ms);
            while (!stop && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!r.reply.empty() && !send_all(s, r.reply.data(), r.reply.size()))
                break;
            if (r.close) {
                graceful = !r.reply.empty();
                break;
            }
        }
    } catch (const std::exception&) {
        // Out of memory for one connection's frame: that connection ends.
    }
    close_connection(c, graceful && !stop);
}

size_t Server::Impl::reap()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->done) {
            it->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
    return connections.size();
}

Server::Server(ControllerState& state) : m_impl(std::make_unique<Impl>(state)) {}

Server::~Server()
{
    if (m_impl->listener != kNoSocket)
        close_socket(m_impl->listener);
}

bool Server::listen(const std::string& address, uint16_t port, std::string& error)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return false;
    }
    socket_t s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) {
        error = "cannot create a socket";
        return false;
    }
    const int one = 1;
#ifdef _WIN32
    // No other socket may bind this port while the controller holds it.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
               sizeof one);
#else
    // Lets a restarted controller take its port again at once.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot bind " + address + ":" + std::to_string(port) +
                " (in use, or not an address of this machine)";
        close_socket(s);
        return false;
    }
    if (::listen(s, 64) != 0) {
        error = "cannot listen";
        close_socket(s);
        return false;
    }
    sockaddr_in bound{};
#ifdef _WIN32
    int len = sizeof bound;
#else
    socklen_t len = sizeof bound;
#endif
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
    m_impl->listener = s;
    m_impl->port = ntohs(bound.sin_port);
    return true;
}

uint16_t Server::port() const noexcept
{
    return m_impl->port;
}

void Server::run(const std::atomic<bool>& stop)
{
    Impl& impl = *m_impl;
    const size_t max_connections = impl.state.config().max_connections;
    while (!stop) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(impl.listener, &readable);
        timeval wait{0, 100 * 1000};
        const int ready = ::select(static_cast<int>(impl.listener) + 1, &readable, nullptr,
                                   nullptr, &wait);
        const size_t live = impl.reap();
        if (ready <= 0)
            continue;
        socket_t s = ::accept(impl.listener, nullptr, nullptr);
        if (s == kNoSocket) {
            // Out of descriptors, say: do not spin on the pending connection.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (live >= max_connections) {
            close_socket(s);  // over the cap: refused at once
            continue;
        }
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        std::lock_guard<std::mutex> lock(impl.mutex);
        impl.connections.emplace_back();
        Impl::Connection* c = &impl.connections.back();
        c->sock = s;
        try {
            c->thread = std::thread([&impl, c, &stop] { impl.serve(c, stop); });
        } catch (const std::exception&) {
            // No thread to be had: refuse this connection, keep serving the others.
            close_socket(s);
            impl.connections.pop_back();
        }
    }

    close_socket(impl.listener);
    impl.listener = kNoSocket;
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        for (Impl::Connection& c : impl.connections)
            if (c.sock != kNoSocket)
                ::shutdown(c.sock, kShutBoth);
    }
    // Threads end once recv returns; join them outside the lock they take.
    for (Impl::Connection& c : impl.connections)
        c.thread.join();
    impl.connections.clear();
}

}  // namespace dz::controller
