// Registration of the router class: its class key with the in-process
// server path and threading model, and its ProgID.
#pragma once

#include <windows.h>

namespace dz::router {

// Writes the class and ProgID keys under HKEY_CLASSES_ROOT.
HRESULT RegisterModule() noexcept;
// Removes exactly the keys RegisterModule writes; absent keys are no error.
HRESULT UnregisterModule() noexcept;

}  // namespace dz::router
