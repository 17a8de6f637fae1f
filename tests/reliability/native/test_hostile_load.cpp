// Hostile peers beside legitimate clients of the soft controller, all on
// loopback: a thousand connections that say nothing, slow writers that send
// a Hello a byte at a time and come back when closed, and senders that hold
// 16 MiB frames one byte short, while eight clients write and read back
// their own areas and check every value. The clients must be served (each
// request and each new connection within a generous bound; the figures are
// printed), the controller's resident size must stay under its frame memory
// budget plus a fixed margin, and once the peers are gone it must return to
// within a few MiB of its idle size, with its threads and descriptors as
// before. A second test holds 16 MiB frames and 16 MiB replies that are
// never read. Every loop is bounded in time; the tests end by themselves.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/native/native_peers.h"
#include "examples/sample_values.h"

namespace {

using namespace dzload;
using Clock = std::chrono::steady_clock;

const int kSilent = 1000;
const int kSlowWriters = 64;
const int kStalledFrames = 64;
const int kClients = 8;
const uint32_t kSlice = 256;                 // bytes of the area per client
const long kBudgetKiB = 64 * 1024;           // the controller's default frame memory
const long kPeakMarginKiB = 48 * 1024;       // threads, stacks and the allocator's own
const long kFinalMarginKiB = 6 * 1024;       // "a few MiB"
const double kServedWithinMs = 3000;         // generous: the requirement is a second
const auto kHold = std::chrono::seconds(4);  // how long the clients work under attack

// Enough descriptors for every connection of both sides (the controller
// inherits the limit).
void RaiseDescriptorLimit()
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 8192) {
        r.rlim_cur = std::min<rlim_t>(8192, r.rlim_max);
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

std::string Config(const std::string& more)
{
    return R"({ "max_connections": 1024, "areas": [ { "group": "0x2000", "size": )" +
           std::to_string(kClients * kSlice) +
           R"( }, { "group": "0x2040", "size": 16777216 } ])" + more + " }";
}

double MsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// True when the peer has closed the connection (without waiting).
bool ClosedByPeer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    uint8_t b[64];
    return recv(fd, b, sizeof b, MSG_DONTWAIT) == 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
}

Bytes Frame16MiB(uint32_t id)
{
    const uint32_t n = wire::kMaxWriteData;
    Bytes data(n, 0x5A);
    return wire::encode_write_request(id, kSampleTargetPort, kSampleFreeArea, 0, data.data(), n);
}

struct Attack {
    std::atomic<bool> stop{false};
    std::atomic<int> silentOpen{0};
    std::atomic<int> slowReconnects{0};
    std::atomic<int> stalledHeld{0};
    std::vector<std::thread> threads;

    ~Attack() { End(); }
    void End()
    {
        stop = true;
        for (std::thread& t : threads) t.join();
        threads.clear();
    }

