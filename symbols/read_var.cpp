// ReadVar. (not built yet)
#include "DaZozozoSync.h"

namespace dz {

HRESULT DaZozozoSync::ReadVar(BSTR, VARIANT*) { return E_NOTIMPL; }

}  // namespace dz
