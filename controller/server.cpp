// Sockets for the soft controller. Each connection thread reads a header,
// checks its length before reading the rest, and passes the whole frame to
// handle_frame. Every wait has a deadline (the Hello, a frame, the time
// between frames, a reply's sending), every frame and reply is held in one
// memory budget, and connections that have not said Hello have a smaller
// limit of their own, their oldest making room for a newcomer, so that
// silent or slow peers cannot keep others out. Stopping shuts every
// connection down, which wakes its thread out of recv, and joins the threads.
#include "server.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "budget.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace dz::controller {

namespace {

#ifdef _WIN32
using socket_t = SOCKET;
using address_length_t = int;
constexpr socket_t kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
constexpr int kShutWrite = SD_SEND;
constexpr int kShutBoth = SD_BOTH;
void close_socket(socket_t s) { closesocket(s); }
#else
using socket_t = int;
using address_length_t = socklen_t;
constexpr socket_t kNoSocket = -1;
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
constexpr int kShutBoth = SHUT_RDWR;
void close_socket(socket_t s) { ::close(s); }
#endif

using Clock = std::chrono::steady_clock;

// The most that a connection's frame buffer keeps between two frames, the
// one memory of a connection outside the budget.
constexpr size_t kKeptFrame = 4096;

// A connection this young is not closed to make room for another.
constexpr std::chrono::milliseconds kHelloGrace{20};

// The most bytes one socket call moves, and the size of a throw-away
// receive buffer.
constexpr size_t kIoChunk = 1u << 20;
constexpr size_t kScratchBytes = 4096;
// A socket's time-out is changed only when it is off the time left by more
// than a sixteenth of it, and never by more than this.
constexpr uint32_t kMaxTimeoutSlackMs = 20;
// After the last reply, how long and how much the peer may still send
// before the socket closes.
constexpr int kLingerMs = 200;
constexpr size_t kLingerBytes = 1u << 20;
// How often the accepting loop looks at the stop flag, and how long it
// waits after an accept that failed.
constexpr long kAcceptPollUs = 100 * 1000;
constexpr std::chrono::milliseconds kAcceptRetry{10};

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
    timeval t{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
#endif
    setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&t), sizeof t);
}

// Bytes received and not yet read; 0 when that cannot be told.
size_t bytes_waiting(socket_t s)
{
#ifdef _WIN32
    u_long n = 0;
    return ioctlsocket(s, FIONREAD, &n) == 0 ? n : 0;
#else
    int n = 0;
    return ioctl(s, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
#endif
}

void set_recv_timeout(socket_t s, int ms)
{
    set_timeout(s, SO_RCVTIMEO, static_cast<uint32_t>(ms));
}

// One connection's socket with a deadline on every receive and send: the
// socket's own time-out for each direction is kept at the time left, and
// changed only when it would end the wait too early or much too late, so
// that a steady run of small requests costs no extra system call.
class TimedSocket {
public:
    explicit TimedSocket(socket_t s) noexcept : m_s(s) {}

    // Receives exactly n bytes before the deadline; false when it passes or
    // the connection ends.
    bool recv_all(uint8_t* p, size_t n, Clock::time_point deadline)
    {
        while (n > 0) {
            const int chunk = static_cast<int>(std::min(n, kIoChunk));
            int got = -1;
#ifdef MSG_DONTWAIT
            // Bytes that are there already need no time-out.
            got = static_cast<int>(::recv(m_s, reinterpret_cast<char*>(p), chunk, MSG_DONTWAIT));
            if (got == 0 || (got < 0 && !timed_out()))
                return false;
#endif
            if (got < 0) {
                if (!keep_within(SO_RCVTIMEO, m_recv_ms, deadline))
                    return false;
                got = ::recv(m_s, reinterpret_cast<char*>(p), chunk, 0);
                if (got == 0 || (got < 0 && !timed_out()))
                    return false;
                if (got < 0)
                    continue;  // the socket's time-out; the deadline decides
            }
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    // Reads and drops n bytes before the deadline.
    bool skip(size_t n, Clock::time_point deadline)
    {
        uint8_t scratch[kScratchBytes];
        while (n > 0) {
            const size_t chunk = std::min(n, sizeof scratch);
            if (!recv_all(scratch, chunk, deadline))
                return false;
            n -= chunk;
        }
        return true;
    }

    bool send_all(const uint8_t* p, size_t n, Clock::time_point deadline)
    {
        while (n > 0) {
            if (!keep_within(SO_SNDTIMEO, m_send_ms, deadline))
                return false;
            const int chunk = static_cast<int>(std::min(n, kIoChunk));
            const int sent = ::send(m_s, reinterpret_cast<const char*>(p), chunk, kSendFlags);
            if (sent == 0 || (sent < 0 && !timed_out()))
                return false;
            if (sent < 0)
                continue;
            p += sent;
            n -= static_cast<size_t>(sent);
        }
        return true;
    }

private:
    // False once the deadline has passed.
    bool keep_within(int option, uint32_t& applied, Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - Clock::now()).count() + 1;
        if (left <= 1)
            return false;
        const uint32_t ms = left > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(left);
        const uint32_t slack = std::min<uint32_t>(ms / 16, kMaxTimeoutSlackMs);
        if (applied < ms || applied > ms + slack) {
            set_timeout(m_s, option, ms);
            applied = ms;
        }
        return true;
    }

    socket_t m_s;
    uint32_t m_recv_ms = 0;
    uint32_t m_send_ms = 0;
};

// Reads and discards until the peer closes, the socket is shut down, a
// receive time-out passes, or `limit` bytes were read.
void drain(socket_t s, size_t limit = SIZE_MAX)
{
    char scratch[kScratchBytes];
    size_t total = 0;
    int got;
    while (total < limit && (got = ::recv(s, scratch, sizeof scratch, 0)) > 0)
        total += static_cast<size_t>(got);
}

// "127.0.0.1:54321": the address and port of a connection's peer.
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
        Clock::time_point accepted;
        bool greeted = false;  // its Hello was answered
        bool ending = false;   // closing, or shut down to make room
        // Bytes of its first frame that its thread has read, while it has
        // not said Hello: with those still in the socket, whether its Hello
        // has arrived.
        std::atomic<size_t> hello_bytes{0};
        bool done = false;
    };

    explicit Impl(ControllerState& s) : state(s), budget(s.config().frame_memory) {}

    ControllerState& state;
    FrameBudget budget;
    TraceLog* trace = nullptr;
    socket_t listener = kNoSocket;
    uint16_t port = 0;
    std::mutex mutex;  // guards connections, their sockets and flags
    std::list<Connection> connections;

    void serve(Connection* c, const std::atomic<bool>& stop);
    void close_connection(Connection* c, bool graceful);
    void reap();  // joins finished threads
    // Whether a new connection may be served, making room for it by shutting
    // down the oldest connection that has not said Hello (and whose Hello
    // has not arrived either) when a limit is reached. Called with the
    // mutex held.
    bool make_room();
};

