// DeviceRouter::Connect: the route table, the built-in route, the settings,
// refused connections and the Hello that opens every connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/router/router_fixture.h"
#include "tests/router/test_peer.h"
#include "examples/sample_values.h"

namespace dzt {
namespace {

using dz::ComPtr;

std::wstring LoopbackRoute(uint16_t tcpPort) { return L"127.0.0.1:" + std::to_wstring(tcpPort); }

// Makes a new router for each call and drops its own reference on return, so the tests go on with
// the port alone.
HRESULT Connect(const RixNetId& id, ULONG nPort, ComPtr<DevicePort>* port)
{
    ComPtr<DeviceRouter> router;
    RETURN_IF_FAILED(CreateRouter(&router));
    return router->Connect(&id, nPort, port->Put());
}

// A TCP port on loopback on which nothing listens (taken, then given back).
uint16_t ClosedTcpPort()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    // The address has port 0, so the system picks a free port and getsockname tells which. Without
    // a call to listen, the port never accepts a connection.
    bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(s);
    return ntohs(address.sin_port);
}

TEST(RouterConnect, RefusesNullPointers)
{
    ComPtr<DeviceRouter> router;
    ASSERT_HR(S_OK, CreateRouter(&router));
    const RixNetId id = UniqueNetId();
    EXPECT_HR(E_POINTER, router->Connect(&id, kSampleTargetPort, nullptr));
    // A non-null start value, so that the last check proves that Connect cleared the pointer. It
    // is only compared, never called through.
    DevicePort* port = reinterpret_cast<DevicePort*>(router.Get());
    EXPECT_HR(E_POINTER, router->Connect(nullptr, kSampleTargetPort, &port));
    EXPECT_EQ(port, nullptr);
}

TEST(RouterConnect, FollowsARouteFromTheCurrentUser)
{
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    const RixNetId id = UniqueNetId();
    // This goes to the current user's hive without a private registry. The unique net id keeps it
    // apart from other tests' routes, and the value is deleted at the end of the scope.
    ScopedRoute route(HKEY_CURRENT_USER, id, LoopbackRoute(peer.Port()));

    ComPtr<DevicePort> port;
    ASSERT_HR(S_OK, Connect(id, kSampleTargetPort, &port));
    ASSERT_NE(port.Get(), nullptr);
    // Connect opened the connection: the controller has seen its Hello,
    // carrying the port number.
    const auto hellos = peer.LogOf(wire::Command::Hello);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0].targetPort, kSampleTargetPort);
    EXPECT_EQ(peer.ConnectionsAccepted(), 1);
}

// One net id has a route in both hives, the other only under the machine. The two peers show which
// route was taken: the first Connect must reach the user's peer alone, the second must fall
// through to the machine's.
TEST(RouterConnect, TakesTheCurrentUsersRouteBeforeTheMachines)
{
    TestPeer userPeer;
    TestPeer machinePeer;
    ASSERT_TRUE(userPeer.IsListening());
    ASSERT_TRUE(machinePeer.IsListening());
    const RixNetId both = UniqueNetId();
    const RixNetId machineOnly = UniqueNetId();
    ScopedRoute user(HKEY_CURRENT_USER, both, LoopbackRoute(userPeer.Port()));
    ScopedRoute machine(HKEY_LOCAL_MACHINE, both, LoopbackRoute(machinePeer.Port()));
    ScopedRoute machine2(HKEY_LOCAL_MACHINE, machineOnly, LoopbackRoute(machinePeer.Port()));

    ComPtr<DevicePort> port;
    ASSERT_HR(S_OK, Connect(both, kSampleTargetPort, &port));
    EXPECT_EQ(userPeer.ConnectionsAccepted(), 1);
    // Zero connections here also rules out that the machine's route was tried first and then given
    // up.
    EXPECT_EQ(machinePeer.ConnectionsAccepted(), 0);
    ASSERT_HR(S_OK, Connect(machineOnly, 852, &port));
    EXPECT_EQ(machinePeer.ConnectionsAccepted(), 1);
}

// Both spellings lead to the same peer, so a route that was misread cannot pass by reaching
// something else.
TEST(RouterConnect, AcceptsAHostNameAndBlanksAroundTheRoute)
{
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    const std::wstring routes[] = {L"localhost:" + std::to_wstring(peer.Port()),
                                   L"  127.0.0.1:" + std::to_wstring(peer.Port()) + L" "};
    int expectedConnections = 0;
    for (const std::wstring& value : routes) {
        SCOPED_TRACE(std::string(value.begin(), value.end()));
        const RixNetId id = UniqueNetId();
        ScopedRoute route(HKEY_CURRENT_USER, id, value);
        ComPtr<DevicePort> port;
        EXPECT_HR(S_OK, Connect(id, kSampleTargetPort, &port));
        // The peer counts over the whole test, so each route must add exactly one connection: 1
        // after the first, 2 after the second.
        EXPECT_EQ(peer.ConnectionsAccepted(), ++expectedConnections);
    }
}

