// Load: 32 clients of the soft controller at once, each on a connection of
// its own, writing and reading back its own area by address and its own
// variable by name for a bounded number of requests. Nothing is lost or
// mixed between clients, no request fails, and every area holds its
// client's last write at the end. Then connection churn: many connections
// from many threads that end in every way a connection can end (at once,
// holding handles, in the middle of a header or a frame, reset, after
// garbage), after which the controller holds as many descriptors and
// threads as before and still serves. The controller runs as a child
// process on a free loopback port; every socket has a time-out, so the
// tests end by themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/native/native_peers.h"
#include "examples/sample_values.h"

namespace {

using namespace dzload;

const int kClients = 32;
const int kRounds = 3000;         // per client; each round is 2 requests, every 4th 4 more by name
const uint32_t kArea = kSampleVarArea;
const uint32_t kSlice = 256;      // bytes of the area that belong to one client
const uint32_t kWritten = 200;    // bytes a client writes and reads back per round

// Every client may wait for its Hello at once: the clients connect together,
// twice as many as the default limit before the Hello, and on a busy machine
// one that is not scheduled for 20 ms between its connection and its Hello
// would be the oldest without one, closed to make room for the others. That
// limit has tests of its own; here every client is a sound one.
//
// The places are many for the same reason: the churn below has at most 16
// connections open at a time, but a connection its client has ended holds
// its place until the controller's thread for it is scheduled and reads the
// end, and on a busy machine dozens can wait for that, some with bytes
// unread that make them look like a Hello about to be served. The cap has
// tests of its own as well.
std::string ConfigText()
{
    std::ostringstream s;
    s << R"({ "max_connections": 256, "max_before_hello": 256, "areas": [ { "group": "0x2000", "size": )" << kClients * kSlice
      << R"( } ], "variables": [)";
    for (int c = 0; c < kClients; ++c) {
        s << (c ? "," : "") << R"({ "name": "LOAD.client)" << c << R"(", "type": "INT32", "group": "0x2000", "offset": )"
          << c * kSlice + kWritten << " }";
    }
    s << "] }";
    return s.str();
}

Bytes Pattern(int client, int round)
{
    Bytes b(kWritten);
    for (uint32_t i = 0; i < kWritten; ++i) b[i] = static_cast<uint8_t>(client * 7 + round * 13 + i);
    b[0] = static_cast<uint8_t>(client);
    b[1] = static_cast<uint8_t>(round);
    b[2] = static_cast<uint8_t>(round >> 8);
    return b;
}

struct ClientResult {
    std::string error;  // the first failure, empty if none
    int requests = 0;
};

// What one client does: its own slice by address, its own variable by name.
void RunClient(uint16_t port, int c, std::mutex& m, std::condition_variable& cv, bool& go, ClientResult& out)
{
    Client client(port);
    if (!client.Ok()) {
        out.error = "cannot connect";
        return;
    }
    auto fail = [&](const std::string& what, int round) {
        out.error = what + " in round " + std::to_string(round);
    };
    Bytes payload;
    std::string e = client.Exchange(wire::encode_hello_request(client.NextId(), kSampleTargetPort), wire::Command::Hello, 0, &payload);
    if (!e.empty()) return fail("hello: " + e, -1);
    {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return go; })) return fail("never started", -1);
    }
    const std::string name = "LOAD.client" + std::to_string(c);
    for (int round = 0; round < kRounds; ++round) {
        const Bytes mine = Pattern(c, round);
        e = client.Exchange(wire::encode_write_request(client.NextId(), kSampleTargetPort, kArea, c * kSlice, mine.data(), kWritten),
                            wire::Command::Write, 0, nullptr);
        if (!e.empty()) return fail("write: " + e, round);
        e = client.Exchange(wire::encode_read_request(client.NextId(), kSampleTargetPort, kArea, c * kSlice, kWritten),
                            wire::Command::Read, kWritten, &payload);
        if (!e.empty()) return fail("read: " + e, round);
        if (payload != mine) return fail("read back another client's or another round's bytes", round);
        out.requests += 2;
        if (round % 4 != 0) continue;

        // By name: a handle of its own, its value written and read through
        // it, and the handle given back.
        e = client.Exchange(wire::encode_read_write_request(client.NextId(), kSampleTargetPort, 0xF003, 0, 4,
                                                            reinterpret_cast<const uint8_t*>(name.data()),
                                                            static_cast<uint32_t>(name.size())),
                            wire::Command::ReadWrite, 4, &payload);
        if (!e.empty() || payload.size() != 4) return fail("handle: " + e, round);
        const Bytes handleBytes = payload;
        const uint32_t handle = wire::get_u32(handleBytes.data());
        uint8_t value[4];
        wire::put_u32(value, static_cast<uint32_t>(c * 100000 + round));
        e = client.Exchange(wire::encode_write_request(client.NextId(), kSampleTargetPort, 0xF005, handle, value, 4),
                            wire::Command::Write, 0, nullptr);
        if (!e.empty()) return fail("value write: " + e, round);
        e = client.Exchange(wire::encode_read_request(client.NextId(), kSampleTargetPort, 0xF005, handle, 4), wire::Command::Read,
                            4, &payload);
        if (!e.empty()) return fail("value read: " + e, round);
        if (payload != Bytes(value, value + 4)) return fail("read back another value by name", round);
        e = client.Exchange(wire::encode_write_request(client.NextId(), kSampleTargetPort, 0xF006, 0, handleBytes.data(), 4),
                            wire::Command::Write, 0, nullptr);
        if (!e.empty()) return fail("release: " + e, round);
        out.requests += 4;
    }
}

