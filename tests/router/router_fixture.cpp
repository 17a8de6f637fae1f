/*
 * Gives the router tests their router, net ids, requests and registry state. Routes and settings
 * are written with the 64-bit view flag, under the hive that the test names. A
 * ScopedRegistryOverride sends such writes to private keys, so it has to be set up before the
 * routes and settings it should catch and has to outlive them. Net ids are unique per process and
 * call, which keeps routes apart even in tests that use the real registry.
 */
#include "tests/router/router_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace dzt {
namespace {

constexpr wchar_t kRoutesKey[] = L"Software\\DaZozozo\\Router\\Routes";
constexpr wchar_t kRouterKey[] = L"Software\\DaZozozo\\Router";
// Written in the view that the router reads, the 64-bit one.

struct NamedHr {
    HRESULT hr;
    const char* name;
};
const NamedHr kSystemNames[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_POINTER, "E_POINTER"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_FAIL, "E_FAIL"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
    {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "HRESULT_FROM_WIN32(ERROR_INVALID_DATA)"},
};

}  // namespace

// The system names are searched last and win over the name from status_name. A code that neither
// knows prints as "?" with its number, so two different codes never give equal texts.
std::string HrText(HRESULT hr)
{
    const char* name = dz::wire::status_name(hr);
    for (const NamedHr& n : kSystemNames)
        if (n.hr == hr) name = n.name;
    char text[96];
    std::snprintf(text, sizeof(text), "%s (0x%08lX)", name ? name : "?", static_cast<unsigned long>(hr));
    return text;
}

HRESULT CreateRouter(dz::ComPtr<DeviceRouter>* out)
{
    dz::ComPtr<IUnknown> unknown;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_DeviceRouterClass, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.PutVoid()));
    RETURN_IF_FAILED(OleRun(unknown.Get()));
    return unknown->QueryInterface(IID_DeviceRouter, out->PutVoid());
}

// The buffers are not copied: the request holds the caller's pointers, so both buffers must
// outlive its use.
DeviceRequest MakeRequest(ULONG kind, ULONG group, ULONG offset, ULONG readLength, BYTE* readData,
                          ULONG writeLength, const BYTE* writeData)
{
    DeviceRequest r{};
    r.nKind = kind;
    r.nIndexGroup = group;
    r.nIndexOffset = offset;
    r.nReadLength = readLength;
    r.pReadData = readData;
    r.nWriteLength = writeLength;
    r.pWriteData = writeData;
    r.nRead = 0xFFFF;
    r.hr = E_FAIL;
    return r;
}

// The low 16 bits of the process id and of the counter fill the four middle bytes: process 4660
// (0x1234) gets 10.18.52.0.1.201 on its first call.
RixNetId UniqueNetId()
{
    static LONG counter = 0;
    const LONG n = InterlockedIncrement(&counter);
    const DWORD pid = GetCurrentProcessId();
    RixNetId id;
    id.b[0] = 10;
    id.b[1] = static_cast<unsigned char>(pid >> 8);
    id.b[2] = static_cast<unsigned char>(pid);
    id.b[3] = static_cast<unsigned char>(n >> 8);
    id.b[4] = static_cast<unsigned char>(n);
    id.b[5] = 201;
    return id;
}

std::wstring NetIdText(const RixNetId& id)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%u.%u.%u.%u.%u.%u", id.b[0], id.b[1], id.b[2], id.b[3], id.b[4], id.b[5]);
    return text;
}

ScopedRoute::ScopedRoute(HKEY hive, const RixNetId& id, const std::wstring& value)
    : ScopedRoute(hive, id, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)))
{
}

ScopedRoute::ScopedRoute(HKEY hive, const RixNetId& id, DWORD type, const void* data, DWORD size)
    : m_hive(hive), m_name(NetIdText(id))
{
    HKEY key = nullptr;
    LONG r = RegCreateKeyExW(hive, kRoutesKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    EXPECT_EQ(r, ERROR_SUCCESS) << "route key not created";
    if (r != ERROR_SUCCESS) return;
    r = RegSetValueExW(key, m_name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    EXPECT_EQ(r, ERROR_SUCCESS) << "route not written";
    RegCloseKey(key);
}

// Removes the value but does not put back one that the constructor overwrote, and leaves the
// Routes key itself in place.
ScopedRoute::~ScopedRoute()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(m_hive, kRoutesKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, m_name.c_str());
        RegCloseKey(key);
    }
}

ScopedRegistryOverride::ScopedRegistryOverride(std::initializer_list<HKEY> hives)
{
    static LONG counter = 0;
    wchar_t root[96];
    std::swprintf(root, 96, L"Software\\DaZozozoTests\\%lu-%ld", GetCurrentProcessId(),
                  InterlockedIncrement(&counter));
    m_root = root;
    // Every private key is made before any hive is redirected.
    for (HKEY hive : hives) {
        // m_entries has room for three hives; further ones are ignored and Ok() does not tell.
        if (m_count == 3) break;
        wchar_t sub[128];
        std::swprintf(sub, 128, L"%ls\\%zu", m_root.c_str(), m_count);
        HKEY key = nullptr;
        // The private keys lie under HKEY_CURRENT_USER, so with that hive already redirected the
        // next key would be made inside the first private one.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
            m_ok = false;
            continue;
        }
        m_entries[m_count++] = Entry{hive, key};
    }
    for (size_t i = 0; i < m_count; ++i)
        if (RegOverridePredefKey(m_entries[i].hive, m_entries[i].key) != ERROR_SUCCESS) m_ok = false;
}

ScopedRegistryOverride::~ScopedRegistryOverride()
{
    // The redirections end first: the deletions below name HKEY_CURRENT_USER and must reach the
    // real hive, where the private keys were made.
    for (size_t i = 0; i < m_count; ++i) {
        RegOverridePredefKey(m_entries[i].hive, nullptr);
        RegCloseKey(m_entries[i].key);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, m_root.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, m_root.c_str());
}

// A failed ASSERT leaves only this function. The calling test is marked as failed but runs on.
void SetRouterValue(HKEY hive, const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    LONG r = RegCreateKeyExW(hive, kRouterKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    ASSERT_EQ(r, ERROR_SUCCESS);
    r = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    // Closed before the result is checked, because a failed ASSERT returns at once and would leave
    // the key open.
    RegCloseKey(key);
    ASSERT_EQ(r, ERROR_SUCCESS);
}

}  // namespace dzt