// Each text breaks the form host:port in one way, such as a missing host or port, a sign, a letter
// among the digits or a blank inside the host. 65536 is one above the largest TCP port, 65535. The
// expected error differs from the one for a missing route, so a bad entry is not mistaken for an
// absent one.
TEST(RouterConnect, RefusesAMalformedRouteInsteadOfGoingElsewhere)
{
    const wchar_t* const routes[] = {L"", L"127.0.0.1", L"127.0.0.1:", L":27800", L"127.0.0.1:0",
                                     L"127.0.0.1:65536", L"127.0.0.1:27x00", L"127.0.0.1:-1", L"a b:27800"};
    for (const wchar_t* value : routes) {
        SCOPED_TRACE(std::string(value, value + wcslen(value)));
        const RixNetId id = UniqueNetId();
        ScopedRoute route(HKEY_CURRENT_USER, id, value);
        ComPtr<DevicePort> port;
        EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), Connect(id, kSampleTargetPort, &port));
        EXPECT_EQ(port.Get(), nullptr);
    }
}

struct RouteTypeCase {
    const char* what;
    DWORD type;
    bool text;  // the data is the route's text (with its zero), else a number
};

// A route value of another type than REG_SZ, even one that holds a route's
// text, is a mistake in the table: Connect fails instead of looking under
// the machine's routes or going to the default.
TEST(RouterConnect, RefusesARouteValueOfAnotherTypeInsteadOfGoingElsewhere)
{
    // The types marked true carry the text of a route that would work. Code that ignored the type
    // would therefore connect to the peer and be caught by the count at the end.
    const RouteTypeCase types[] = {
        {"REG_DWORD", REG_DWORD, false},      {"REG_QWORD", REG_QWORD, false},
        {"REG_BINARY", REG_BINARY, true},     {"REG_MULTI_SZ", REG_MULTI_SZ, true},
        {"REG_EXPAND_SZ", REG_EXPAND_SZ, true}, {"REG_NONE", REG_NONE, true},
    };
    // The three places tell apart a wrong value that is found first, one that is found only after
    // the user's hive had none, and one that hides a good route of the machine.
    enum Where { UserOnly, MachineOnly, UserOverMachine };
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    // REG_MULTI_SZ ends with a second zero; the others ignore it.
    const std::wstring text = LoopbackRoute(peer.Port()) + L'\0';
    // Eight bytes serve both number types: REG_QWORD stores them all, REG_DWORD the first four,
    // which on a little-endian machine hold the whole port number.
    const uint64_t number = peer.Port();
    for (const RouteTypeCase& c : types) {
        for (Where where : {UserOnly, MachineOnly, UserOverMachine}) {
            SCOPED_TRACE(std::string(c.what) + (where == UserOnly ? " in HKCU" : where == MachineOnly ? " in HKLM"
                                                                                  : " in HKCU over a sound HKLM route"));
            const RixNetId id = UniqueNetId();
            const void* data = c.text ? static_cast<const void*>(text.c_str()) : &number;
            // text already ends with one zero of its own and the size adds another. For port 27800
            // that is 16 characters plus 1, so 34 bytes.
            const DWORD size = c.text ? static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))
                                      : (c.type == REG_DWORD ? 4 : 8);
            ScopedRoute wrong(where == MachineOnly ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, id, c.type, data, size);
            // A pointer, because the machine's route exists in one of the three places only, yet
            // has to last until Connect has run.
            std::unique_ptr<ScopedRoute> sound;
            if (where == UserOverMachine)
                sound = std::make_unique<ScopedRoute>(HKEY_LOCAL_MACHINE, id, LoopbackRoute(peer.Port()));
            ComPtr<DevicePort> port;
            EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), Connect(id, kSampleTargetPort, &port));
            EXPECT_EQ(port.Get(), nullptr);
        }
    }
    // One peer serves all 18 cases, 6 types in 3 places, and none of them may have reached it.
    EXPECT_EQ(peer.ConnectionsAccepted(), 0) << "a route of the wrong type was followed";
}

struct NoRouteCase {
    const char* what;
    RixNetId id;
    bool routeInTable;  // a valid route for id is in the table
    HRESULT expected;
};

