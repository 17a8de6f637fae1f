// The twelve scalar reads and writes by index group and offset. (not built yet)
#include "DaZozozoSync.h"

namespace dz {

HRESULT DaZozozoSync::WriteBool(LONG, LONG, VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT DaZozozoSync::WriteInt8(LONG, LONG, BYTE) { return E_NOTIMPL; }
HRESULT DaZozozoSync::WriteInt16(LONG, LONG, SHORT) { return E_NOTIMPL; }
HRESULT DaZozozoSync::WriteInt32(LONG, LONG, LONG) { return E_NOTIMPL; }
HRESULT DaZozozoSync::WriteReal32(LONG, LONG, FLOAT) { return E_NOTIMPL; }
HRESULT DaZozozoSync::WriteReal64(LONG, LONG, DOUBLE) { return E_NOTIMPL; }
HRESULT DaZozozoSync::ReadBool(LONG, LONG, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::ReadInt8(LONG, LONG, BYTE*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::ReadInt16(LONG, LONG, SHORT*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::ReadInt32(LONG, LONG, LONG*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::ReadReal32(LONG, LONG, FLOAT*) { return E_NOTIMPL; }
HRESULT DaZozozoSync::ReadReal64(LONG, LONG, DOUBLE*) { return E_NOTIMPL; }

}  // namespace dz
