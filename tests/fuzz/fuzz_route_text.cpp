// Fuzzes the router's route-text parsers with any text (each two input
// bytes one UTF-16 unit): a text is refused and leaves the endpoint alone,
// or gives an endpoint with a host free of blanks and colons and a port
// from 1 to 65535; and a route that is not a Modbus one parses as its
// endpoint does.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "router/route_text.h"

using namespace dz::router;

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

void RequireSound(const Endpoint& e)
{
    Require(!e.host.empty() && e.tcpPort >= 1);
    for (wchar_t c : e.host) Require(c != L' ' && c != L'\t' && c != L':');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));

    Endpoint untouched;
    untouched.host = L"untouched";
    Endpoint route = untouched;
    const bool isRoute = ParseRoute(text, &route);
    if (!isRoute) {
        Require(route.host == untouched.host && route.tcpPort == 0);
    } else {
        RequireSound(route);
    }

    Endpoint endpoint = untouched;
    const bool isEndpoint = ParseEndpoint(text, &endpoint);
    if (isEndpoint) RequireSound(endpoint);
    else Require(endpoint.host == untouched.host);
    if (isRoute && route.protocol == Protocol::Wire) {
        Require(isEndpoint && endpoint.host == route.host && endpoint.tcpPort == route.tcpPort);
    }
    return 0;
}