TEST(RouterConnect, RefusesANetIdWithoutARouteAndTheSixZeroNetIdAlways)
{
    // A private registry: no route that another program wrote can apply.
    ScopedRegistryOverride isolated({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE});
    ASSERT_TRUE(isolated.Ok());
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    // The last two rows guard the comparison with the built-in net id: all six bytes must match,
    // and in their order.
    const NoRouteCase cases[] = {
        {"a net id without a route", UniqueNetId(), false, wire::kHrNoRoute},
        // Not a net address: said so, not "no route".
        {"six zeros (an IP address typed as a net id)", RixNetId{{0, 0, 0, 0, 0, 0}}, false, wire::kHrNotNetAddress},
        {"six zeros, even with a route in the table", RixNetId{{0, 0, 0, 0, 0, 0}}, true, wire::kHrNotNetAddress},
        {"a neighbour of the built-in net id", RixNetId{{127, 0, 0, 1, 1, 2}}, false, wire::kHrNoRoute},
        {"the built-in net id's bytes in another order", RixNetId{{1, 1, 127, 0, 0, 1}}, false, wire::kHrNoRoute},
    };
    for (const NoRouteCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ScopedRoute> route;
        // The route leads to a listening peer, so Connect could succeed if it looked into the
        // table before judging the net id.
        if (c.routeInTable) route.reset(new ScopedRoute(HKEY_CURRENT_USER, c.id, LoopbackRoute(peer.Port())));
        ComPtr<DevicePort> port;
        EXPECT_HR(c.expected, Connect(c.id, kSampleTargetPort, &port));
        EXPECT_EQ(port.Get(), nullptr);
    }
    EXPECT_EQ(peer.ConnectionsAccepted(), 0);
}

// Needs the real default port, as the built-in route cannot be pointed elsewhere without a table
// entry. The private registry keeps such an entry from taking its place.
TEST(RouterConnect, RoutesTheBuiltInNetIdToTheSoftControllersDefaultPort)
{
    ScopedRegistryOverride isolated({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE});
    ASSERT_TRUE(isolated.Ok());
    TestPeer peer(wire::kDefaultTcpPort);
    // A taken port says nothing about the router, so the test is skipped instead of failed.
    if (!peer.IsListening())
        GTEST_SKIP() << "TCP port " << wire::kDefaultTcpPort << " is taken (a soft controller runs there)";
    const RixNetId id{{127, 0, 0, 1, 1, 1}};
    ComPtr<DevicePort> port;
    ASSERT_HR(S_OK, Connect(id, kSampleTargetPort, &port));
    EXPECT_EQ(peer.ConnectionsAccepted(), 1);
    ASSERT_EQ(peer.LogOf(wire::Command::Hello).size(), 1u);
    EXPECT_EQ(peer.LogOf(wire::Command::Hello)[0].targetPort, kSampleTargetPort);
}

TEST(RouterConnect, ARouteInTheTableOverridesTheBuiltInRoute)
{
    ScopedRegistryOverride isolated({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE});
    ASSERT_TRUE(isolated.Ok());
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    const RixNetId id{{127, 0, 0, 1, 1, 1}};
    const HKEY hives[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
    int expectedConnections = 0;
    for (HKEY hive : hives) {
        SCOPED_TRACE(hive == HKEY_CURRENT_USER ? "HKCU" : "HKLM");
        // The route lives for one round, so the round for HKLM runs with no entry left under HKCU
        // that would be found first.
        ScopedRoute route(hive, id, LoopbackRoute(peer.Port()));
        ComPtr<DevicePort> port;
        ASSERT_HR(S_OK, Connect(id, kSampleTargetPort, &port));
        EXPECT_EQ(peer.ConnectionsAccepted(), ++expectedConnections);
    }
    // A malformed route overrides it too: it fails instead of going to the
    // built-in controller.
    ScopedRoute bad(HKEY_CURRENT_USER, id, L"127.0.0.1");
    ComPtr<DevicePort> port;
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), Connect(id, kSampleTargetPort, &port));
}

// The route is well formed and its port was free a moment ago, so the failure comes from the TCP
// connection and not from the table.
TEST(RouterConnect, FailsWhenTheControllerRefusesTheConnection)
{
    const RixNetId id = UniqueNetId();
    ScopedRoute route(HKEY_CURRENT_USER, id, LoopbackRoute(ClosedTcpPort()));
    ComPtr<DevicePort> port;
    EXPECT_HR(wire::kHrUnreachable, Connect(id, kSampleTargetPort, &port));
    EXPECT_EQ(port.Get(), nullptr);
}

struct HelloCase {
    HelloMode mode;
    HRESULT expected;
};

