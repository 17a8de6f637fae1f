// The list module's shared state: its lock count (DllCanUnloadNow), its
// instance handle and the type information of IDaZozozoList, loaded once
// from the registered type library and kept for the module's life.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace dz::list {

void LockModule() noexcept;
void UnlockModule() noexcept;
LONG ModuleLockCount() noexcept;

HRESULT GetListTypeInfo(LCID lcid, ITypeInfo** ppTypeInfo) noexcept;
void ReleaseModuleTypeInfo() noexcept;

void SetModuleInstance(HINSTANCE hInstance) noexcept;
HINSTANCE ModuleInstance() noexcept;

}  // namespace dz::list
