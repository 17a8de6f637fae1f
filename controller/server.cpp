// Sockets for the soft controller. Each connection thread reads a header,
// checks its length before reading the rest, and passes the whole frame to
// handle_frame. Every wait has a deadline (the Hello, a frame, the time
// between frames, a reply's sending), and every frame and reply is held in
// one memory budget, charged as its bytes arrive.
//
// Admission: a new connection waits in the accepting loop, with no thread
// and no place, until its Hello (or any first frame) has arrived whole; at
// most max_before_hello wait, the oldest making room for a newcomer. Only
// then does it take one of the max_connections places, and when none is
// free, the connection that has moved no byte for longest and is not being
// answered gives up its place. So neither silent connections nor
// connections that said Hello and hold their place idle can keep a client
// out: an active client is the last to go. Stopping shuts every connection
// down, which wakes its thread out of recv, and joins the threads.
#include "controller/server.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "controller/budget.h"
#include "controller/socket_compat.h"

namespace dz::controller {

namespace {

using Clock = std::chrono::steady_clock;

// The most that a connection's frame buffer keeps between two frames, the
// one memory of a connection outside the budget.
constexpr size_t kKeptFrame = 4096;

// What a frame's buffer is filled by at the least, when fewer bytes are
// waiting in the socket: a sender that announces a large frame and sends it
// slowly holds in the budget about what it sent.
constexpr size_t kArrivalStep = 4096;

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
// How often the accepting loop looks at the stop flag, how many connections
// it accepts at once, and how long it waits after an accept that failed
// for another reason than an empty queue.
constexpr int kAcceptPollMs = 100;
constexpr int kPartialLookMs = 10;
constexpr int kAcceptBurst = 64;
constexpr std::chrono::milliseconds kAcceptRetry{10};

// One connection's socket with a deadline on every receive and send: the
// socket's own time-out for each direction is kept at the time left, and
// changed only when it would end the wait too early or much too late, so
// that a steady run of small requests costs no extra system call. Every
// call that moves bytes stamps `progress` with the time.
class TimedSocket {
public:
    TimedSocket(socket_t s, std::atomic<Clock::rep>& progress) noexcept : m_s(s), m_progress(progress) {}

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
            stamp();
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
            stamp();
        }
        return true;
    }

private:
    void stamp() noexcept { m_progress.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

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
    std::atomic<Clock::rep>& m_progress;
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

}  // namespace

struct Server::Impl {
    struct Connection {
        socket_t sock = kNoSocket;  // kNoSocket once its thread has closed it
        std::thread thread;
        Clock::time_point accepted;
        // When it last moved a byte either way, and whether a frame of it
        // is being answered: what decides which connection gives up its
        // place for a newcomer.
        std::atomic<Clock::rep> progress{0};
        std::atomic<bool> answering{false};
        bool ending = false;  // closing, or shut down to make room
        bool done = false;
    };
    // A connection waiting for its Hello in the accepting loop. Once part
    // of its first frame has come, its socket stays readable: it is then
    // looked at every kPartialLookMs instead of being polled.
    struct Waiting {
        socket_t sock;
        Clock::time_point accepted;
        bool partial = false;
    };
    enum class Arrival { Nothing, Frame, Closed };

    explicit Impl(ControllerState& s) : state(s), budget(s.config().frame_memory) {}

    ControllerState& state;
    FrameBudget budget;
    TraceLog* trace = nullptr;
    socket_t listener = kNoSocket;
    uint16_t port = 0;
    std::mutex mutex;  // guards connections, their sockets and flags
    std::list<Connection> connections;
    std::vector<Waiting> waiting;  // the accepting loop's own, oldest first

