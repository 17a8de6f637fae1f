// The router's socket layer on its own: a socket that TCP connected to
// itself is told apart from one connected to a listening controller, and a
// stream refuses it as an unreachable controller; the idle watcher sees what
// the peer does to an idle stream, and runs only while streams are open.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <tlhelp32.h>

#include <thread>
#include <vector>

#include "com/com.h"
#include "tests/router/router_fixture.h"
#include "router/socket.h"
#include "tests/router/test_peer.h"

namespace dzt {
namespace {

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A socket bound to a free loopback port and then connected to that same
// port: what a reconnecting client gets when the system hands it the
// closed port it aims at as its local port.
dz::router::UniqueSocket SelfConnected()
{
    dz::router::UniqueSocket s;
    s.Reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in a = Loopback(0);
    int length = sizeof(a);
    if (bind(s.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
        connect(s.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0)
        s.Reset();
    return s;
}

dz::router::UniqueSocket ConnectedTo(uint16_t port)
{
    dz::router::UniqueSocket s;
    s.Reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in a = Loopback(port);
    if (connect(s.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) s.Reset();
    return s;
}

TEST(RouterSocket, TellsASocketConnectedToItselfFromOneConnectedToAController)
{
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    struct Case {
        const char* what;
        dz::router::UniqueSocket socket;
        bool itself;
    } cases[] = {
        {"connected to itself", SelfConnected(), true},
        {"connected to a listening peer", ConnectedTo(peer.Port()), false},
        {"not connected", dz::router::UniqueSocket(), false},
    };
    cases[2].socket.Reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.socket.IsValid());
        EXPECT_EQ(dz::router::IsConnectedToItself(c.socket.Get()), c.itself);
    }
}

// The last step of every connection attempt: a socket connected to itself
// never becomes a stream, so the request that made it fails as unreachable
// instead of reading back its own Hello as a bad reply.
TEST(RouterSocket, AStreamTakesASocketConnectedToAControllerAndRefusesOneConnectedToItself)
{
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    struct Case {
        const char* what;
        dz::router::UniqueSocket socket;
        HRESULT hr;
    } cases[] = {
        {"connected to itself", SelfConnected(), dz::wire::kHrUnreachable},
        {"connected to a listening peer", ConnectedTo(peer.Port()), S_OK},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.socket.IsValid());
        dz::router::TcpStream stream;
        EXPECT_HR(c.hr, stream.Adopt(std::move(c.socket)));
        EXPECT_EQ(stream.IsOpen(), c.hr == S_OK);
    }
}

// A stream connected to a listening socket of this test, and the peer's end.
struct StreamPair {
    StreamPair()
    {
        listener.Reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in a = Loopback(0);
        int length = sizeof(a);
        if (bind(listener.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0 ||
            getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
            listen(listener.Get(), 1) != 0)
            return;
        if (FAILED(stream.Adopt(ConnectedTo(ntohs(a.sin_port))))) return;
        peer.Reset(accept(listener.Get(), nullptr, nullptr));
    }
    bool PeerSends(const std::vector<uint8_t>& bytes)
    {
        return send(peer.Get(), reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0) ==
               static_cast<int>(bytes.size());
    }
    // What ReceiveSome hands out until `size` bytes have come.
    std::vector<uint8_t> Receive(size_t size, HRESULT* hr)
    {
        std::vector<uint8_t> got(size);
        size_t have = 0;
        const dz::router::Deadline deadline(2000);
        *hr = S_OK;
        while (SUCCEEDED(*hr) && have < size) {
            size_t n = 0;
            *hr = stream.ReceiveSome(got.data() + have, size - have, deadline, &n);
            have += n;
        }
        got.resize(have);
        return got;
    }

    dz::router::UniqueSocket listener;
    dz::router::UniqueSocket peer;
    dz::router::TcpStream stream;
};

std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

// Long enough for what the peer did to reach this end of the connection.
constexpr DWORD kArrivesMs = 50;

// What the peer does while the stream is idle, as the look before the next
// request sees it.
TEST(RouterSocket, TheIdleWatchSeesThePeerCloseResetOrSendAndNothingElse)
{
    enum class Peer { Idle, Sends, Closes, Resets };
    const struct {
        const char* what;
        Peer peer;
        bool quiet;
    } cases[] = {
        {"the peer does nothing", Peer::Idle, true},
        {"the peer sends bytes nobody asked for", Peer::Sends, false},
        {"the peer closes", Peer::Closes, false},
        {"the peer resets", Peer::Resets, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamPair pair;
        ASSERT_TRUE(pair.peer.IsValid());
        pair.stream.WatchIdle();
        switch (c.peer) {
        case Peer::Idle: break;
        case Peer::Sends: ASSERT_TRUE(pair.PeerSends({1, 2, 3})); break;
        case Peer::Closes: pair.peer.Reset(); break;
        case Peer::Resets: {
            const linger hard{1, 0};
            setsockopt(pair.peer.Get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
            pair.peer.Reset();
            break;
        }
        }
        Sleep(kArrivesMs);
        EXPECT_EQ(pair.stream.IsQuiet(), c.quiet);
        EXPECT_EQ(pair.stream.IsQuiet(), c.quiet) << "a second look sees the same";
    }
}

// A stream handed back and forth between the watcher and the request path:
// each reply, small or larger than one receive takes, arrives whole and in
// order, with the watcher looking at the stream between them.
TEST(RouterSocket, RepliesArriveWholeBetweenIdleSpells)
{
    StreamPair pair;
    ASSERT_TRUE(pair.peer.IsValid());
    for (size_t size : {size_t{1}, size_t{24}, size_t{65536}, size_t{65537}, size_t{300000}, size_t{24}}) {
        SCOPED_TRACE(size);
        pair.stream.WatchIdle();
        Sleep(kArrivesMs);
        ASSERT_TRUE(pair.stream.IsQuiet());
        const std::vector<uint8_t> reply = Pattern(size);
        std::thread sender([&] { pair.PeerSends(reply); });
        HRESULT hr = E_FAIL;
        const std::vector<uint8_t> got = pair.Receive(size, &hr);
        sender.join();
        EXPECT_HR(S_OK, hr);
        EXPECT_TRUE(got == reply);
    }
}

// Requests that come while the watcher looks: the request takes the stream
// back at once, is not refused for it, and a look that then finds the
// socket readable (the reply has come) does not mark the stream gone. Idle
// spells of about one look period; a look lasts a small part of it, so it
// takes some hundreds of turns for requests to meet looks.
TEST(RouterSocket, ARequestThatMeetsALookIsNeitherRefusedNorMarkedGone)
{
    StreamPair pair;
    ASSERT_TRUE(pair.peer.IsValid());
    const std::vector<uint8_t> reply = Pattern(24);
    for (int i = 0; i < 500; ++i) {
        SCOPED_TRACE(i);
        pair.stream.WatchIdle();
        Sleep(dz::router::kIdleLookPeriodMs + i % 3);
        ASSERT_TRUE(pair.stream.IsQuiet()) << "the peer sent nothing";
        ASSERT_TRUE(pair.PeerSends(reply));
        HRESULT hr = E_FAIL;
        ASSERT_TRUE(pair.Receive(reply.size(), &hr) == reply);
        ASSERT_HR(S_OK, hr);
    }
}

// The watcher's thread exists while a stream is open and is gone once the
// last one is closed, so that nothing of the router runs in a process that
// holds no connection.
int ThreadsOfThisProcess()
{
    const HANDLE taken = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (taken == INVALID_HANDLE_VALUE) return -1;
    const dz::UniqueHandle snapshot(taken);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more; more = Thread32Next(snapshot.Get(), &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    return count;
}

TEST(RouterSocket, TheIdleWatcherRunsWhileAStreamIsOpen)
{
    const int before = ThreadsOfThisProcess();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            StreamPair first;
            ASSERT_TRUE(first.peer.IsValid());
            EXPECT_EQ(ThreadsOfThisProcess(), before + 1);
            StreamPair second;
            ASSERT_TRUE(second.peer.IsValid());
            EXPECT_EQ(ThreadsOfThisProcess(), before + 1) << "one watcher for all streams";
            first.stream.Close();
            EXPECT_EQ(ThreadsOfThisProcess(), before + 1) << "the watcher stays for the open stream";
        }
        EXPECT_EQ(ThreadsOfThisProcess(), before);
    }
}

}  // namespace
}  // namespace dzt
