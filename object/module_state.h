// The module's shared state that objects use: the lock count that decides
// DllCanUnloadNow, and the type information of IDaZozozoSync2 that every
// object's IDispatch is answered from, loaded once and kept for the module.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace dz {

void LockModule() noexcept;
void UnlockModule() noexcept;
LONG ModuleLockCount() noexcept;

// The type information of IDaZozozoSync2 from the registered type library
// (by LIBID, version 1.0 and `lcid`), loaded on first use under the
// module's lock. On success *ppTypeInfo holds a new reference.
HRESULT GetSyncTypeInfo(LCID lcid, ITypeInfo** ppTypeInfo) noexcept;

// Process detach: releases the cached type information.
void ReleaseModuleTypeInfo() noexcept;

// Set at process attach; used to find the module file and its resources.
void SetModuleInstance(HINSTANCE hInstance) noexcept;
HINSTANCE ModuleInstance() noexcept;

}  // namespace dz
