// The bitness of the modules under test, as the type library and the
// registry name it. A test program is built with the modules it tests, so
// its own pointer size is theirs: the 32-bit build expects "win32" and
// SYS_WIN32, the 64-bit build "win64" and SYS_WIN64, and neither expects
// the other's key.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace dz::test {

constexpr bool kIs64Bit = sizeof(void*) == 8;
constexpr SYSKIND kModuleSyskind = kIs64Bit ? SYS_WIN64 : SYS_WIN32;
// The subkey of TypeLib\{LIBID}\1.0\0 that RegisterTypeLib writes.
constexpr const wchar_t* kTypeLibPlatform = kIs64Bit ? L"win64" : L"win32";
constexpr const wchar_t* kOtherTypeLibPlatform = kIs64Bit ? L"win32" : L"win64";

}  // namespace dz::test
