// The route table and the router's settings, both read from the registry,
// first under HKEY_CURRENT_USER and then under HKEY_LOCAL_MACHINE:
//
//   Software\DaZozozo\Router\Routes   value "5.12.34.56.1.1" = "host:port" (REG_SZ)
//   Software\DaZozozo\Router          TimeoutMs, ConnectTimeoutMs (REG_DWORD)
//
// A net id without a route goes to the soft controller on loopback at its
// default TCP port (wire::kDefaultTcpPort), so that a fresh machine needs no
// set-up.
#pragma once

#include <windows.h>

#include <string>

#include "DeviceRouter.h"
#include "wire_codec.h"

namespace dz::router {

constexpr wchar_t kDefaultHost[] = L"127.0.0.1";
constexpr DWORD kDefaultTimeoutMs = 5000;
constexpr DWORD kDefaultConnectTimeoutMs = 2000;

struct Endpoint {
    std::wstring host;            // IPv4 literal or host name
    unsigned short tcpPort = 0;
};

struct Settings {
    DWORD timeoutMs = kDefaultTimeoutMs;                // every request
    DWORD connectTimeoutMs = kDefaultConnectTimeoutMs;  // every TCP connect
};

// "5.12.34.56.1.1": the six bytes in decimal, the route table's value name.
std::wstring NetIdText(const RixNetId& netId);

// Parses "host:port" (port 1 to 65535, host not empty, surrounding blanks
// ignored). Returns false and leaves *out alone when the text is not that.
bool ParseEndpoint(const std::wstring& text, Endpoint* out);

// The endpoint for netId: the first route found, else the default route.
// A route value that is present but not a REG_SZ "host:port" (another
// type, or text that does not parse) fails with wire::kHrInvalidData rather than
// sending the requests somewhere else.
HRESULT LookupRoute(const RixNetId& netId, Endpoint* out);

// Both settings; a value that is absent, not a REG_DWORD or 0 keeps its
// default.
Settings ReadSettings();

}  // namespace dz::router
