#include "module/registry_views.h"

#include "com/com.h"

namespace dz {

bool HasOtherBitness() noexcept
{
    if (sizeof(void*) == 8) return true;
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

HRESULT OpenClassesRoot(REGSAM access, HKEY* hKey) noexcept
{
    const LONG error = RegOpenKeyExW(HKEY_CLASSES_ROOT, nullptr, 0, access, hKey);
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

// When the answer cannot be had (out of memory for the path, the root not
// opened), the class counts as registered: a shared key that stays is the
// lesser harm.
bool ClassRegisteredInOtherView(const std::wstring& clsid) noexcept
{
    if (!HasOtherBitness()) return false;
    try {
        const std::wstring path = L"CLSID\\" + clsid + L"\\InprocServer32";
        UniqueHkey root;
        if (FAILED(OpenClassesRoot(KEY_READ, root.Put()))) return true;
        UniqueHkey key;
        return RegOpenKeyExW(root.Get(), path.c_str(), 0, KEY_QUERY_VALUE | kOtherRegistryView, key.Put()) ==
               ERROR_SUCCESS;
    } catch (...) {
        return true;
    }
}

}  // namespace dz
