// What every class of ours that connects shares: the creation of the device
// router and the machine-wide connection mutex that a connected object
// holds. DaZozozoSync and DaZozozoList connect by these same rules, so that
// they exclude each other across threads and processes exactly as two
// objects do.
#pragma once

#include "com.h"
#include "DeviceRouter.h"

namespace dz {

// The connection mutex: one for the machine, recursive for its owner.
inline constexpr wchar_t kConnectMutexName[] = L"Global\\daZozozoConnectCount";
// How long ConnectTo waits for it.
inline constexpr DWORD kConnectWaitMs = 15000;

// Creates the router: IUnknown first, OleRun, then DeviceRouter. The first
// failing status is the result; a creation that succeeds without an
// object leaves *pspRouter null and returns S_OK.
HRESULT CreateDeviceRouter(ComPtr<DeviceRouter>* pspRouter) noexcept;

}  // namespace dz
