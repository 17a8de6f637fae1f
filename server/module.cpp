// DaZozozo.dll's one class; the entry points and the class factory are in
// module_exports.cpp, shared by every module of ours.
#include "DaZozozoSync.h"
#include "module_state.h"

namespace dz {

const ModuleClass kModuleClass{CLSID_DaZozozoSync, &DaZozozoSync::CreateInstance};

}  // namespace dz
