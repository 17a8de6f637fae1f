// Registration of the class and the type library.
#pragma once

#include <windows.h>

namespace dz {

// Runs the registration script in register mode, then registers the type
// library. Returns the first failure.
HRESULT RegisterModule() noexcept;

// Runs the script in unregister mode and unregisters the type library,
// ignoring every failure on the way.
void UnregisterModule() noexcept;

}  // namespace dz