// Each way of answering the Hello badly has its own error, and in none of them may the caller get
// a port. A refusal and another version both count as a version mismatch.
TEST(RouterConnect, FailsWhenTheHelloIsRefusedOrWrong)
{
    // A short request time-out for the Hello that is never answered; the
    // settings go to this process's private registry.
    ScopedRegistryOverride isolated({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE});
    ASSERT_TRUE(isolated.Ok());
    // Without this the silent peer would hold the test for the default time-out, 5000 ms as the
    // settings test below expects it.
    SetRouterSetting(HKEY_CURRENT_USER, L"TimeoutMs", 300);

    const HelloCase cases[] = {
        {HelloMode::Refuse, wire::kHrVersionMismatch},
        {HelloMode::OtherVersion, wire::kHrVersionMismatch},
        {HelloMode::BadMagic, wire::kHrBadReply},
        {HelloMode::Silent, wire::kHrTimeout},
    };
    for (const HelloCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        // A new peer for each case starts with an empty log, so the count below belongs to this
        // case alone.
        TestPeer peer;
        ASSERT_TRUE(peer.IsListening());
        peer.SetHelloMode(c.mode);
        const RixNetId id = UniqueNetId();
        ScopedRoute route(HKEY_CURRENT_USER, id, LoopbackRoute(peer.Port()));
        ComPtr<DevicePort> port;
        EXPECT_HR(c.expected, Connect(id, kSampleTargetPort, &port));
        EXPECT_EQ(port.Get(), nullptr);
        // Exactly one Hello: the request did reach the peer, and Connect did not try again after
        // the failure.
        EXPECT_EQ(peer.LogOf(wire::Command::Hello).size(), 1u);
    }
}

// One state of the two hives. A value is written only where its flag is set, so a 0 beside a false
// flag means absent, while a 0 beside a true flag is really stored.
struct SettingCase {
    const char* what;
    bool user, machine;  // whether TimeoutMs is written there
    DWORD userValue, machineValue;
    DWORD expected;
};

TEST(RouterSettings, TimeOutComesFromTheUserThenTheMachineThenTheDefault)
{
    // 5000 is the router's default in ms. The last row stores a 0 and expects that default, so 0
    // does not mean an endless or immediate time-out.
    const SettingCase cases[] = {
        {"nothing set", false, false, 0, 0, 5000},
        {"user", true, false, 1234, 0, 1234},
        {"machine", false, true, 0, 777, 777},
        {"user before machine", true, true, 1234, 777, 1234},
        {"0 keeps the default", true, false, 0, 0, 5000},
    };
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew in each round, so no value from the round before is left. The route below must
        // come after it, or it would be written to the real hive.
        ScopedRegistryOverride isolated({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE});
        ASSERT_TRUE(isolated.Ok());
        if (c.user) SetRouterSetting(HKEY_CURRENT_USER, L"TimeoutMs", c.userValue);
        if (c.machine) SetRouterSetting(HKEY_LOCAL_MACHINE, L"TimeoutMs", c.machineValue);
        const RixNetId id = UniqueNetId();
        ScopedRoute route(HKEY_CURRENT_USER, id, LoopbackRoute(peer.Port()));
        ComPtr<DevicePort> port;
        ASSERT_HR(S_OK, Connect(id, kSampleTargetPort, &port));
        ULONG timeout = 0;
        // Asks the port for the time-out it was given, which checks the setting without waiting
        // for a request to expire.
        EXPECT_HR(S_OK, port->GetTimeout(&timeout));
        EXPECT_EQ(timeout, c.expected);
    }
}

// A setting is treated more mildly than a route: a route value of the wrong type makes Connect
// fail, while a setting of the wrong type is passed over and the search goes on under the machine.
TEST(RouterSettings, IgnoresASettingOfTheWrongType)
{
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    ScopedRegistryOverride isolated({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE});
    ASSERT_TRUE(isolated.Ok());
    const wchar_t text[] = L"100";
    // sizeof counts the closing zero, so 8 bytes are stored for the three digits.
    SetRouterValue(HKEY_CURRENT_USER, L"TimeoutMs", REG_SZ, text, sizeof(text));
    // A value of its own for the machine tells the outcomes apart: 100 would mean that the text
    // was parsed, 5000 that the search stopped at the user's value.
    SetRouterSetting(HKEY_LOCAL_MACHINE, L"TimeoutMs", 4321);
    const RixNetId id = UniqueNetId();
    ScopedRoute route(HKEY_CURRENT_USER, id, LoopbackRoute(peer.Port()));
    ComPtr<DevicePort> port;
    ASSERT_HR(S_OK, Connect(id, kSampleTargetPort, &port));
    ULONG timeout = 0;
    EXPECT_HR(S_OK, port->GetTimeout(&timeout));
    EXPECT_EQ(timeout, 4321u) << "a text value under the user is skipped, not read as a number";
}

}  // namespace
}  // namespace dzt
