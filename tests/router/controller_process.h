// The soft controller (its Windows build) as a child process of a Wine
// test, with a configuration given as text: started on a free port or on
// the port it had before, killed at any moment (also from another thread),
// and killed with the job that holds it when the test ends, however it ends.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <string>

#include "com/com.h"

namespace dzt {

class ControllerProcess {
public:
    explicit ControllerProcess(const std::string& configJson);
    ~ControllerProcess();
    ControllerProcess(const ControllerProcess&) = delete;
    ControllerProcess& operator=(const ControllerProcess&) = delete;

    static bool IsBuilt();

    // Starts it on tcpPort (0: a free one) and waits, at most 30 seconds,
    // until it says which port it took.
    bool Start(uint16_t tcpPort = 0);
    // Terminates the process and waits for it. Safe from another thread.
    void Kill();
    uint16_t Port() const { return m_port; }

private:
    std::wstring m_config, m_ready;
    dz::UniqueHandle m_job;
    dz::CriticalSection m_lock;  // guards m_process
    dz::UniqueHandle m_process;
    uint16_t m_port = 0;
};

// The real device router's class object registered in this process for the
// router's class identifier (as a registered router would be found), for
// the lifetime of the holder.
class RealRouterRegistration {
public:
    RealRouterRegistration();
    HRESULT Status() const { return m_hr; }

private:
    dz::ComPtr<IClassFactory> m_factory;
    dz::ClassObjectRegistration m_registration;  // revoked before the factory goes
    HRESULT m_hr = E_FAIL;
};

}  // namespace dzt
