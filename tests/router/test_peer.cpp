/*
 * Plays the device for the router tests: a loopback TCP server whose single thread accepts
 * clients, cuts their bytes into frames, logs them and answers from two memory areas. Run hands
 * each whole frame to Serve, which gets the ordinary result from Answer and then spoils the reply
 * if a fault is set. Tests steer it from their own threads through fields guarded by m_mutex,
 * while work on the sockets is queued with OnPeerThread so that none is closed while the loop is
 * using it.
 */
#include "tests/router/test_peer.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace dzt {
namespace {

// send may take only part of the bytes, so this repeats from where it stopped. On an error it
// gives up without a report, and the rest of the reply is lost.
void SendAllBlocking(SOCKET s, const std::vector<uint8_t>& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = send(s, reinterpret_cast<const char*>(bytes.data() + sent),
                           static_cast<int>(bytes.size() - sent), 0);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// The area of [offset, offset + length) in memory, or a result code.
wire::Result Locate(std::map<uint32_t, std::vector<uint8_t>>& memory, uint32_t group, uint32_t offset,
                    uint32_t length, std::vector<uint8_t>** area)
{
    auto it = memory.find(group);
    if (it == memory.end()) return wire::Result::UnknownIndexGroup;
    // Adds in 64 bits, because offset 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits and
    // pass. A zero length at the very end of an area is in range.
    if (uint64_t{offset} + length > it->second.size()) return wire::Result::OutOfRange;
    *area = &it->second;
    return wire::Result::Ok;
}

}  // namespace

// The thread starts last, once memory and listener are set up, so neither needs the lock here. If
// Listen fails the thread runs all the same, and tests find out through IsListening.
TestPeer::TestPeer(uint16_t tcpPort)
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    ResetMemory();
    Listen(tcpPort, false);
    m_thread = std::thread([this] { Run(); });
}

// Joins the thread before closing sockets, since the loop uses them without the lock; Winsock is
// let go last. The lock is released before the join, because Run needs it to see m_stop.
TestPeer::~TestPeer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_thread.join();
    CloseClients();
    if (m_listener != INVALID_SOCKET) closesocket(m_listener);
    WSACleanup();
}

// Opens the listener on the loopback address and sets m_listener, m_port and m_listening only when
// every step worked. The caller must have closed the previous listener, as its handle is
// overwritten here.
bool TestPeer::Listen(uint16_t tcpPort, bool again)
{
    m_listening = false;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    if (again) {
        // The port's old connections may linger in TIME_WAIT, which blocks
        // a new listener under Wine (Linux rules) but not under Windows.
        BOOL reuse = TRUE;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof(reuse));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(tcpPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    // With port 0 the system picks a free port, and getsockname writes it back into address;
    // m_port keeps it, so that Restart can listen on the same one.
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(s);
        return false;
    }
    m_listener = s;
    m_port = ntohs(address.sin_port);
    m_listening = true;
    return true;
}

// Zero-fills both areas and both state words. Takes no lock: it is called before the thread
// starts, or in a task that runs under the lock.
void TestPeer::ResetMemory()
{
    m_memory.clear();
    m_memory[kGroupSmall].assign(kSmallSize, 0);
    m_memory[kGroupLarge].assign(kLargeSize, 0);
    m_runState = 0;
    m_deviceState = 0;
}

// Takes no lock either, and belongs on the peer thread or after that thread has ended.
void TestPeer::CloseClients()
{
    for (Client& c : m_clients) closesocket(c.socket);
    m_clients.clear();
}

// Queues f for the loop and waits up to ten seconds until it has run. The loop runs f with m_mutex
// held, so f must not lock it again, and a call from the peer thread itself would wait for its own
// loop.
void TestPeer::OnPeerThread(std::function<void()> f)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(f));
    // The ticket is the task's place in the count of all tasks queued: with 3 run and 2 waiting, a
    // new one gets 6 and is done once m_tasksRun reaches 6.
    const uint64_t ticket = ++m_tasksQueued;
    m_done.wait_for(lock, std::chrono::seconds(10), [&] { return m_tasksRun >= ticket; });
}