void Server::Impl::close_connection(Connection* c, bool graceful)
{
    socket_t s;
    {
        std::lock_guard<std::mutex> lock(mutex);
        s = c->sock;
    }
    if (graceful) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            c->ending = true;  // no longer holds a place
        }
        // Let a last reply reach the peer before the socket goes: stop
        // sending, then read what the peer still sends, for a short while.
        ::shutdown(s, kShutWrite);
        set_recv_timeout(s, kLingerMs);
        drain(s, kLingerBytes);
    }
    std::lock_guard<std::mutex> lock(mutex);
    close_socket(c->sock);
    c->sock = kNoSocket;
    c->done = true;
}

// One connection: a frame at a time, each bounded in time (the Hello from
// the connection on, every later frame from its first byte on, the wait
// between frames) and in memory (the frame and its reply are held in the
// budget; a frame that does not fit is read past and answered with a device
// error, the connection staying in step).
void Server::Impl::serve(Connection* c, const std::atomic<bool>& stop)
{
    socket_t s;
    Clock::time_point accepted;
    {
        std::lock_guard<std::mutex> lock(mutex);
        s = c->sock;
        accepted = c->accepted;
    }
    const Config& cfg = state.config();
    const std::string client = trace ? peer_text(s) : std::string();
    const auto hello_by = accepted + std::chrono::milliseconds(cfg.hello_timeout_ms);
    const auto frame_time = std::chrono::milliseconds(cfg.frame_timeout_ms);
    bool graceful = false;
    try {
        Session session(state);
        TimedSocket io(s);
        std::vector<uint8_t> frame;
        bool marked_greeted = false;
        while (!stop) {
            uint8_t head[wire::kHeaderSize];
            const auto wait_by = session.greeted
                                     ? Clock::now() + std::chrono::milliseconds(cfg.idle_timeout_ms)
                                     : hello_by;
            if (!io.recv_all(head, 1, wait_by))
                break;
            if (!marked_greeted)
                c->hello_bytes = 1;
            const auto frame_by =
                session.greeted ? Clock::now() + frame_time : std::min(hello_by, Clock::now() + frame_time);
            if (!io.recv_all(head + 1, sizeof head - 1, frame_by))
                break;
            if (!marked_greeted)
                c->hello_bytes = sizeof head;
            wire::Header h;
            if (wire::decode_header(head, sizeof head, h) != wire::DecodeStatus::Ok)
                break;  // a length out of range: the stream cannot be followed
            const auto arrived = Clock::now();
            TraceLog::Pending traced;

            Response r;
            BudgetHold held(budget);
            if (answer_header(session, h, r)) {
                // Settled by the header: the payload is never read.
            } else if (!held.hold(h.length)) {
                if (!io.skip(h.length - wire::kHeaderSize, frame_by))
                    break;
                r.reply = wire::encode_reply(h, wire::Result::DeviceError);
            } else {
                // Sized to the frame once; filled as its bytes arrive, so a
                // header that announces 16 MiB costs little until they come.
                frame.reserve(h.length);
                frame.assign(head, head + sizeof head);
                bool whole = true;
                while (whole && frame.size() < h.length) {
                    const size_t have = frame.size();
                    const size_t step = std::min<size_t>(h.length - have, kIoChunk);
                    frame.resize(have + step);
                    whole = io.recv_all(frame.data() + have, step, frame_by);
                }
                if (!whole)
                    break;
                if (!marked_greeted)
                    c->hello_bytes = frame.size();
                const bool fits = held.hold(h.length + reply_memory(frame.data(), frame.size()));
                if (fits)
                    r = handle_frame(state, session, frame.data(), frame.size());
                else
                    r.reply = wire::encode_reply(h, wire::Result::DeviceError);
                if (trace)
                    traced = TraceLog::describe(client, h, fits ? frame.data() : nullptr, frame.size());
                // Only a small buffer is kept between frames: a larger one
                // goes back at once.
                if (frame.capacity() > kKeptFrame)
                    std::vector<uint8_t>().swap(frame);
                held.hold(r.reply.size());
            }
            if (trace && traced.lines.empty())
                traced = TraceLog::describe(client, h, nullptr, 0);
            // The frame's lines once its reply is on its way, or once it is
            // known that none goes.
            const auto trace_sent = [&](bool sent) {
                if (!trace)
                    return;
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - arrived);
                static const std::vector<uint8_t> none;
                trace->finish(traced, sent ? r.reply : none, static_cast<uint64_t>(us.count()));
            };
            if (session.greeted && !marked_greeted) {
                std::lock_guard<std::mutex> lock(mutex);
                c->greeted = marked_greeted = true;
            }
            if (r.freeze) {
                trace_sent(false);
                set_recv_timeout(s, 0);  // held until the peer goes
                drain(s);
                break;
            }
            const auto until = Clock::now() + std::chrono::milliseconds(r.delay_ms);
            while (!stop && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const bool sent =
                !r.reply.empty() && io.send_all(r.reply.data(), r.reply.size(), Clock::now() + frame_time);
            trace_sent(sent);
            if (!r.reply.empty() && !sent)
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

void Server::Impl::reap()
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
}

bool Server::Impl::make_room()
{
    const Config& cfg = state.config();
    size_t live = 0, waiting = 0;
    for (const Connection& c : connections) {
        if (c.done || c.ending)
            continue;
        ++live;
        waiting += !c.greeted;
    }
    if (live < cfg.max_connections && waiting < cfg.max_before_hello)
        return true;
    // The list is in the order of arrival. Passed over: a connection whose
    // Hello has arrived, read by its thread or still in its socket, which is
    // about to be served; and one younger than kHelloGrace, which has not
    // had the moment a client needs to send its Hello. So a client that
    // connects and says Hello at once is not the one closed, however fast
    // others arrive.
    const auto young = Clock::now() - kHelloGrace;
    for (Connection& c : connections) {
        if (c.done || c.ending || c.greeted || c.accepted > young ||
            c.hello_bytes + bytes_waiting(c.sock) >= wire::kHeaderSize + wire::kHelloPayload)
            continue;
        ::shutdown(c.sock, kShutBoth);
        c.ending = true;
        return true;
    }
    // Every place is held by a connection that said Hello, or is about to.
    return live < cfg.max_connections;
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
    // A long queue, so that a burst of connections is not answered by
    // dropped handshakes that a client would only retry after a second.
    if (::listen(s, SOMAXCONN) != 0) {
        error = "cannot listen";
        close_socket(s);
        return false;
    }
    sockaddr_in bound{};
    address_length_t len = sizeof bound;
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
    m_impl->listener = s;
    m_impl->port = ntohs(bound.sin_port);
    return true;
}

uint16_t Server::port() const noexcept
{
    return m_impl->port;
}

void Server::set_trace(TraceLog* trace) noexcept
{
    m_impl->trace = trace;
}

void Server::run(const std::atomic<bool>& stop)
{
    Impl& impl = *m_impl;
    while (!stop) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(impl.listener, &readable);
        timeval wait{0, kAcceptPollUs};
        const int ready = ::select(static_cast<int>(impl.listener) + 1, &readable, nullptr,
                                   nullptr, &wait);
        impl.reap();
        if (ready <= 0)
            continue;
        socket_t s = ::accept(impl.listener, nullptr, nullptr);
        if (s == kNoSocket) {
            // Out of descriptors, say: do not spin on the pending connection.
            std::this_thread::sleep_for(kAcceptRetry);
            continue;
        }
        std::lock_guard<std::mutex> lock(impl.mutex);
        if (!impl.make_room()) {
            close_socket(s);  // over the cap: refused at once
            continue;
        }
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        impl.connections.emplace_back();
        Impl::Connection* c = &impl.connections.back();
        c->sock = s;
        c->accepted = Clock::now();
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
