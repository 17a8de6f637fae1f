// The module's shared state: its instance handle, the lock count that
// DllCanUnloadNow reads, and Winsock, started once on first use.
#pragma once

#include <winsock2.h>
#include <windows.h>

namespace dz::router {

void SetModuleInstance(HINSTANCE hInstance) noexcept;
HINSTANCE ModuleInstance() noexcept;

// Every live object and every IClassFactory::LockServer(TRUE) holds one lock.
void LockModule() noexcept;
void UnlockModule() noexcept;
LONG ModuleLockCount() noexcept;

// One lock of the module for as long as an object lives. The first member
// of the object, so that it is let go after everything else the object
// holds: no code of the module runs on it once the count may reach 0.
class ModuleReference {
public:
    ModuleReference() noexcept { LockModule(); }
    ModuleReference(const ModuleReference&) = delete;
    ModuleReference& operator=(const ModuleReference&) = delete;
    ~ModuleReference() { UnlockModule(); }
};

// Starts Winsock the first time it is called (thread-safe) and reports
// whether that start succeeded. Winsock is never cleaned up: WSACleanup
// must not run inside DllMain, and process exit releases it.
HRESULT EnsureWinsock() noexcept;

}  // namespace dz::router
