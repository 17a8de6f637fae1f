// Route values that name a Modbus TCP device: what parses, into what, and
// what is refused (and so fails Connect with the malformed-route HRESULT).
#include <gtest/gtest.h>

#include <string>

#include "router/routes.h"

namespace {

using dz::router::Endpoint;
using dz::router::ParseRoute;
using dz::router::Protocol;

// One row of the table: the route text, whether it parses, and the endpoint fields expected then.
// In a refused row the values after ok are fillers that the test does not compare.
struct RouteCase {
    const wchar_t* text;
    bool ok;
    Protocol protocol;
    const wchar_t* host;
    unsigned short port;
    unsigned unit;
    const wchar_t* tags;
};

// The accepted rows show that blanks around the text are dropped, that the scheme matches in upper
// case too, that unit and tags may come in either order, and that the unit is 1 when not given.
// Text without a scheme gives Protocol::Wire. The refused rows pin the limits: a Modbus route
// needs a port from 1 to 65535, unit 256 is too large, and an empty, unknown or repeated option or
// a trailing & fails the whole route.
const RouteCase kCases[] = {
    {L"127.0.0.1:27800", true, Protocol::Wire, L"127.0.0.1", 27800, 1, L""},
    {L"modbus://127.0.0.1:502", true, Protocol::Modbus, L"127.0.0.1", 502, 1, L""},
    {L"  MODBUS://plc7:1502  ", true, Protocol::Modbus, L"plc7", 1502, 1, L""},
    {L"modbus://10.0.0.5:502?unit=0", true, Protocol::Modbus, L"10.0.0.5", 502, 0, L""},
    {L"modbus://10.0.0.5:502?unit=255", true, Protocol::Modbus, L"10.0.0.5", 502, 255, L""},
    {L"modbus://10.0.0.5:502?unit=17&tags=C:\\plant\\tags.json", true, Protocol::Modbus, L"10.0.0.5", 502, 17,
     L"C:\\plant\\tags.json"},
    {L"modbus://10.0.0.5:502?tags=Z:\\t a g s.json&unit=3", true, Protocol::Modbus, L"10.0.0.5", 502, 3,
     L"Z:\\t a g s.json"},
    {L"modbus://", false, Protocol::Wire, L"", 0, 0, L""},
    {L"modbus://10.0.0.5", false, Protocol::Wire, L"", 0, 0, L""},
    {L"modbus://10.0.0.5:0", false, Protocol::Wire, L"", 0, 0, L""},
    {L"modbus://10.0.0.5:65536", false, Protocol::Wire, L"", 0, 0, L""},
    {L"modbus:// 10.0.0.5:502", false, Protocol::Wire, L"", 0, 0, L""},
    {L"modbus://10.0.0.5:502?", false, Protocol::Wire, L"", 0, 0, L""},
    {L"modbus://10.0.0.5:502?unit=256", false, Protocol::Wire, L"", 0, 0, L""},
    {L"modbus://10.0.0.5:502?unit=-1", false, Protocol::Wire, L"", 0, 0, L""},
    {L"modbus://10.0.0.5:502?unit=", false, Protocol::Wire, L"", 0, 0, L""},
    {L"modbus://10.0.0.5:502?unit=1&unit=2", false, Protocol::Wire, L"", 0, 0, L""},
    {L"modbus://10.0.0.5:502?tags=", false, Protocol::Wire, L"", 0, 0, L""},
    {L"modbus://10.0.0.5:502?unit=1&", false, Protocol::Wire, L"", 0, 0, L""},
    {L"modbus://10.0.0.5:502?speed=9600", false, Protocol::Wire, L"", 0, 0, L""},
    {L"modbus://10.0.0.5:502?unit", false, Protocol::Wire, L"", 0, 0, L""},
    {L"tcp://10.0.0.5:502", false, Protocol::Wire, L"", 0, 0, L""},
};

TEST(ModbusRoute, ParsesTheRouteValue)
{
    for (const RouteCase& c : kCases) {
        Endpoint e;
        // A marker: a refused route must leave the caller's endpoint as it was, and the check
        // below looks for this text.
        e.host = L"untouched";
        const bool ok = ParseRoute(c.text, &e);
        // The pointer difference is the zero-based row, so a failure on the bare scheme prints "9
        // chars: case 7".
        EXPECT_EQ(c.ok, ok) << std::wstring(c.text).size() << " chars: case " << (&c - kCases);
        // Goes by the parser's answer and not by c.ok, so a row accepted by mistake still has its
        // fields compared.
        if (!ok) {
            EXPECT_EQ(std::wstring(L"untouched"), e.host) << "case " << (&c - kCases);
            continue;
        }
        EXPECT_TRUE(c.protocol == e.protocol) << "case " << (&c - kCases);
        EXPECT_EQ(std::wstring(c.host), e.host) << "case " << (&c - kCases);
        EXPECT_EQ(c.port, e.tcpPort) << "case " << (&c - kCases);
        EXPECT_EQ(c.unit, e.unit) << "case " << (&c - kCases);
        EXPECT_EQ(std::wstring(c.tags), e.tagMap) << "case " << (&c - kCases);
    }
}

}  // namespace
