// Registration of the class and the type library (not built yet).
#include "registration.h"

namespace dz {

HRESULT RegisterModule() noexcept { return E_NOTIMPL; }
void UnregisterModule() noexcept {}

}  // namespace dz
