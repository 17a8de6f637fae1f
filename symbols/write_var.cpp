// WriteVar. (not built yet)
#include "DaZozozoSync.h"

namespace dz {

HRESULT DaZozozoSync::WriteVar(BSTR, VARIANT) { return E_NOTIMPL; }

}  // namespace dz
