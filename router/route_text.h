// A route's text as the route table holds it, and the endpoint it names:
// "host:port" for a controller that speaks the wire protocol,
// "modbus://host:port?unit=N&tags=PATH" for a Modbus TCP device,
// "opc.tcp://host[:port][/path][?ns=N&map=PATH]" for an OPC UA server. Plain
// C++17, no Windows header, so that the parsers build natively and are
// fuzzed (tests/fuzz/fuzz_route_text.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace dz::router {

enum class Protocol { Wire, Modbus, OpcUa };

// An OPC UA endpoint's port when its URL names none.
constexpr unsigned short kOpcUaDefaultTcpPort = 4840;

struct Endpoint {
    std::wstring host;            // IPv4 literal or host name
    unsigned short tcpPort = 0;
    bool builtIn = false;         // the built-in route, not one of the table
    Protocol protocol = Protocol::Wire;
    unsigned char unit = 1;       // Modbus: the unit identifier
    std::wstring tagMap;          // Modbus: the tag map's path, or empty
    std::wstring url;             // OPC UA: the endpoint URL, without its options
    unsigned short ns = 1;        // OPC UA: the namespace index of short names
    std::wstring addressMap;      // OPC UA: the address map's path, or empty
};

// Parses "host:port" (port 1 to 65535, host not empty, surrounding blanks
// ignored). Returns false and leaves *out alone when the text is not that.
bool ParseEndpoint(const std::wstring& text, Endpoint* out);

// Parses a route value: "host:port" as ParseEndpoint does, or
// "modbus://host:port" with the options "unit=N" (0 to 255, default 1) and
// "tags=PATH" after a '?', separated by '&', each at most once, or
// "opc.tcp://host[:port][/path]" (port 4840 when left out) with the options
// "ns=N" (0 to 65535, default 1) and "map=PATH", each at most once. Returns false and leaves *out alone when
// the text is none of them.
bool ParseRoute(const std::wstring& text, Endpoint* out);

// The OPC UA form of ParseRoute (opcua_route.cpp), for text[first, last)
// that starts with "opc.tcp://" in any case.
bool ParseOpcUaRoute(const std::wstring& text, size_t first, size_t last, Endpoint* out);
bool StartsWithOpcUaScheme(const std::wstring& text, size_t at);

}  // namespace dz::router
