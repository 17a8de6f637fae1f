// The route table and the router's settings, both read from the registry,
// first under HKEY_CURRENT_USER and then under HKEY_LOCAL_MACHINE:
//
//   Software\DaZozozo\Router\Routes   value "5.12.34.56.1.1" = "host:port" (REG_SZ)
//                                     or "modbus://host:port?unit=N&tags=PATH"
//   Software\DaZozozo\Router          TimeoutMs, ConnectTimeoutMs (REG_DWORD),
//                                     TraceFile (REG_SZ)
//
// Both keys are read in the 64-bit registry view (KEY_WOW64_64KEY), by the
// 32-bit router as by the 64-bit one: on 64-bit Windows a 32-bit process
// would otherwise read HKLM\Software through WOW6432Node and miss what the
// 64-bit reg.exe of an administrator prompt wrote. On 32-bit Windows the
// flag changes nothing. (HKCU\Software is one view anyway.)
//
// Only a route leads to a controller: a net id without one fails with
// DZ_E_NO_ROUTE, or with DZ_E_ROUTE_IN_OTHER_VIEW when HKLM's 32-bit view
// holds a route of that name (one that a 32-bit reg.exe wrote, and that no
// router reads); the six-zero net id (what any text that is not a net
// address parses to, an IP address among them) never routes and fails with
// DZ_E_NOT_NET_ADDRESS. One net id of our own, 127.0.0.1.1.1, has a built-in route
// to the soft controller on loopback at its default TCP port, so that the
// samples need no set-up; a route in the table overrides it.
#pragma once

#include <windows.h>

#include <string>

#include "DeviceRouter.h"
#include "router/route_text.h"
#include "common/net_address.h"
#include "common/wire_codec.h"

namespace dz::router {

static_assert(sizeof(RixNetId::b) == kNetAddressBytes, "a net id is the six bytes of a net address");

// Where the built-in route of kBuiltInNetId (net_address.h) leads.
constexpr wchar_t kBuiltInHost[] = L"127.0.0.1";
constexpr unsigned short kBuiltInTcpPort = wire::kDefaultTcpPort;
constexpr DWORD kDefaultTimeoutMs = 5000;
constexpr DWORD kDefaultConnectTimeoutMs = 2000;

struct Settings {
    DWORD timeoutMs = kDefaultTimeoutMs;                // every request
    DWORD connectTimeoutMs = kDefaultConnectTimeoutMs;  // every TCP connect
    std::wstring traceFile;                             // empty: no trace
};

// "5.12.34.56.1.1": the six bytes in decimal, the route table's value name.
std::wstring NetIdText(const RixNetId& netId);

// The endpoint for netId: the first route found, else the built-in route
// of kBuiltInNetId. Fails with DZ_E_NO_ROUTE (or DZ_E_ROUTE_IN_OTHER_VIEW)
// for any other net id without a route, and with DZ_E_NOT_NET_ADDRESS for
// the six-zero net id whatever the table holds. A route value
// that is present but not a REG_SZ "host:port" (another type, or text that
// does not parse) fails with wire::kHrInvalidData rather than sending the
// requests somewhere else.
HRESULT LookupRoute(const RixNetId& netId, Endpoint* out);

// The settings. A time-out that is absent, not a REG_DWORD or 0 keeps its
// default; TraceFile is the first text value found, else empty.
Settings ReadSettings();

}  // namespace dz::router
