// The symbol service requests. (not built yet)
#include "DaZozozoSync.h"

namespace dz {

HRESULT DaZozozoSync::GetSymbolInfo(BSTR, ULONG*, ULONG*) noexcept { return E_NOTIMPL; }

}  // namespace dz
