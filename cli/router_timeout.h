// --timeout MS: the request time-out of one run. The object creates the
// device router by its class identifier in the caller's process, so dzcli
// registers, for its own process only, a class object of that identifier
// that wraps the real router's: each port that Connect hands out gets the
// time-out (DevicePort::SetTimeout) before the object sees it. Nothing is
// written to the registry; the router's settings stay as they are for every
// other program.
#pragma once

#include <windows.h>
#include <ole2.h>

namespace dz::cli {

class RouterTimeout {
public:
    RouterTimeout() = default;
    RouterTimeout(const RouterTimeout&) = delete;
    RouterTimeout& operator=(const RouterTimeout&) = delete;
    ~RouterTimeout();

    // From now on, in this process, every router made by its class
    // identifier sets ms on the ports it hands out. Fails when the router
    // is not registered or cannot be made.
    HRESULT Install(ULONG ms) noexcept;

private:
    DWORD m_cookie = 0;
    IClassFactory* m_factory = nullptr;  // ours, registered while m_cookie != 0
};

}  // namespace dz::cli
