// The two registry views of a 64-bit system. A module of each bitness
// registers its class in a view of its own (CLSID is one per bitness), while
// the ProgIDs and the type library's key are one for both: so a key that
// both registrations share is removed only when the other bitness no longer
// registers the class.
#pragma once

#include <windows.h>

#include <string>

namespace dz {

// The registry view of the other bitness: the 32-bit view for a 64-bit
// module, the 64-bit view for a 32-bit one.
constexpr REGSAM kOtherRegistryView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// True when the system has the other bitness: always for a 64-bit module,
// under WOW64 for a 32-bit one.
bool HasOtherBitness() noexcept;

// HKEY_CLASSES_ROOT itself, opened for `access`, so that keys below it are
// opened relative to it (with a view flag) in whatever the process's
// HKEY_CLASSES_ROOT stands for.
HRESULT OpenClassesRoot(REGSAM access, HKEY* hKey) noexcept;

// True when CLSID\{clsid}\InprocServer32 exists in the other bitness's view
// of HKEY_CLASSES_ROOT: that bitness still registers the class. False on a
// system without the other bitness.
bool ClassRegisteredInOtherView(const std::wstring& clsid) noexcept;

}  // namespace dz
