// DaZozozoList.dll's classes: the list and the status object. The entry
// points and the class factories are in module/module_exports.cpp, shared
// by every module of ours.
#include "list/list_object.h"
#include "module/module_state.h"
#include "list/status_object.h"

namespace dz {

const ModuleClass kModuleClasses[] = {
    {CLSID_DaZozozoList, &DaZozozoList::CreateInstance},
    {CLSID_DaZozozoStatus, &DaZozozoStatus::CreateInstance},
};
const size_t kModuleClassCount = sizeof kModuleClasses / sizeof kModuleClasses[0];

}  // namespace dz
