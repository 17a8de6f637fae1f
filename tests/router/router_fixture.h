// What the router tests share: the router created as DaZozozo creates it,
// routes and settings written to the registry for one test, and HRESULTs
// printed by name.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <initializer_list>
#include <string>

#include "DeviceRouter.h"
#include "com/com.h"
#include "common/status.h"

namespace dzt {

// "DZ_E_TIMEOUT (0x80040880)", "E_POINTER (0x80004003)", ...
std::string HrText(HRESULT hr);

#define EXPECT_HR(expected, actual) EXPECT_EQ(::dzt::HrText(expected), ::dzt::HrText(actual))
#define ASSERT_HR(expected, actual) ASSERT_EQ(::dzt::HrText(expected), ::dzt::HrText(actual))

// Creates the router the way DaZozozo's ConnectTo does: class context CLSCTX_ALL
// asking for IUnknown, OleRun, then DeviceRouter.
HRESULT CreateRouter(dz::ComPtr<DeviceRouter>* out);

// A net id that no other test (in this or a parallel test program) uses.
RixNetId UniqueNetId();
std::wstring NetIdText(const RixNetId& id);

// One request of a DevicePortBatch::Transfer, its answer fields set to
// values that no answer leaves (nRead 0xFFFF, hr E_FAIL).
DeviceRequest MakeRequest(ULONG kind, ULONG group, ULONG offset, ULONG readLength, BYTE* readData,
                          ULONG writeLength = 0, const BYTE* writeData = nullptr);

// A route value under hive\Software\DaZozozo\Router\Routes for one scope.
class ScopedRoute {
public:
    ScopedRoute(HKEY hive, const RixNetId& id, const std::wstring& value);  // REG_SZ
    ScopedRoute(HKEY hive, const RixNetId& id, DWORD type, const void* data, DWORD size);
    ~ScopedRoute();
    ScopedRoute(const ScopedRoute&) = delete;
    ScopedRoute& operator=(const ScopedRoute&) = delete;

private:
    HKEY m_hive;
    std::wstring m_name;
};

// Redirects HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE (or HKEY_CLASSES_ROOT)
// of this process to empty private keys for one scope, so that settings and
// registrations written by a test never reach other test programs sharing
// the prefix.
class ScopedRegistryOverride {
public:
    explicit ScopedRegistryOverride(std::initializer_list<HKEY> hives);
    ~ScopedRegistryOverride();
    ScopedRegistryOverride(const ScopedRegistryOverride&) = delete;
    ScopedRegistryOverride& operator=(const ScopedRegistryOverride&) = delete;
    bool Ok() const { return m_ok; }

private:
    struct Entry { HKEY hive; HKEY key; };
    Entry m_entries[3] = {};
    size_t m_count = 0;
    std::wstring m_root;
    bool m_ok = true;
};

// Writes a value under hive\Software\DaZozozo\Router.
void SetRouterValue(HKEY hive, const wchar_t* name, DWORD type, const void* data, DWORD size);
inline void SetRouterSetting(HKEY hive, const wchar_t* name, DWORD value)
{
    SetRouterValue(hive, name, REG_DWORD, &value, sizeof(value));
}

}  // namespace dzt