// Arms one fault for the next request other than Hello; a second call before that request replaces
// the first. resultCode matters for Fault::Result only.
void TestPeer::InjectFault(Fault fault, uint32_t resultCode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
    m_faultResult = resultCode;
}

void TestPeer::SetHelloMode(HelloMode mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_helloMode = mode;
}

// While paused, the loop leaves client sockets out of its select, so sent bytes pile up unread;
// new connections are still accepted.
void TestPeer::PauseReading(bool paused)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paused = paused;
}

// Closes the clients but keeps the listener, so they can connect again at once.
void TestPeer::DropConnections()
{
    OnPeerThread([this] { CloseClients(); });
}

// Leaves m_port alone, so a later Restart returns to the port that the route names.
void TestPeer::StopListening()
{
    OnPeerThread([this] {
        CloseClients();
        if (m_listener != INVALID_SOCKET) closesocket(m_listener);
        m_listener = INVALID_SOCKET;
        m_listening = false;
    });
}

// Acts like a device that was switched off and on: connections and memory contents are gone and
// the port is the same. The log, the connection count and a pending fault stay.
bool TestPeer::Restart()
{
    bool ok = false;
    OnPeerThread([this, &ok] {
        CloseClients();
        if (m_listener != INVALID_SOCKET) closesocket(m_listener);
        // Cleared before Listen, so that after a failed attempt the loop and the destructor do not
        // use the closed handle.
        m_listener = INVALID_SOCKET;
        ResetMemory();
        ok = Listen(m_port, true);
    });
    return ok;
}

std::vector<LoggedRequest> TestPeer::Log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

// Log returns a copy, so its entries can be moved out without touching the peer's own log.
std::vector<LoggedRequest> TestPeer::LogOf(wire::Command command) const
{
    std::vector<LoggedRequest> all = Log();
    std::vector<LoggedRequest> some;
    for (LoggedRequest& r : all)
        if (r.command == static_cast<uint16_t>(command)) some.push_back(std::move(r));
    return some;
}

int TestPeer::ConnectionsAccepted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

// The group must exist, or at() throws, and offset plus length must lie inside the area, as the
// range is not checked here.
std::vector<uint8_t> TestPeer::Memory(uint32_t group, uint32_t offset, uint32_t length) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::vector<uint8_t>& area = m_memory.at(group);
    return std::vector<uint8_t>(area.begin() + offset, area.begin() + offset + length);
}

void TestPeer::SetRunState(uint32_t runState, uint32_t deviceState)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runState = runState;
    m_deviceState = deviceState;
}

