// DaZozozoList.dll's one class; the entry points and the class factory are
// in module/module_exports.cpp, shared by every module of ours.
#include "list_object.h"
#include "module_state.h"

namespace dz {

const ModuleClass kModuleClass{CLSID_DaZozozoList, &DaZozozoList::CreateInstance};

}  // namespace dz
