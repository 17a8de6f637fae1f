// The router's socket layer on its own: a socket that TCP connected to
// itself is told apart from one connected to a listening controller, and a
// stream refuses it as an unreachable controller.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "router_fixture.h"
#include "socket.h"
#include "test_peer.h"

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

}  // namespace
}  // namespace dzt
