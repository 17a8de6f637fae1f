// Registration of a module's class and, when it has one, its type library.
#pragma once

#include <windows.h>

#include <string>

namespace dz {

// DllRegisterServer: runs the registration script (resource "REGISTRY" 101
// of hModule) in register mode under HKEY_CLASSES_ROOT, with "%MODULE%" the
// module's path, however long; if that fails, returns its status. Otherwise,
// for a module with a type library, registers it, loaded from the module (or
// the .tlb beside it), with the module's folder as help folder, and returns
// that registration's status.
HRESULT RegisterModule(HMODULE hModule, bool hasTypeLib) noexcept;

// DllUnregisterServer: runs the script in unregister mode, then, for a
// module with a type library, removes its registration through
// UnRegisterTypeLib, looked up in oleaut32.dll at that moment. Every failure
// on the way is ignored.
// On a 64-bit system, where the other bitness's module may be registered
// too, what both registrations share stays while the other one is there:
// the ProgIDs while its view registers the class, the type library's key
// and its interfaces while its platform's entry is there (then only this
// bitness's entry goes).
void UnregisterModule(HMODULE hModule, bool hasTypeLib) noexcept;

// Path helpers of registration, exposed for tests.
// The type library file beside a module: its extension replaced by ".tlb",
// or ".tlb" appended when the file name has no dot.
std::wstring TypeLibPathBeside(const std::wstring& modulePath);
// The folder part of a path, up to and including its last separator
// (backslash, slash or colon); empty when it has none.
std::wstring FolderOf(const std::wstring& path);

}  // namespace dz
