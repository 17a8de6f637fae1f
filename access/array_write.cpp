// The six array writes. (not built yet)
#include "DaZozozoSync.h"

namespace dz {

HRESULT DaZozozoSync::WriteArrayOfBool(LONG, LONG, VARIANT*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::WriteArrayOfInt8(LONG, LONG, VARIANT*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::WriteArrayOfInt16(LONG, LONG, VARIANT*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::WriteArrayOfInt32(LONG, LONG, VARIANT*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::WriteArrayOfReal32(LONG, LONG, VARIANT*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::WriteArrayOfReal64(LONG, LONG, VARIANT*) { return E_NOTIMPL; }

}  // namespace dz
