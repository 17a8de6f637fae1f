// Route values that name an OPC UA server endpoint (see route_text.h):
// opc.tcp://host[:port][/path][?ns=N&map=PATH]. The endpoint URL that the Hello and
// CreateSession carry is the value without its options, as written.
#include "router/route_text.h"

#include <cwctype>

namespace dz::router {
namespace {

// Turns an opc.tcp route into an Endpoint: ParseOpcUaRoute cuts the text at the first '?' and '/',
// hands host and port to ParseEndpoint, keeps the URL and then reads the options.
// StartsWithOpcUaScheme must have accepted the text at the same offset first, because the parser
// skips the scheme without looking at it. The result is built in a local Endpoint and moved out
// only at the end, so a failed parse changes nothing for the caller.
constexpr wchar_t kScheme[] = L"opc.tcp://";
constexpr size_t kSchemeLength = sizeof(kScheme) / sizeof(kScheme[0]) - 1;

bool ParseNumber(const std::wstring& value, unsigned long most, unsigned long* n)
{
    // Five digits at most keep v at or below 99999, so it cannot overflow; 65536 passes here and
    // fails against a limit of 65535.
    if (value.empty() || value.size() > 5) return false;
    unsigned long v = 0;
    for (wchar_t c : value) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + static_cast<unsigned long>(c - L'0');
    }
    if (v > most) return false;
    *n = v;
    return true;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

bool StartsWithOpcUaScheme(const std::wstring& text, size_t at)
{
    // at must not exceed text.size(), or the unsigned subtraction wraps.
    if (text.size() - at < kSchemeLength) return false;
    for (size_t i = 0; i < kSchemeLength; ++i)
        if (static_cast<wchar_t>(std::towlower(text[at + i])) != kScheme[i]) return false;
    return true;
}

bool ParseOpcUaRoute(const std::wstring& text, size_t first, size_t last, Endpoint* out)
{
    const size_t hostAt = first + kSchemeLength;
    size_t query = text.find(L'?', hostAt);
    if (query == std::wstring::npos || query > last) query = last;
    size_t path = text.find(L'/', hostAt);
    if (path == std::wstring::npos || path > query) path = query;
    const std::wstring authority = text.substr(hostAt, path - hostAt);
    // ParseEndpoint would strip these blanks, yet they would stay in the URL.
    if (authority.empty() || IsBlank(authority.front()) || IsBlank(authority.back())) return false;
    for (size_t i = path; i < query; ++i)
        if (IsBlank(text[i]) || text[i] < 0x21 || text[i] > 0x7e) return false;

    Endpoint e;
    const size_t colon = authority.rfind(L':');
    if (colon == std::wstring::npos) {
        // No port: the standard one.
        if (!ParseEndpoint(authority + L":" + std::to_wstring(kOpcUaDefaultTcpPort), &e)) return false;
    } else if (!ParseEndpoint(authority, &e)) {
        return false;
    }
    for (wchar_t c : e.host)
        if (c < 0x21 || c > 0x7e) return false;  // the URL goes out as ASCII
    e.protocol = Protocol::OpcUa;
    e.url = text.substr(first, query - first);
    // The scheme as the standard writes it, whatever case the route used.
    e.url.replace(0, kSchemeLength, kScheme);

    bool haveNs = false, haveMap = false;
    if (query < last) {
        size_t at = query + 1;
        for (;;) {
            size_t end = text.find(L'&', at);
            if (end == std::wstring::npos || end > last) end = last;
            const std::wstring option = text.substr(at, end - at);
            const size_t eq = option.find(L'=');
            if (eq == std::wstring::npos) return false;
            const std::wstring key = option.substr(0, eq);
            unsigned long n = 0;
            // A second ns, an empty number or one above 65535 falls through to the last else and
            // fails the whole route.
            if (key == L"ns" && !haveNs && ParseNumber(option.substr(eq + 1), 65535, &n)) {
                e.ns = static_cast<unsigned short>(n);
                haveNs = true;
            } else if (key == L"map" && !haveMap && eq + 1 < option.size()) {
                e.addressMap = option.substr(eq + 1);
                haveMap = true;
            } else {
                return false;
            }
            // The test comes after the option is read, so a trailing '&' leaves one more, empty
            // option, which fails for want of a '='.
            if (end == last) break;
            at = end + 1;
        }
    }
    *out = std::move(e);
    return true;
}

}  // namespace dz::router
