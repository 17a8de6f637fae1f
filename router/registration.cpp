// Registration of the router class. The entries, all under
// HKEY_CLASSES_ROOT:
//
//   CLSID\{B7D4C2EF-...}                    (default) "DaZozozo Device Router"
//   CLSID\{B7D4C2EF-...}\InprocServer32     (default) module path, ThreadingModel "Both"
//   CLSID\{B7D4C2EF-...}\ProgID             (default) "DaZozozo.DeviceRouter"
//   DaZozozo.DeviceRouter                   (default) "DaZozozo Device Router"
//   DaZozozo.DeviceRouter\CLSID             (default) "{B7D4C2EF-...}"
#include "registration.h"

#include <string>

#include "com.h"
#include "module.h"
#include "DeviceRouter.h"

namespace dz::router {
namespace {

// Writes and removes the registry entries through which COM finds the router class by class id or
// by ProgID. RegisterModule runs Register, which writes through SetString and stops at the first
// failure; Unregister then takes out what was written. Both removals go through DeleteTree, for
// which a missing key is success, so a half-finished registration can be undone the same way as a
// full one.
constexpr wchar_t kDescription[] = L"DaZozozo Device Router";
constexpr wchar_t kProgId[] = L"DaZozozo.DeviceRouter";

std::wstring ClassIdText()
{
    // A GUID in braces takes 38 characters and a terminating zero, so 40 is enough.
    wchar_t text[40] = {};
    StringFromGUID2(CLSID_DeviceRouterClass, text, 40);
    return text;
}

// Creates parent\sub and sets one string value (nullptr: the default value).
HRESULT SetString(HKEY parent, const std::wstring& sub, const wchar_t* name, const std::wstring& value)
{
    UniqueHkey key;
    // Opens the key if it exists already, so registering again overwrites the values.
    LONG r = RegCreateKeyExW(parent, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(), nullptr);
    if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
    // The size is in bytes and includes the terminating zero: "Both" takes 5 * 2 = 10.
    r = RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    return HRESULT_FROM_WIN32(r);
}

HRESULT DeleteTree(const std::wstring& sub)
{
    const LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, sub.c_str());
    if (r == ERROR_SUCCESS) {
        // RegDeleteTree empties the key; the key itself goes with RegDeleteKey.
        const LONG d = RegDeleteKeyW(HKEY_CLASSES_ROOT, sub.c_str());
        // A key that is gone by now is the wanted result, not an error.
        if (d != ERROR_SUCCESS && d != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(d);
        return S_OK;
    }
    return r == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(r);
}

HRESULT Register()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(ModuleInstance(), path, MAX_PATH);
    // n equal to MAX_PATH means the path was cut, and a cut path must not be registered.
    if (n == 0 || n >= MAX_PATH) return E_FAIL;

    const std::wstring clsid = ClassIdText();
    const std::wstring classKey = L"CLSID\\" + clsid;
    RETURN_IF_FAILED(SetString(HKEY_CLASSES_ROOT, classKey, nullptr, kDescription));
    RETURN_IF_FAILED(SetString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", nullptr, path));
    // Sits in the same key as the path; without it COM would place the object in the main
    // single-threaded apartment.
    RETURN_IF_FAILED(SetString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel", L"Both"));
    RETURN_IF_FAILED(SetString(HKEY_CLASSES_ROOT, classKey + L"\\ProgID", nullptr, kProgId));
    RETURN_IF_FAILED(SetString(HKEY_CLASSES_ROOT, kProgId, nullptr, kDescription));
    RETURN_IF_FAILED(SetString(HKEY_CLASSES_ROOT, std::wstring(kProgId) + L"\\CLSID", nullptr, clsid));
    return S_OK;
}

HRESULT Unregister()
{
    const HRESULT hrClass = DeleteTree(L"CLSID\\" + ClassIdText());
    const HRESULT hrProgId = DeleteTree(kProgId);
    // Both trees are tried before either result counts; a failure on the class key is reported
    // first.
    return FAILED(hrClass) ? hrClass : hrProgId;
}

}  // namespace

HRESULT RegisterModule() noexcept
{
    return com_boundary([] {
        const HRESULT hr = Register();
        // The caller gets the error from Register, not the outcome of the undo.
        if (FAILED(hr)) Unregister();
        return hr;
    });
}

HRESULT UnregisterModule() noexcept
{
    return com_boundary([] { return Unregister(); });
}

}  // namespace dz::router
