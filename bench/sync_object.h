// Reaches DaZozozo.dll from a benchmark: loaded from beside the program,
// the object made through DllGetClassObject, and the type library built
// beside the program registered so that the object's IDispatch finds it.
#pragma once

#include <windows.h>

#include "DaZozozo.h"

namespace dzb {

// A new object asked for IDaZozozoSync2, or null with a message on stderr.
IDaZozozoSync2* CreateSyncObject();

// Registers bin\DaZozozo.tlb for this user. Idempotent.
HRESULT RegisterTypeLibrary();

// The DISPID of a method of the object's dispatch interface, or DISPID_UNKNOWN.
DISPID DispIdOf(IDispatch* pDispatch, const wchar_t* name);

}  // namespace dzb
