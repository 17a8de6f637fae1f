// Reaches DaZozozo.dll the way COM does: LoadLibrary, then its exports.
#pragma once

#include <windows.h>

#include "DaZozozo.h"

namespace dzt {

// The loaded module (loaded once, from beside the test program).
HMODULE SyncModule();

using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
using DllRegisterFn = HRESULT(STDAPICALLTYPE*)();

DllGetClassObjectFn GetClassObjectExport();
DllCanUnloadNowFn CanUnloadNowExport();

// A new DaZozozoSync through DllGetClassObject / IClassFactory, asked for
// IDaZozozoSync2. Returns null (and fails the current test) on error.
IDaZozozoSync2* CreateSync();

// Registers the type library built beside the test program, so that the
// object's IDispatch finds it. Idempotent.
HRESULT RegisterTypeLibraryForTests();

}  // namespace dzt
