// Route values that name an OPC UA server endpoint: what parses, into what
// (the endpoint URL the Hello carries, the namespace of short names, the
// address map's path), and
// what is refused (and so fails Connect with the malformed-route HRESULT).
#include <gtest/gtest.h>

#include <string>

#include "router/routes.h"

namespace {

using dz::router::Endpoint;
using dz::router::ParseRoute;
using dz::router::Protocol;

// One row: the route text and, where ok is true, the endpoint it must give. The other values of a
// refused row are not compared.
struct RouteCase {
    const wchar_t* text;
    bool ok;
    const wchar_t* host;
    unsigned short port;
    const wchar_t* url;
    unsigned ns;
    // The default lets a row without a map stop after ns and still expect an empty path.
    const wchar_t* map = L"";
};

// A route without a port gets 4840, and one without ns gets namespace 1. The namespace may go up
// to 65535, so 65536 is refused. A blank is accepted inside the map path but not in the host or
// the URL path, and a host with a non-ASCII letter is refused. An empty, repeated or unknown
// option fails the whole route; it is not skipped.
const RouteCase kCases[] = {
    {L"opc.tcp://127.0.0.1:4840/dz?ns=2", true, L"127.0.0.1", 4840, L"opc.tcp://127.0.0.1:4840/dz", 2},
    {L"opc.tcp://plc7:48010", true, L"plc7", 48010, L"opc.tcp://plc7:48010", 1},
    {L"opc.tcp://plc7", true, L"plc7", 4840, L"opc.tcp://plc7", 1},
    {L"opc.tcp://plc7/a/b", true, L"plc7", 4840, L"opc.tcp://plc7/a/b", 1},
    {L"  OPC.TCP://plc7:4841/UA/Server?ns=0  ", true, L"plc7", 4841, L"opc.tcp://plc7:4841/UA/Server", 0},
    {L"opc.tcp://10.0.0.5:4840?ns=65535", true, L"10.0.0.5", 4840, L"opc.tcp://10.0.0.5:4840", 65535},
    {L"opc.tcp://", false, L"", 0, L"", 0},
    {L"opc.tcp:///dz", false, L"", 0, L"", 0},
    {L"opc.tcp://plc7:0/dz", false, L"", 0, L"", 0},
    {L"opc.tcp://plc7:65536", false, L"", 0, L"", 0},
    {L"opc.tcp:// plc7:4840", false, L"", 0, L"", 0},
    {L"opc.tcp://plc7:4840/a b", false, L"", 0, L"", 0},
    {L"opc.tcp://pl\u00e9c:4840", false, L"", 0, L"", 0},
    {L"opc.tcp://plc7:4840?", false, L"", 0, L"", 0},
    {L"opc.tcp://plc7:4840?ns=65536", false, L"", 0, L"", 0},
    {L"opc.tcp://plc7:4840?ns=", false, L"", 0, L"", 0},
    {L"opc.tcp://plc7:4840?ns=1&ns=2", false, L"", 0, L"", 0},
    {L"opc.tcp://plc7:4840?unit=1", false, L"", 0, L"", 0},
    {L"opc.tcp://plc7:4840?ns=1&", false, L"", 0, L"", 0},
    {L"opc.tcp://plc7:4840/dz?ns=2&map=C:\\plant\\ua map.json", true, L"plc7", 4840, L"opc.tcp://plc7:4840/dz", 2,
     L"C:\\plant\\ua map.json"},
    {L"opc.tcp://plc7?map=m.json&ns=3", true, L"plc7", 4840, L"opc.tcp://plc7", 3, L"m.json"},
    {L"opc.tcp://plc7?map=", false, L"", 0, L"", 0},
    {L"opc.tcp://plc7?map=a.json&map=b.json", false, L"", 0, L"", 0},
    {L"opc.tcp://plc7?tags=a.json", false, L"", 0, L"", 0},
    {L"opc.udp://plc7:4840", false, L"", 0, L"", 0},
};

TEST(OpcUaRoute, ParsesTheRouteValue)
{
    for (const RouteCase& c : kCases) {
        Endpoint e;
        // Parsing must not touch the endpoint when it refuses the text; this marker shows whether
        // the host was overwritten.
        e.host = L"untouched";
        const bool ok = ParseRoute(c.text, &e);
        EXPECT_EQ(c.ok, ok) << "case " << (&c - kCases);
        // A refused row has no fields to compare, so only the marker is checked.
        if (!ok) {
            EXPECT_EQ(std::wstring(L"untouched"), e.host) << "case " << (&c - kCases);
            continue;
        }
        // The table has no protocol column because every accepted row must give OpcUa.
        EXPECT_TRUE(e.protocol == Protocol::OpcUa) << "case " << (&c - kCases);
        EXPECT_EQ(std::wstring(c.host), e.host) << "case " << (&c - kCases);
        EXPECT_EQ(c.port, e.tcpPort) << "case " << (&c - kCases);
        EXPECT_EQ(std::wstring(c.url), e.url) << "case " << (&c - kCases);
        EXPECT_EQ(c.ns, e.ns) << "case " << (&c - kCases);
        EXPECT_EQ(std::wstring(c.map), e.addressMap) << "case " << (&c - kCases);
    }
}

}  // namespace