    void serve(Connection* c, const std::atomic<bool>& stop);
    void close_connection(Connection* c, bool graceful);
    void reap();  // joins finished threads
    // Whether a waiting connection's first frame has arrived: its whole
    // Hello, or a header that is not a Hello's (answered from the header).
    static Arrival first_frame(socket_t s);
    // Gives a connection whose first frame has arrived a place and a
    // thread, or closes it when there is none.
    void admit(socket_t s, Clock::time_point accepted, const std::atomic<bool>& stop);
    // Whether a place is free, making one by shutting down the connection
    // that has moved no byte for longest and is not being answered. Called
    // with the mutex held.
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
// between frames) and in memory (the frame, as its bytes arrive, and its
// reply are held in the budget; a frame that does not fit is read past and
// answered with a device error, the connection staying in step).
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
    // While set, the connection is being answered and keeps its place.
    struct Answering {
        std::atomic<bool>& flag;
        explicit Answering(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~Answering() { flag = false; }
    };
    try {
        Session session(state);
        TimedSocket io(s, c->progress);
        std::vector<uint8_t> frame;
        while (!stop) {
            uint8_t head[wire::kHeaderSize];
            const auto wait_by = session.greeted
                                     ? Clock::now() + std::chrono::milliseconds(cfg.idle_timeout_ms)
                                     : hello_by;
            if (!io.recv_all(head, 1, wait_by))
                break;
            const auto frame_by =
                session.greeted ? Clock::now() + frame_time : std::min(hello_by, Clock::now() + frame_time);
            if (!io.recv_all(head + 1, sizeof head - 1, frame_by))
                break;
            wire::Header h;
            if (wire::decode_header(head, sizeof head, h) != wire::DecodeStatus::Ok)
                break;  // a length out of range: the stream cannot be followed
            const auto arrived = Clock::now();
            TraceLog::Pending traced;

            Response r;
            BudgetHold held(budget);
            if (answer_header(session, h, r)) {
                // Settled by the header: the payload is never read.
            } else {
                // The frame is held in the budget as its bytes arrive, a
                // step at a time (what is waiting in the socket, at least
                // kArrivalStep), each step held before it is received: a
                // header that announces 16 MiB holds little until the
                // bytes come.
                // A frame larger than the kept buffer starts in a block of
                // its own (the first step of the growth below), not in the
                // thread's heap, where freed blocks would stay resident.
                if (h.length > frame.capacity())
                    frame.reserve(std::min<size_t>(h.length, FrameBudget::kSmallRequest));
                frame.assign(head, head + sizeof head);
                bool whole = true, fits = true;
                while (whole && fits && frame.size() < h.length) {
                    const size_t have = frame.size();
                    const size_t step = std::min({size_t{h.length} - have, kIoChunk,
                                                  std::max(kArrivalStep, bytes_waiting(s))});
                    if (have + step > frame.capacity()) {
                        // A frame up to kSmallRequest in one block of its
                        // size; a larger one in a first block of that size,
                        // then sized to the frame once more is needed, in a
                        // block the allocator maps
                        // of its own, of which only the pages written
                        // become resident, and which goes back whole.
                        frame.reserve(have + step > FrameBudget::kSmallRequest
                                          ? size_t{h.length}
                                          : FrameBudget::kSmallRequest);
                    }
                    fits = held.hold(have + step);
                    if (fits) {
                        frame.resize(have + step);
                        whole = io.recv_all(frame.data() + have, step, frame_by);
                    }
                }
                if (!whole)
                    break;
                if (!fits) {
                    // Too large for what is left: the rest is read past.
                    const size_t have = frame.size();
                    std::vector<uint8_t>().swap(frame);
                    held.hold(0);
                    if (!io.skip(h.length - have, frame_by))
                        break;
                    r.reply = wire::encode_reply(h, wire::Result::DeviceError);
                } else {
                    const bool answers = held.hold(frame.capacity() + reply_memory(frame.data(), frame.size()));
                    {
                        Answering busy(c->answering);
                        if (answers)
                            r = handle_frame(state, session, frame.data(), frame.size());
                        else
                            r.reply = wire::encode_reply(h, wire::Result::DeviceError);
                    }
                    if (trace)
                        traced = TraceLog::describe(client, h, answers ? frame.data() : nullptr, frame.size());
                    // Only a small buffer is kept between frames: a larger
                    // one goes back at once.
                    if (frame.capacity() > kKeptFrame)
                        std::vector<uint8_t>().swap(frame);
                    held.hold(r.reply.size());
                }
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
            if (r.freeze) {
                trace_sent(false);
                set_recv_timeout(s, 0);  // held until the peer goes
                drain(s);
                break;
            }
            {
                // The fault plan's delay is the controller's own doing.
                Answering busy(c->answering);
                const auto until = Clock::now() + std::chrono::milliseconds(r.delay_ms);
                while (!stop && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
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
    size_t live = 0;
    Connection* quietest = nullptr;
    Clock::rep quietest_since = 0;
    for (Connection& c : connections) {
        if (c.done || c.ending)
            continue;
        ++live;
        const Clock::rep since = c.progress.load(std::memory_order_relaxed);
        if (!c.answering && (!quietest || since < quietest_since)) {
            quietest = &c;
            quietest_since = since;
        }
    }
    if (live < state.config().max_connections)
        return true;
    if (!quietest)
        return false;  // every place is being answered
    ::shutdown(quietest->sock, kShutBoth);
    quietest->ending = true;
    return true;
}

Server::Impl::Arrival Server::Impl::first_frame(socket_t s)
{
    const size_t n = bytes_waiting(s);
    if (n == 0) {
        // Readable with nothing to read: the peer has gone.
        char byte;
#ifdef MSG_DONTWAIT
        const int got = static_cast<int>(::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT));
        return got == 0 || (got < 0 && !timed_out()) ? Arrival::Closed : Arrival::Nothing;
#else
        set_blocking(s, false);
        const int got = ::recv(s, &byte, 1, MSG_PEEK);
        const bool gone = got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
        set_blocking(s, true);
        return gone ? Arrival::Closed : Arrival::Nothing;
#endif
    }
    if (n >= wire::kHeaderSize + wire::kHelloPayload)
        return Arrival::Frame;
    if (n < wire::kHeaderSize)
        return Arrival::Nothing;
    // A whole header that is not a Hello's is answered from the header.
    uint8_t head[wire::kHeaderSize];
    if (::recv(s, reinterpret_cast<char*>(head), sizeof head, MSG_PEEK) != static_cast<int>(sizeof head))
        return Arrival::Closed;
    wire::Header h;
    const bool hello = wire::decode_header(head, sizeof head, h) == wire::DecodeStatus::Ok &&
                       h.command == static_cast<uint16_t>(wire::Command::Hello) &&
                       h.length == wire::kHeaderSize + wire::kHelloPayload && !h.is_reply();
    return hello ? Arrival::Nothing : Arrival::Frame;
}

void Server::Impl::admit(socket_t s, Clock::time_point accepted, const std::atomic<bool>& stop)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!make_room()) {
        close_socket(s);  // every place is being answered: refused
        return;
    }
    connections.emplace_back();
    Connection* c = &connections.back();
    c->sock = s;
    c->accepted = accepted;
    c->progress = Clock::now().time_since_epoch().count();
    try {
        c->thread = std::thread([this, c, &stop] { serve(c, stop); });
    } catch (const std::exception&) {
        // No thread to be had: refuse this connection, keep serving the others.
        close_socket(s);
        connections.pop_back();
    }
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
    const Config& cfg = impl.state.config();
    const auto hello_time = std::chrono::milliseconds(cfg.hello_timeout_ms);
    set_blocking(impl.listener, false);
    std::vector<poll_entry> entries;
    const auto close_waiting = [&](size_t i) {
        close_socket(impl.waiting[i].sock);
        impl.waiting.erase(impl.waiting.begin() + static_cast<std::ptrdiff_t>(i));
    };
    while (!stop) {
        // The listener, then every connection that waits for its Hello; no
        // longer than until the first of them has had its time.
        entries.assign(1 + impl.waiting.size(), poll_entry{});
        entries[0].fd = impl.listener;
        entries[0].events = POLLIN;
        int wait_ms = kAcceptPollMs;
        const auto now = Clock::now();
        for (size_t i = 0; i < impl.waiting.size(); ++i) {
            entries[1 + i].fd = impl.waiting[i].sock;
            entries[1 + i].events = impl.waiting[i].partial ? 0 : POLLIN;
            if (impl.waiting[i].partial)
                wait_ms = std::min(wait_ms, kPartialLookMs);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  impl.waiting[i].accepted + hello_time - now).count() + 1;
            wait_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(wait_ms, left)));
        }
        const int ready = poll_sockets(entries.data(), entries.size(), wait_ms);
        impl.reap();
        // Waiting connections: on (in order of arrival, from the last so
        // that the indices hold) when their first frame has come, closed
        // when they have gone or their time for the Hello is up.
        for (size_t i = impl.waiting.size(); i-- > 0;) {
            const Impl::Waiting w = impl.waiting[i];
            Impl::Arrival arrival = Impl::Arrival::Nothing;
            const short events = ready > 0 ? entries[1 + i].revents : 0;
            if (events & ~POLLIN)
                arrival = Impl::Arrival::Closed;
            else if ((events & POLLIN) || w.partial)
                arrival = Impl::first_frame(w.sock);
            if (arrival == Impl::Arrival::Nothing && !w.partial && bytes_waiting(w.sock) > 0)
                impl.waiting[i].partial = true;
            if (arrival == Impl::Arrival::Frame) {
                impl.waiting.erase(impl.waiting.begin() + static_cast<std::ptrdiff_t>(i));
                impl.admit(w.sock, w.accepted, stop);
            } else if (arrival == Impl::Arrival::Closed || Clock::now() >= w.accepted + hello_time) {
                close_waiting(i);
            }
        }
        if (ready <= 0 || entries[0].revents == 0)
            continue;
        // New connections, as many as have come (a burst at most).
        for (int n = 0; n < kAcceptBurst && !stop; ++n) {
            socket_t s = ::accept(impl.listener, nullptr, nullptr);
            if (s == kNoSocket) {
                if (!timed_out()) {
#ifdef _WIN32
                    if (WSAGetLastError() == WSAEWOULDBLOCK)
                        break;
#endif
                    // Out of descriptors, say: do not spin on the pending connection.
                    std::this_thread::sleep_for(kAcceptRetry);
                }
                break;
            }
            set_blocking(s, true);
            const int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
            const auto accepted = Clock::now();
            // A client sends its Hello at once: often it is there already.
            const Impl::Arrival arrival = Impl::first_frame(s);
            if (arrival == Impl::Arrival::Frame) {
                impl.admit(s, accepted, stop);
                continue;
            }
            if (arrival == Impl::Arrival::Closed) {
                close_socket(s);
                continue;
            }
            if (impl.waiting.size() >= cfg.max_before_hello)
                close_waiting(0);  // the oldest makes room
            impl.waiting.push_back({s, accepted});
        }
    }

    close_socket(impl.listener);
    impl.listener = kNoSocket;
    for (const Impl::Waiting& w : impl.waiting)
        close_socket(w.sock);
    impl.waiting.clear();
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
