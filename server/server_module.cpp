// DaZozozo.dll's one class; the entry points and the class factory are in
// module/module_exports.cpp, shared by every module of ours.
#include "object/DaZozozoSync.h"
#include "module/module_state.h"

namespace dz {

const ModuleClass kModuleClasses[] = {{CLSID_DaZozozoSync, &DaZozozoSync::CreateInstance}};
const size_t kModuleClassCount = 1;

}  // namespace dz
