// DaZozozoRouter.dll's one class; the entry points and the class factory
// are in module/module_exports.cpp, shared by every module of ours. The
// router has no type library: its interfaces are not for scripts.
#include "DeviceRouter.h"
#include "router/device_router.h"
#include "module/module_state.h"

namespace dz {

const ModuleClass kModuleClasses[] = {{CLSID_DeviceRouterClass, &router::Router::CreateInstance, false}};
const size_t kModuleClassCount = 1;

}  // namespace dz
