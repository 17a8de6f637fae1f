// The six array reads. (not built yet)
#include "DaZozozoSync.h"

namespace dz {

HRESULT DaZozozoSync::ReadArrayOfBool(LONG, LONG, LONG, VARIANT*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::ReadArrayOfInt8(LONG, LONG, LONG, VARIANT*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::ReadArrayOfInt16(LONG, LONG, LONG, VARIANT*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::ReadArrayOfInt32(LONG, LONG, LONG, VARIANT*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::ReadArrayOfReal32(LONG, LONG, LONG, VARIANT*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::ReadArrayOfReal64(LONG, LONG, LONG, VARIANT*) { return E_NOTIMPL; }

}  // namespace dz