    void Silent(uint16_t port, int count)
    {
        threads.emplace_back([this, port, count] {
            std::vector<std::unique_ptr<Client>> held;
            for (int i = 0; i < count && !stop; ++i) {
                held.push_back(std::make_unique<Client>(port, 2));
                silentOpen += held.back()->Ok();
            }
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    }

    // One byte of a Hello every 250 ms on each connection; a closed one is
    // opened again.
    void SlowWriters(uint16_t port, int count)
    {
        threads.emplace_back([this, port, count] {
            const Bytes hello = wire::encode_hello_request(1, kSampleTargetPort);
            std::vector<std::unique_ptr<Client>> conns(count);
            std::vector<size_t> sent(count, 0);
            while (!stop) {
                for (int i = 0; i < count && !stop; ++i) {
                    if (!conns[i] || !conns[i]->Ok() || ClosedByPeer(conns[i]->Fd()) || sent[i] >= hello.size()) {
                        if (conns[i]) ++slowReconnects;
                        conns[i] = std::make_unique<Client>(port, 2);
                        sent[i] = 0;
                    }
                    if (conns[i]->Ok()) conns[i]->Send(Bytes{hello[sent[i]++]});
                }
                for (int k = 0; k < 25 && !stop; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }

    // Says Hello, sends all of `frame` but its last byte and holds it there;
    // starts again when the controller closes the connection.
    void Stalled(uint16_t port, int count, std::shared_ptr<const Bytes> frame)
    {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([this, port, frame] {
                while (!stop) {
                    Client c(port, 2);
                    Bytes payload;
                    if (!c.Ok() ||
                        !c.Exchange(wire::encode_hello_request(c.NextId(), kSampleTargetPort), wire::Command::Hello, 0,
                                    &payload).empty()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        continue;
                    }
                    if (!c.Send(Bytes(frame->begin(), frame->end() - 1))) continue;
                    ++stalledHeld;
                    while (!stop && !ClosedByPeer(c.Fd())) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    --stalledHeld;
                }
            });
        }
    }
};

struct ClientFigures {
    std::string error;
    int requests = 0;
    int connections = 0;
    double worstRequestMs = 0;
    double worstConnectMs = 0;  // connection and Hello
};

Bytes Pattern(int client, int round)
{
    Bytes b(kSlice);
    for (uint32_t i = 0; i < kSlice; ++i) b[i] = static_cast<uint8_t>(client * 31 + round * 7 + i);
    return b;
}

// A legitimate client: its own slice written and read back, a new
// connection every 25 rounds, each step timed.
void RunClient(uint16_t port, int c, const std::atomic<bool>& stop, ClientFigures& out)
{
    int round = 0;
    while (!stop && out.error.empty()) {
        const auto connectStart = Clock::now();
        Client client(port, 5);
        Bytes payload;
        std::string e = client.Ok() ? client.Exchange(wire::encode_hello_request(client.NextId(), kSampleTargetPort),
                                                      wire::Command::Hello, 0, &payload)
                                    : "cannot connect";
        out.worstConnectMs = std::max(out.worstConnectMs, MsSince(connectStart));
        ++out.connections;
        if (!e.empty()) {
            out.error = "hello: " + e + " (connection " + std::to_string(out.connections) + ")";
            return;
        }
        for (int k = 0; k < 25 && !stop; ++k, ++round) {
            const Bytes mine = Pattern(c, round);
            auto t = Clock::now();
            e = client.Exchange(wire::encode_write_request(client.NextId(), kSampleTargetPort, kSampleVarArea,
                                                           c * kSlice, mine.data(), kSlice),
                                wire::Command::Write, 0, nullptr);
            out.worstRequestMs = std::max(out.worstRequestMs, MsSince(t));
            if (!e.empty()) {
                out.error = "write: " + e + " in round " + std::to_string(round);
                return;
            }
            t = Clock::now();
            e = client.Exchange(wire::encode_read_request(client.NextId(), kSampleTargetPort, kSampleVarArea,
                                                          c * kSlice, kSlice),
                                wire::Command::Read, kSlice, &payload);
            out.worstRequestMs = std::max(out.worstRequestMs, MsSince(t));
            if (!e.empty()) {
                out.error = "read: " + e + " in round " + std::to_string(round);
                return;
            }
            if (payload != mine) {
                out.error = "read back other bytes in round " + std::to_string(round);
                return;
            }
            out.requests += 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// Waits until the controller has as many threads and descriptors as when
// idle; false when that takes longer than `seconds`.
bool BackToIdle(pid_t pid, int threads0, int fds0, int seconds)
{
    for (int i = 0; i < seconds * 10; ++i) {
        if (CountThreads(pid) == threads0 && CountOpenDescriptors(pid) == fds0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(Hostile, LegitimateClientsAreServedWhileSilentSlowAndStalledPeersAreHeldAgainstThem)
{
    RaiseDescriptorLimit();
    Controller controller;
    ASSERT_TRUE(controller.Start(Config(""))) << "the soft controller did not start";
    const pid_t pid = controller.Pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long idle = StatusKiB(pid, "VmRSS");
    const int threads0 = CountThreads(pid), fds0 = CountOpenDescriptors(pid);
    ASSERT_GT(idle, 0);

    std::vector<ClientFigures> figures(kClients);
    int silentOpen = 0, slowReconnects = 0, stalledHeld = 0;
    {
        Attack attack;
        const auto attackStart = Clock::now();
        attack.Silent(controller.Port(), kSilent);
        attack.SlowWriters(controller.Port(), kSlowWriters);
        attack.Stalled(controller.Port(), kStalledFrames, std::make_shared<const Bytes>(Frame16MiB(7)));
        // Let the attack build up: the thousand opened, the large frames sent.
        while (MsSince(attackStart) < 15000 &&
               (attack.silentOpen < kSilent || attack.stalledHeld < kStalledFrames))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::printf("hostile: attack built in %.0f ms: %d silent opened, %d large frames held\n",
                    MsSince(attackStart), attack.silentOpen.load(), attack.stalledHeld.load());

        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back(RunClient, controller.Port(), c, std::cref(stop), std::ref(figures[c]));
        std::this_thread::sleep_for(kHold);
        stop = true;
        for (std::thread& t : clients) t.join();
        silentOpen = attack.silentOpen;
        slowReconnects = attack.slowReconnects;
        stalledHeld = attack.stalledHeld;
        attack.End();
    }
    const bool idleAgain = BackToIdle(pid, threads0, fds0, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long peak = StatusKiB(pid, "VmHWM");
    const long final = StatusKiB(pid, "VmRSS");

    double worstRequest = 0, worstConnect = 0;
    int requests = 0, connections = 0;
    for (int c = 0; c < kClients; ++c) {
        EXPECT_EQ(figures[c].error, "") << "client " << c;
        worstRequest = std::max(worstRequest, figures[c].worstRequestMs);
        worstConnect = std::max(worstConnect, figures[c].worstConnectMs);
        requests += figures[c].requests;
        connections += figures[c].connections;
    }
    std::printf("hostile: %d silent, %d slow writers (%d reconnections), %d large frames held at the end; "
                "%d clients: %d requests on %d connections, worst request %.1f ms, worst connection and "
                "Hello %.1f ms\n",
                silentOpen, kSlowWriters, slowReconnects, stalledHeld, kClients, requests, connections,
                worstRequest, worstConnect);
    std::printf("hostile: controller resident size idle %.1f MiB, peak %.1f MiB, final %.1f MiB\n", idle / 1024.0,
                peak / 1024.0, final / 1024.0);
    EXPECT_GT(requests, kClients * 100) << "the clients were hardly served";
    EXPECT_LT(worstRequest, kServedWithinMs);
    EXPECT_LT(worstConnect, kServedWithinMs);
    EXPECT_LE(peak - idle, kBudgetKiB + kPeakMarginKiB) << "peak over the frame memory budget and its margin";
    EXPECT_LE(final - idle, kFinalMarginKiB) << "memory not given back";
    EXPECT_TRUE(idleAgain) << "threads " << threads0 << " -> " << CountThreads(pid) << ", descriptors " << fds0
                           << " -> " << CountOpenDescriptors(pid);
}

// 64 senders hold 16 MiB frames one byte short and 64 others ask for 16 MiB
// reads that they never read: memory stays within the budget, and goes back.
TEST(Hostile, LargeFramesAndUnreadRepliesStayWithinTheBudgetAndGoBack)
{
    RaiseDescriptorLimit();
    Controller controller;
    ASSERT_TRUE(controller.Start(Config(R"(, "frame_timeout_ms": 3000)"))) << "the soft controller did not start";
    const pid_t pid = controller.Pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long idle = StatusKiB(pid, "VmRSS");
    const int threads0 = CountThreads(pid), fds0 = CountOpenDescriptors(pid);

    std::atomic<int> unreadAsked{0}, refusedForMemory{0};
    {
        Attack attack;
        for (int i = 0; i < 64; ++i) {
            attack.threads.emplace_back([&] {
                Client c(controller.Port(), 5);
                Bytes payload;
                if (!c.Ok() || !c.Exchange(wire::encode_hello_request(c.NextId(), kSampleTargetPort),
                                           wire::Command::Hello, 0, &payload).empty())
                    return;
                const uint32_t n = wire::kMaxReplyData;
                if (!c.Send(wire::encode_read_request(c.NextId(), kSampleTargetPort, kSampleFreeArea, 0, n))) return;
                ++unreadAsked;
                // A refusal is a bare header; an admitted reply is never read.
                pollfd p{c.Fd(), POLLIN, 0};
                uint8_t head[wire::kHeaderSize];
                if (poll(&p, 1, 2000) > 0 && recv(c.Fd(), head, sizeof head, MSG_PEEK) == sizeof head &&
                    wire::get_u32(head) == wire::kHeaderSize && wire::get_u32(head + 16) == 9)
                    ++refusedForMemory;
                while (!attack.stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            });
        }
        // The reads first, so that some of their replies are admitted.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        attack.Stalled(controller.Port(), 64, std::make_shared<const Bytes>(Frame16MiB(9)));
        std::this_thread::sleep_for(std::chrono::seconds(4));
        attack.End();
    }
    const bool idleAgain = BackToIdle(pid, threads0, fds0, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long peak = StatusKiB(pid, "VmHWM");
    const long final = StatusKiB(pid, "VmRSS");
    std::printf("large: %d unread 16 MiB reads asked, %d refused for memory; resident size idle %.1f MiB, "
                "peak %.1f MiB, final %.1f MiB\n",
                unreadAsked.load(), refusedForMemory.load(), idle / 1024.0, peak / 1024.0, final / 1024.0);
    EXPECT_EQ(unreadAsked.load(), 64);
    EXPECT_GT(refusedForMemory.load(), 0) << "no read was refused: the budget did not bind";
    EXPECT_LT(refusedForMemory.load(), 64) << "no read was admitted";
    EXPECT_LE(peak - idle, kBudgetKiB + kPeakMarginKiB) << "peak over the frame memory budget and its margin";
    EXPECT_LE(final - idle, kFinalMarginKiB) << "memory not given back";
    EXPECT_TRUE(idleAgain) << "threads " << threads0 << " -> " << CountThreads(pid) << ", descriptors " << fds0
                           << " -> " << CountOpenDescriptors(pid);

    // And it still serves.
    Client c(controller.Port());
    Bytes payload;
    ASSERT_EQ(c.Exchange(wire::encode_hello_request(c.NextId(), kSampleTargetPort), wire::Command::Hello, 0, &payload), "");
    EXPECT_EQ(c.Exchange(wire::encode_read_request(c.NextId(), kSampleTargetPort, kSampleFreeArea, 0, 16),
                         wire::Command::Read, 16, &payload), "");
}

// Every place taken by a connection that said Hello, and each of them
// holding a 256 KiB frame one byte short: four times the budget asked for
// at once. The frames beyond the budget are read and dropped, the memory
// stays within the budget plus the threads of 1024 connections, and goes
// back once the frame time-out has closed them.
TEST(Hostile, AThousandAndTwentyFourConnectionsWithAHelloStayWithinTheBudget)
{
    const int kConnections = 1024;
    const uint32_t kFrameData = 256 * 1024;
    RaiseDescriptorLimit();
    Controller controller;
    ASSERT_TRUE(controller.Start(Config(R"(, "frame_timeout_ms": 3000)"))) << "the soft controller did not start";
    const pid_t pid = controller.Pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long idle = StatusKiB(pid, "VmRSS");
    const int threads0 = CountThreads(pid), fds0 = CountOpenDescriptors(pid);

    const Bytes data(kFrameData, 0x3C);
    const Bytes frame = wire::encode_write_request(2, kSampleTargetPort, kSampleFreeArea, 0, data.data(), kFrameData);
    const Bytes stalled(frame.begin(), frame.end() - 1);
    std::vector<std::unique_ptr<Client>> conns;
    int greeted = 0, sent = 0;
    for (int i = 0; i < kConnections; ++i) {
        conns.push_back(std::make_unique<Client>(controller.Port(), 5));
        Bytes payload;
        greeted += conns.back()->Ok() &&
                   conns.back()->Exchange(wire::encode_hello_request(1, kSampleTargetPort), wire::Command::Hello, 0,
                                          &payload).empty();
    }
    // Sent from a few threads: a send blocks while the controller reads.
    {
        std::atomic<int> next{0}, done{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < 8; ++t) {
            senders.emplace_back([&] {
                for (int i; (i = next++) < kConnections;) done += conns[i]->Send(stalled);
            });
        }
        for (std::thread& t : senders) t.join();
        sent = done;
    }
    // The frame time-out closes every connection, admitted or not.
    int closed = 0;
    for (int i = 0; i < 200 && closed < kConnections; ++i) {
        closed = 0;
        for (auto& c : conns) closed += ClosedByPeer(c->Fd());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    conns.clear();
    const bool idleAgain = BackToIdle(pid, threads0, fds0, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long peak = StatusKiB(pid, "VmHWM");
    const long final = StatusKiB(pid, "VmRSS");
    std::printf("full: %d connections with a Hello, %d frames of 256 KiB held one byte short, %d closed by the "
                "frame time-out; resident size idle %.1f MiB, peak %.1f MiB, final %.1f MiB\n",
                greeted, sent, closed, idle / 1024.0, peak / 1024.0, final / 1024.0);
    EXPECT_EQ(greeted, kConnections);
    EXPECT_EQ(sent, kConnections);
    EXPECT_EQ(closed, kConnections);
    EXPECT_LE(peak - idle, kBudgetKiB + kPeakMarginKiB) << "peak over the frame memory budget and its margin";
    EXPECT_LE(final - idle, kFinalMarginKiB) << "memory not given back";
    EXPECT_TRUE(idleAgain) << "threads " << threads0 << " -> " << CountThreads(pid) << ", descriptors " << fds0
                           << " -> " << CountOpenDescriptors(pid);
}

// ---- admission at the default settings ----------------------------------------

// A legitimate client's tries under one attack: each try a new connection,
// its Hello, a write and its read back, and (for the budget) a 1 MiB read.
struct Tries {
    int tries = 0, served = 0;
    double worstMs = 0;
    std::string firstError;
};

Tries LegitimateTries(uint16_t port, std::chrono::milliseconds lasting, bool largeRead)
{
    Tries t;
    const auto end = Clock::now() + lasting;
    for (int round = 0; Clock::now() < end && t.tries < 1000; ++round) {
        ++t.tries;
        const auto start = Clock::now();
        std::string e;
        {
            Client c(port, 3);
            Bytes payload;
            e = c.Ok() ? c.Exchange(wire::encode_hello_request(c.NextId(), kSampleTargetPort), wire::Command::Hello, 0,
                                    &payload)
                       : "cannot connect";
            const Bytes mine = Pattern(0, round);
            if (e.empty())
                e = c.Exchange(wire::encode_write_request(c.NextId(), kSampleTargetPort, kSampleVarArea, 0, mine.data(),
                                                          kSlice),
                               wire::Command::Write, 0, nullptr);
            if (e.empty())
                e = c.Exchange(wire::encode_read_request(c.NextId(), kSampleTargetPort, kSampleVarArea, 0, kSlice),
                               wire::Command::Read, kSlice, &payload);
            if (e.empty() && payload != mine) e = "read back other bytes";
            if (e.empty() && largeRead)
                e = c.Exchange(wire::encode_read_request(c.NextId(), kSampleTargetPort, kSampleFreeArea, 0, 1u << 20),
                               wire::Command::Read, 1u << 20, &payload);
        }
        const double ms = MsSince(start);
        if (e.empty() && ms <= 1000) ++t.served;
        else if (t.firstError.empty()) t.firstError = e.empty() ? "took " + std::to_string(ms) + " ms" : e;
        t.worstMs = std::max(t.worstMs, ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return t;
}

// `count` connections that say Hello (and, with a header, then send the
// header of a 16 MiB write and nothing more), held; each one closed by the
// controller is opened again at once.
void Holders(Attack& attack, uint16_t port, int count, bool header, std::atomic<int>* reopened)
{
    attack.threads.emplace_back([&attack, port, count, header, reopened] {
        std::vector<std::unique_ptr<Client>> conns(count);
        while (!attack.stop) {
            for (auto& c : conns) {
                if (c && c->Ok() && !ClosedByPeer(c->Fd())) continue;
                if (c) ++*reopened;
                c = std::make_unique<Client>(port, 2);
                Bytes payload;
                if (!c->Ok() || !c->Exchange(wire::encode_hello_request(c->NextId(), kSampleTargetPort),
                                             wire::Command::Hello, 0, &payload).empty())
                    continue;
                if (header) {
                    const Bytes frame = wire::encode_write_request(c->NextId(), kSampleTargetPort, kSampleFreeArea, 0,
                                                                   Bytes(64).data(), 64);
                    Bytes head(frame.begin(), frame.begin() + wire::kHeaderSize + 12);
                    wire::put_u32(head.data(), wire::kMaxFrameSize);
                    wire::put_u32(head.data() + wire::kHeaderSize + 8, wire::kMaxWriteData);
                    c->Send(head);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

// `perSecond` new connections a second that say Hello and close after 1 s.
void HelloChurn(Attack& attack, uint16_t port, int perSecond, std::atomic<int>* opened)
{
    attack.threads.emplace_back([&attack, port, perSecond, opened] {
        std::vector<std::pair<Clock::time_point, std::unique_ptr<Client>>> live;
        const auto start = Clock::now();
        while (!attack.stop) {
            const auto due = start + std::chrono::microseconds(1000000LL * *opened / perSecond);
            if (Clock::now() < due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                auto c = std::make_unique<Client>(port, 1);
                Bytes payload;
                if (c->Ok()) c->Exchange(wire::encode_hello_request(c->NextId(), kSampleTargetPort), wire::Command::Hello, 0, &payload);
                live.emplace_back(Clock::now(), std::move(c));
                ++*opened;
            }
            while (!live.empty() && MsSince(live.front().first) >= 1000) live.erase(live.begin());
        }
    });
}

// Threads that open silent connections as fast as they can, each keeping
// its last 256 open.
void SilentFlood(Attack& attack, uint16_t port, int threads, std::atomic<int>* opened)
{
    for (int t = 0; t < threads; ++t) {
        attack.threads.emplace_back([&attack, port, opened] {
            std::vector<std::unique_ptr<Client>> ring(256);
            for (size_t i = 0; !attack.stop; i = (i + 1) % ring.size()) {
                ring[i] = std::make_unique<Client>(port, 1);
                ++*opened;
            }
        });
    }
}

// At the default settings (64 places, 256 waiting for their Hello, 64 MiB of
// frame memory), a legitimate client that connects anew for every try is
// served on every try within a second under 64 connections that said Hello
// and hold their places, under connections that hold headers of 16 MiB
// frames, and under 200 Hello connections a second; and under a flood of
// silent connections opened as fast as this machine can, on nearly every
// try. The figures of each are printed for docs/reliability.md.
TEST(Hostile, ConnectionsThatSaidHelloCannotLockOthersOut)
{
    RaiseDescriptorLimit();
    Controller controller;
    ASSERT_TRUE(controller.Start(R"({ "areas": [ { "group": "0x2000", "size": 256 }, { "group": "0x2040", "size": 16777216 } ] })"))
        << "the soft controller did not start";
    const uint16_t port = controller.Port();
    const auto kPhase = std::chrono::milliseconds(3000);
    struct Row {
        const char* what;
        std::function<void(Attack&, std::atomic<int>*)> start;
        bool largeRead;
        double leastServed;  // of the tries
    };
    const Row rows[] = {
        {"64 Hello-holders", [&](Attack& a, std::atomic<int>* n) { Holders(a, port, 64, false, n); }, false, 1.0},
        {"64 header-only budget holders (16 MiB announced each)",
         [&](Attack& a, std::atomic<int>* n) { Holders(a, port, 64, true, n); }, true, 1.0},
        {"a churn of 200 Hello connections a second", [&](Attack& a, std::atomic<int>* n) { HelloChurn(a, port, 200, n); },
         false, 1.0},
        // Generous for a busy machine; the goal, 99%, is what the figures show.
        {"a silent flood from 4 threads", [&](Attack& a, std::atomic<int>* n) { SilentFlood(a, port, 4, n); }, false, 0.95},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::atomic<int> count{0};
        Tries t;
        double seconds = 0;
        {
            Attack attack;
            r.start(attack, &count);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the attack in place
            const auto start = Clock::now();
            t = LegitimateTries(port, kPhase, r.largeRead);
            seconds = MsSince(start) / 1000;
            attack.End();
        }
        std::printf("admission: %s (%d connections opened or reopened, %.0f a second): %d of %d tries served within "
                    "1 s, worst try %.1f ms%s%s\n",
                    r.what, count.load(), count.load() / (seconds + 0.5), t.served, t.tries, t.worstMs,
                    t.firstError.empty() ? "" : "; first refusal: ", t.firstError.c_str());
        EXPECT_GE(t.tries, 20);
        EXPECT_GE(t.served, static_cast<int>(r.leastServed * t.tries)) << t.firstError;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

}  // namespace