// Each pass runs the queued tasks, waits briefly for socket activity, accepts at most one client
// and then reads once from every client that has data. The peer's m_clients changes only on this
// thread while it runs, so the loop walks it without the lock.
void TestPeer::Run()
{
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        bool paused = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Checked before the tasks, so tasks still queued when the peer is destroyed are not
            // run.
            if (m_stop) return;
            paused = m_paused;
            for (auto& task : m_tasks) task();
            m_tasksRun += m_tasks.size();
            m_tasks.clear();
        }
        m_done.notify_all();

        fd_set readable;
        FD_ZERO(&readable);
        if (m_listener != INVALID_SOCKET) FD_SET(m_listener, &readable);
        if (!paused)
            for (const Client& c : m_clients) FD_SET(c.socket, &readable);
        // Winsock's select fails at once when given no sockets, so this sleeps instead of
        // spinning.
        if (readable.fd_count == 0) {
            Sleep(10);
            continue;
        }
        // The 20 ms limit bounds how long a queued task, a pause or the stop flag waits to be
        // noticed on an idle connection.
        timeval tv{0, 20 * 1000};
        if (select(0, &readable, nullptr, nullptr, &tv) <= 0) continue;

        if (m_listener != INVALID_SOCKET && FD_ISSET(m_listener, &readable)) {
            SOCKET s = accept(m_listener, nullptr, nullptr);
            if (s != INVALID_SOCKET) {
                BOOL noDelay = TRUE;
                // Sends small replies at once instead of holding them back to join them with later
                // data.
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
                // m_accepted is read by ConnectionsAccepted on other threads. The new client is
                // not in readable yet, so its first bytes are read in a later pass.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_clients.push_back(Client{s, ++m_accepted, {}});
            }
        }
        for (size_t i = 0; i < m_clients.size();) {
            Client& c = m_clients[i];
            bool close = false;
            if (FD_ISSET(c.socket, &readable)) {
                const int n = recv(c.socket, reinterpret_cast<char*>(chunk.data()), static_cast<int>(chunk.size()), 0);
                // Zero means that the client closed its side, negative is an error; both end the
                // connection.
                if (n <= 0) {
                    close = true;
                } else {
                    c.buffer.insert(c.buffer.end(), chunk.begin(), chunk.begin() + n);
                }
                // TCP keeps no message borders: one read may bring half a frame or several, so
                // whole frames are taken off the front and the rest waits for the next read.
                while (!close && c.buffer.size() >= wire::kHeaderSize) {
                    wire::Header header;
                    // After a bad header there is no telling where the next frame starts, so the
                    // connection is dropped.
                    if (wire::decode_header(c.buffer.data(), c.buffer.size(), header) != wire::DecodeStatus::Ok) {
                        close = true;
                        break;
                    }
                    if (c.buffer.size() < header.length) break;
                    // header.length counts the header too. The frame is copied out first, so that
                    // Serve does not depend on the buffer it was cut from.
                    std::vector<uint8_t> frame(c.buffer.begin(), c.buffer.begin() + header.length);
                    c.buffer.erase(c.buffer.begin(), c.buffer.begin() + header.length);
                    Serve(c, frame, &close);
                }
            }
            if (close) {
                closesocket(c.socket);
                // The next client moves into place i, so i stays as it is; c must not be used
                // after this.
                m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
}

// Carries the request out on the memory and state words, and returns the payload with the result
// code in *result. Serve calls it with m_mutex held.
std::vector<uint8_t> TestPeer::Answer(const wire::Request& request, uint32_t* result)
{
    std::vector<uint8_t> payload;
    std::vector<uint8_t>* area = nullptr;
    wire::Result r = wire::Result::Ok;
    switch (request.command) {
    case wire::Command::Read:
        r = Locate(m_memory, request.index_group, request.index_offset, request.read_length, &area);
        if (r == wire::Result::Ok)
            payload.assign(area->begin() + request.index_offset,
                           area->begin() + request.index_offset + request.read_length);
        break;
    case wire::Command::Write:
        r = Locate(m_memory, request.index_group, request.index_offset, request.data_length, &area);
        // The length check keeps memcpy from being called with a pointer that may be null when
        // there is nothing to write.
        if (r == wire::Result::Ok && request.data_length)
            std::memcpy(area->data() + request.index_offset, request.data, request.data_length);
        break;
    case wire::Command::ReadWrite:
        // Writes the bytes, then reads back from the same offset what the
        // area holds, up to the read length.
        r = Locate(m_memory, request.index_group, request.index_offset, request.data_length, &area);
        if (r == wire::Result::Ok) {
            if (request.data_length)
                std::memcpy(area->data() + request.index_offset, request.data, request.data_length);
            const uint32_t left = static_cast<uint32_t>(area->size()) - request.index_offset;
            // Only the written range has to fit; the read is cut at the end of the area. In an
            // area of 16 bytes, writing 4 at offset 10 and asking for 100 returns 6.
            const uint32_t n = std::min(left, request.read_length);
            payload.assign(area->begin() + request.index_offset, area->begin() + request.index_offset + n);
        }
        break;
    case wire::Command::ReadState:
        payload.resize(8);
        wire::encode_pair(payload.data(), m_runState, m_deviceState);
        break;
    case wire::Command::WriteControl:
        m_runState = request.run_state;
        m_deviceState = request.device_state;
        break;
    default:
        r = wire::Result::Unsupported;
        break;
    }
    *result = static_cast<uint32_t>(r);
    // An error reply carries no payload.
    if (r != wire::Result::Ok) payload.clear();
    return payload;
}

// Logs and answers one frame. It never closes the socket itself but sets *close, since Run owns
// the client list.
void TestPeer::Serve(Client& client, const std::vector<uint8_t>& frame, bool* close)
{
    wire::Request request;
    if (wire::decode_request(frame.data(), frame.size(), request) != wire::DecodeStatus::Ok) {
        *close = true;
        return;
    }
    std::vector<uint8_t> reply;
    bool trailing = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        LoggedRequest logged;
        logged.connection = client.number;
        logged.command = request.header.command;
        logged.requestId = request.header.request_id;
        logged.targetPort = request.header.target_port;
        logged.group = request.index_group;
        logged.offset = request.index_offset;
        logged.readLength = request.read_length;
        logged.runState = request.run_state;
        logged.deviceState = request.device_state;
        logged.data.assign(request.data, request.data + request.data_length);
        // Logged before any fault applies, so tests also see requests that were left unanswered.
        m_log.push_back(std::move(logged));

        // A Hello follows m_helloMode alone and does not use up a pending fault. Silent sends
        // nothing but keeps the connection open.
        if (request.command == wire::Command::Hello) {
            uint8_t pair[8];
            uint32_t result = 0;
            switch (m_helloMode) {
            case HelloMode::Normal: wire::encode_pair(pair, wire::kMagic, wire::kProtocolVersion); break;
            case HelloMode::Refuse:
                wire::encode_pair(pair, wire::kMagic, wire::kProtocolVersion);
                result = static_cast<uint32_t>(wire::Result::VersionMismatch);
                break;
            case HelloMode::OtherVersion: wire::encode_pair(pair, wire::kMagic, 2); break;
            case HelloMode::BadMagic: wire::encode_pair(pair, 0x12345678u, wire::kProtocolVersion); break;
            case HelloMode::Silent: return;
            }
            reply = wire::encode_reply(request.header, result, pair, sizeof(pair));
        } else {
            const Fault fault = m_fault;
            // A fault serves for one request; the next one is answered normally.
            m_fault = Fault::None;
            if (fault == Fault::NoAnswer) return;
            // NoAnswer and Close return before Answer, so a write under either of them does not
            // change the memory.
            if (fault == Fault::Close) {
                *close = true;
                return;
            }
            uint32_t result = 0;
            std::vector<uint8_t> payload = Answer(request, &result);
            // The request has been carried out by now, so a write takes effect although the client
            // is told that it failed.
            if (fault == Fault::Result) {
                result = m_faultResult;
                payload.clear();
            }
            // An empty payload cannot be shortened, so for a plain write this fault changes
            // nothing.
            if (fault == Fault::ShortPayload && !payload.empty()) payload.pop_back();
            if (fault == Fault::LongPayload) payload.push_back(0xEE);
            reply = wire::encode_reply(request.header, result, payload.data(), payload.size());
            // These faults patch the finished reply in place: the id at byte 4, the command at
            // byte 8 and the flags at byte 10. A request with id 8 gets a reply with id 7.
            if (fault == Fault::WrongId) wire::put_u32(reply.data() + 4, request.header.request_id - 1);
            if (fault == Fault::WrongCommand)
                wire::put_u16(reply.data() + 8, request.command == wire::Command::Read
                                                    ? static_cast<uint16_t>(wire::Command::Write)
                                                    : static_cast<uint16_t>(wire::Command::Read));
            if (fault == Fault::NoReplyFlag) wire::put_u16(reply.data() + 10, 0);
            trailing = fault == Fault::TrailingBytes;
        }
    }
    // Stray bytes go out with the reply in one send, so that they are there
    // as soon as the reply is.
    if (trailing) reply.insert(reply.end(), {1, 2, 3, 4});
    // Sent after the lock is released: send can block on a client that does not read, and holding
    // m_mutex would then stall the tests' own calls too.
    SendAllBlocking(client.socket, reply);
}

}  // namespace dzt