TEST(Load, ThirtyTwoClientsAtOnceEachReadBackOnlyTheirOwn)
{
    Controller controller;
    ASSERT_TRUE(controller.Start(ConfigText())) << "the soft controller did not start";
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::vector<ClientResult> results(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c)
        threads.emplace_back(RunClient, controller.Port(), c, std::ref(m), std::ref(cv), std::ref(go), std::ref(results[c]));
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(m);
        go = true;
    }
    cv.notify_all();
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int requests = 0;
    for (int c = 0; c < kClients; ++c) {
        EXPECT_EQ(results[c].error, "") << "client " << c;
        requests += results[c].requests;
    }
    std::printf("load: %d clients, %d requests in %.2f s (%.0f requests/s)\n", kClients, requests, seconds,
                requests / seconds);

    // Afterwards every slice holds its client's last write, and every
    // variable its client's last value.
    Client check(controller.Port());
    ASSERT_TRUE(check.Ok());
    Bytes payload;
    ASSERT_EQ(check.Exchange(wire::encode_hello_request(check.NextId(), kSampleTargetPort), wire::Command::Hello, 0, &payload), "");
    for (int c = 0; c < kClients; ++c) {
        ASSERT_EQ(check.Exchange(wire::encode_read_request(check.NextId(), kSampleTargetPort, kArea, c * kSlice, kSlice),
                                 wire::Command::Read, kSlice, &payload), "");
        EXPECT_EQ(Bytes(payload.begin(), payload.begin() + kWritten), Pattern(c, kRounds - 1)) << "client " << c;
        const int lastByName = (kRounds - 1) / 4 * 4;
        EXPECT_EQ(wire::get_u32(payload.data() + kWritten), static_cast<uint32_t>(c * 100000 + lastByName))
            << "client " << c;
    }
}

// ---- connection churn ---------------------------------------------------------

const int kChurnThreads = 16;
const int kChurnPerThread = 60;

