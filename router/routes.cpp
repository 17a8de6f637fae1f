// The route table and the settings (see routes.h for the keys).
#include "router/routes.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "com/com.h"

namespace dz::router {
namespace {

constexpr wchar_t kRouterKey[] = L"Software\\DaZozozo\\Router";
constexpr wchar_t kRoutesKey[] = L"Software\\DaZozozo\\Router\\Routes";
const HKEY kHives[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
// One registry view for both bitnesses (see routes.h).
constexpr REGSAM kView = KEY_WOW64_64KEY;

enum class RouteValue {
    Absent,  // no key, or no value of this name
    Text,    // a REG_SZ value, in *out
    Other,   // a value of another type, or one that cannot be read
};

// Reads a text value. For a route any value that is present counts: a
// REG_DWORD, REG_BINARY, REG_MULTI_SZ or REG_EXPAND_SZ holding a route's text
// is a mistake to report, not a reason to look elsewhere.
RouteValue ReadTextValue(HKEY hive, const wchar_t* sub, const wchar_t* name, std::wstring* out,
                         REGSAM view = kView)
{
    UniqueHkey key;
    if (RegOpenKeyExW(hive, sub, 0, KEY_QUERY_VALUE | view, key.Put()) != ERROR_SUCCESS) return RouteValue::Absent;
    DWORD type = 0;
    DWORD size = 0;
    const LONG status = RegQueryValueExW(key.Get(), name, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return RouteValue::Absent;
    if (status != ERROR_SUCCESS || type != REG_SZ) return RouteValue::Other;
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return RouteValue::Other;
    text.back() = L'\0';
    out->assign(text.data());
    return RouteValue::Text;
}

bool ReadDword(HKEY hive, const wchar_t* sub, const wchar_t* name, DWORD* out)
{
    UniqueHkey key;
    if (RegOpenKeyExW(hive, sub, 0, KEY_QUERY_VALUE | kView, key.Put()) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        return false;
    if (type != REG_DWORD || size != sizeof(value)) return false;
    *out = value;
    return true;
}

DWORD ReadSetting(const wchar_t* name, DWORD fallback)
{
    for (HKEY hive : kHives) {
        DWORD value = 0;
        if (ReadDword(hive, kRouterKey, name, &value)) return value != 0 ? value : fallback;
    }
    return fallback;
}

}  // namespace

std::wstring NetIdText(const RixNetId& netId)
{
    return format_net_address(netId.b);
}

HRESULT LookupRoute(const RixNetId& netId, Endpoint* out)
{
    const RixNetId zero = {};
    if (std::memcmp(netId.b, zero.b, sizeof(zero.b)) == 0) return wire::kHrNotNetAddress;
    const std::wstring name = NetIdText(netId);
    for (HKEY hive : kHives) {
        std::wstring text;
        switch (ReadTextValue(hive, kRoutesKey, name.c_str(), &text)) {
        case RouteValue::Absent: continue;
        case RouteValue::Other: return wire::kHrInvalidData;
        case RouteValue::Text: return ParseRoute(text, out) ? S_OK : wire::kHrInvalidData;
        }
    }
    if (std::memcmp(netId.b, kBuiltInNetId, sizeof(netId.b)) != 0) {
        // Not read, only named: a route that a 32-bit reg.exe wrote under
        // HKLM lands in the 32-bit view (on 32-bit Windows this is the
        // view already read, and holds nothing more).
        std::wstring text;
        const bool other = ReadTextValue(HKEY_LOCAL_MACHINE, kRoutesKey, name.c_str(), &text, KEY_WOW64_32KEY) !=
                           RouteValue::Absent;
        return other ? wire::kHrRouteInOtherView : wire::kHrNoRoute;
    }
    out->host = kBuiltInHost;
    out->tcpPort = kBuiltInTcpPort;
    out->builtIn = true;
    return S_OK;
}

Settings ReadSettings()
{
    Settings s;
    s.timeoutMs = ReadSetting(L"TimeoutMs", kDefaultTimeoutMs);
    s.connectTimeoutMs = ReadSetting(L"ConnectTimeoutMs", kDefaultConnectTimeoutMs);
    for (HKEY hive : kHives)
        if (ReadTextValue(hive, kRouterKey, L"TraceFile", &s.traceFile) == RouteValue::Text) break;
    return s;
}

}  // namespace dz::router
