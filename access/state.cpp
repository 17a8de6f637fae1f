// The run state and the bare command. (not built yet)
#include "DaZozozoSync.h"

namespace dz {

HRESULT DaZozozoSync::ReadQelState(LONG*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::WriteQelState(LONG) { return E_NOTIMPL; }
HRESULT DaZozozoSync::WriteCommand(LONG, LONG) { return E_NOTIMPL; }

}  // namespace dz
