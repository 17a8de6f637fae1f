// The parsers of a route's text (see route_text.h).
#include "router/route_text.h"

#include <cwctype>

namespace dz::router {
namespace {

// Parses the text of a route into an Endpoint. ParseRoute trims blanks and picks the form by its
// scheme: an OPC UA value goes to ParseOpcUaRoute, a value without either scheme to ParseEndpoint,
// and the Modbus form is read in place, with ParseEndpoint for its host and port. Once a scheme
// matches, a mistake behind it fails the route and no other form is tried.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Must stay lower case, as only the route's characters are lowered before the comparison.
constexpr wchar_t kScheme[] = L"modbus://";
constexpr size_t kSchemeLength = sizeof(kScheme) / sizeof(kScheme[0]) - 1;

bool StartsWithScheme(const std::wstring& text, size_t at)
{
    if (text.size() - at < kSchemeLength) return false;
    for (size_t i = 0; i < kSchemeLength; ++i)
        if (static_cast<wchar_t>(std::towlower(text[at + i])) != kScheme[i]) return false;
    return true;
}

bool ParseUnit(const std::wstring& value, unsigned char* unit)
{
    // Three digits at most, so n stays below 1000 and cannot overflow; 256 to 999 fail further
    // down.
    if (value.empty() || value.size() > 3) return false;
    unsigned n = 0;
    for (wchar_t c : value) {
        if (c < L'0' || c > L'9') return false;
        n = n * 10 + static_cast<unsigned>(c - L'0');
    }
    if (n > 255) return false;
    *unit = static_cast<unsigned char>(n);
    return true;
}

}  // namespace

bool ParseEndpoint(const std::wstring& text, Endpoint* out)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    // The last colon parts host and port. In "  plc:502 " first is 2, colon 5 and last 9, which
    // gives plc and 502. The test for 0 keeps last - 1 from wrapping on empty text.
    const size_t colon = text.rfind(L':', last == 0 ? 0 : last - 1);
    if (colon == std::wstring::npos || colon <= first || colon + 1 >= last) return false;

    unsigned long port = 0;
    for (size_t i = colon + 1; i < last; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        port = port * 10 + static_cast<unsigned long>(text[i] - L'0');
        // Checked after each digit, so a long run of digits is stopped before port can overflow.
        if (port > 65535) return false;
    }
    if (port == 0) return false;
    std::wstring host = text.substr(first, colon - first);
    // A colon left in the host means there was more than one, so a:b:502 fails.
    for (wchar_t c : host)
        if (IsBlank(c) || c == L':') return false;

    out->host = std::move(host);
    out->tcpPort = static_cast<unsigned short>(port);
    return true;
}

bool ParseRoute(const std::wstring& text, Endpoint* out)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && (text[first] == L' ' || text[first] == L'\t')) ++first;
    while (last > first && (text[last - 1] == L' ' || text[last - 1] == L'\t')) --last;
    if (StartsWithOpcUaScheme(text, first)) return ParseOpcUaRoute(text, first, last, out);
    // This form fills in just host and port; the protocol and options in *out keep the caller's
    // values, Wire in a fresh Endpoint.
    if (!StartsWithScheme(text, first)) return ParseEndpoint(text, out);

    const size_t hostAt = first + kSchemeLength;
    size_t query = text.find(L'?', hostAt);
    if (query == std::wstring::npos || query > last) query = last;
    const std::wstring hostPort = text.substr(hostAt, query - hostAt);
    // ParseEndpoint ignores outer blanks, so one next to the scheme or the '?' has to be refused
    // here.
    if (hostPort.empty() || hostPort.front() == L' ' || hostPort.front() == L'\t' || hostPort.back() == L' ' ||
        hostPort.back() == L'\t')
        return false;
    Endpoint e;
    if (!ParseEndpoint(hostPort, &e)) return false;
    e.protocol = Protocol::Modbus;

    bool haveUnit = false, haveTags = false;
    if (query < last) {
        size_t at = query + 1;
        for (;;) {
            size_t end = text.find(L'&', at);
            if (end == std::wstring::npos || end > last) end = last;
            const std::wstring option = text.substr(at, end - at);
            const size_t eq = option.find(L'=');
            if (eq == std::wstring::npos) return false;
            const std::wstring key = option.substr(0, eq);
            // The split is at the first '=', so a tags path may hold more of them, but an '&' ends
            // it.
            const std::wstring value = option.substr(eq + 1);
            if (key == L"unit" && !haveUnit) {
                if (!ParseUnit(value, &e.unit)) return false;
                haveUnit = true;
            } else if (key == L"tags" && !haveTags) {
                if (value.empty()) return false;
                e.tagMap = value;
                haveTags = true;
            } else {
                // Unknown keys and a repeated unit or tags end up here.
                return false;
            }
            if (end == last) break;
            at = end + 1;
        }
    }
    *out = std::move(e);
    return true;
}

}  // namespace dz::router
