// A controller played on the recording fake router for the list's tests:
// variables by name, answered by the system's symbol answerer
// (common/symbol_answerer.h: handles handed out per request, released by
// the free handle group, all made invalid by Restart), and plain memory by
// index group. It answers as the soft controller does: an unknown name, an
// unknown handle, an address outside its memory each with their own
// result; any other call fails the test.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fake_router.h"
#include "common/status.h"
#include "common/symbol_answerer.h"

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
    class Table;
    Reply Answer(const DeviceCall& call);

    std::vector<ControllerVar> m_vars;
    dz::symbol::HandleMap m_handles{SIZE_MAX, 0x1000};
    size_t m_handleRequests = 0;
    std::map<uint32_t, std::vector<uint8_t>> m_memory;
};

const HRESULT kUnknownSymbol = dz::wire::kHrUnknownSymbol;
const HRESULT kInvalidHandle = dz::wire::kHrInvalidHandle;
const HRESULT kOutOfRange = dz::wire::kHrOutOfRange;
const HRESULT kUnsupported = dz::wire::kHrUnsupported;
const HRESULT kTimeout = dz::wire::kHrTimeout;

}  // namespace dzt