// One connection that ends in the way `kind` picks; false if the
// controller refused something a sound client may do.
bool OneChurnConnection(uint16_t port, int kind)
{
    Client client(port);
    if (!client.Ok()) return false;
    Bytes payload;
    const std::string name = "LOAD.client1";
    switch (kind) {
    case 0: return true;  // connects and goes
    case 1:               // holds handles when it goes
        if (!client.Exchange(wire::encode_hello_request(client.NextId(), kSampleTargetPort), wire::Command::Hello, 0, &payload).empty())
            return false;
        for (int i = 0; i < 5; ++i) {
            const Bytes req = wire::encode_read_write_request(client.NextId(), kSampleTargetPort, 0xF003, 0, 4,
                                                              reinterpret_cast<const uint8_t*>(name.data()),
                                                              static_cast<uint32_t>(name.size()));
            if (!client.Exchange(req, wire::Command::ReadWrite, 4, &payload).empty()) return false;
        }
        return true;
    case 2: {  // half a header
        const Bytes hello = wire::encode_hello_request(client.NextId(), kSampleTargetPort);
        return client.Send(Bytes(hello.begin(), hello.begin() + 7));
    }
    case 3: {  // a header that announces 1 MiB, and a little of it
        Bytes data(1u << 20);
        const Bytes frame = wire::encode_write_request(client.NextId(), kSampleTargetPort, kArea, 0, data.data(), 1u << 20);
        return client.Send(Bytes(frame.begin(), frame.begin() + 120));
    }
    case 4: {  // a request under way, then a reset
        if (!client.Exchange(wire::encode_hello_request(client.NextId(), kSampleTargetPort), wire::Command::Hello, 0, &payload).empty())
            return false;
        client.Send(wire::encode_read_request(client.NextId(), kSampleTargetPort, kArea, 0, 64));
        client.Abort();
        return true;
    }
    default: {  // garbage where a header belongs
        Bytes junk(64);
        for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + kind);
        return client.Send(junk);
    }
    }
}

TEST(Load, ConnectionsEndingInEveryWayLeaveTheControllerAsItWas)
{
    Controller controller;
    ASSERT_TRUE(controller.Start(ConfigText())) << "the soft controller did not start";
    const int fds0 = CountOpenDescriptors(controller.Pid());
    const int threads0 = CountThreads(controller.Pid());
    ASSERT_GT(fds0, 0);
    ASSERT_GT(threads0, 0);

    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int t = 0; t < kChurnThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kChurnPerThread; ++i) {
                if (!OneChurnConnection(controller.Port(), (t + i) % 6)) ++refused;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(refused.load(), 0);

    // The controller notices every ended connection within its accept
    // loop's tenth of a second; give it at most ten seconds.
    int fds = -1, live = -1;
    for (int i = 0; i < 100; ++i) {
        fds = CountOpenDescriptors(controller.Pid());
        live = CountThreads(controller.Pid());
        if (fds == fds0 && live == threads0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("churn: %d connections; descriptors %d -> %d, threads %d -> %d\n", kChurnThreads * kChurnPerThread,
                fds0, fds, threads0, live);
    EXPECT_EQ(fds, fds0) << "descriptors left open";
    EXPECT_EQ(live, threads0) << "connection threads left behind";

    // And it still serves, by address and by name.
    Client client(controller.Port());
    ASSERT_TRUE(client.Ok());
    Bytes payload;
    ASSERT_EQ(client.Exchange(wire::encode_hello_request(client.NextId(), kSampleTargetPort), wire::Command::Hello, 0, &payload), "");
    ASSERT_EQ(client.Exchange(wire::encode_read_request(client.NextId(), kSampleTargetPort, kArea, 0, 16), wire::Command::Read, 16,
                              &payload), "");
    const std::string name = "LOAD.client0";
    EXPECT_EQ(client.Exchange(wire::encode_read_write_request(client.NextId(), kSampleTargetPort, 0xF003, 0, 4,
                                                              reinterpret_cast<const uint8_t*>(name.data()),
                                                              static_cast<uint32_t>(name.size())),
                              wire::Command::ReadWrite, 4, &payload), "");
}

}  // namespace
