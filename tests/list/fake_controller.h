// A controller played on the recording fake router for the list's tests:
// variables by name (handles handed out per request, released by the free
// handle group, all made invalid by Restart) and plain memory by index
// group. It answers as the soft controller does: an unknown name, an
// unknown handle, an address outside its memory each with their own
// result; any other call fails the test.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fake_router.h"

namespace dzt {

struct ControllerVar {
    std::string name;
    uint32_t type = 0;
    uint32_t size = 0;
    std::vector<uint8_t> bytes;
};

class FakeController {
public:
    // Resets the fake device and answers its calls.
    FakeController();
    ~FakeController();
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    void AddVar(const ControllerVar& var) { m_vars.push_back(var); }
    void AddMemory(uint32_t group, size_t bytes) { m_memory[group].assign(bytes, 0); }
    std::vector<uint8_t>& Memory(uint32_t group) { return m_memory[group]; }
    ControllerVar* Var(const std::string& name);

    // Every handle handed out so far becomes unknown.
    void Restart() { m_handles.clear(); }
    // Restart before every value read (a handle never stays valid).
    bool restartOnRead = false;
    // Fail the device call with this index (0 = first) with `failHr`.
    size_t failIndex = SIZE_MAX;
    HRESULT failHr = S_OK;

    size_t OpenHandles() const { return m_handles.size(); }
    size_t HandleRequests() const { return m_handleRequests; }

private:
    Reply Answer(const DeviceCall& call);

    std::vector<ControllerVar> m_vars;
    std::map<uint32_t, size_t> m_handles;  // handle -> variable
    uint32_t m_nextHandle = 0x1000;
    size_t m_handleRequests = 0;
    std::map<uint32_t, std::vector<uint8_t>> m_memory;
};

const HRESULT kUnknownSymbol = static_cast<HRESULT>(0x80040803L);
const HRESULT kInvalidHandle = static_cast<HRESULT>(0x80040804L);
const HRESULT kOutOfRange = static_cast<HRESULT>(0x80040802L);
const HRESULT kUnsupported = static_cast<HRESULT>(0x80040805L);
const HRESULT kTimeout = static_cast<HRESULT>(0x80040880L);

}  // namespace dzt
