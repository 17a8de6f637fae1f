// A controller symbol service played on the recording fake router: named
// variables with a fixed handle, a data-type code, a size and their bytes,
// answered by the system's symbol answerer (common/symbol_answerer.h). A
// value read answers the variable's bytes as they are (fewer than asked
// play a short reply), a write lands in them, a release of 4 handle bytes
// at offset 0 is accepted whatever the handle, and any other call fails
// the test. Any call can be made to fail by its position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fake_router.h"
#include "common/status.h"

namespace dzt {

struct FakeSymbol {
    std::string name;  // the name bytes as the controller knows them
    uint32_t handle = 0;
    uint32_t dataType = 0;
    uint32_t size = 0;
    std::vector<uint8_t> value;  // what a value read answers
    // Bytes in the information reply: its record's start. The record's
    // fields that the object must not read (group, offset, count) are
    // 0xABABABAB.
    size_t infoLength = 24;
};

// What the port answers for a name it does not know.
const HRESULT kUnknownSymbolHr = dz::wire::kHrUnknownSymbol;

class FakeSymbolService {
public:
    // Resets the fake device and installs this service as its responder.
    FakeSymbolService();
    ~FakeSymbolService();
    FakeSymbolService(const FakeSymbolService&) = delete;
    FakeSymbolService& operator=(const FakeSymbolService&) = delete;

    void Add(const FakeSymbol& symbol) { m_symbols.push_back(symbol); }

    // Device call number `index` (0 = the first) answers `hr` and, into the
    // receive buffer, `bytes` (none by default).
    void FailCall(size_t index, HRESULT hr, std::vector<uint8_t> bytes = {})
    {
        m_failIndex = index;
        m_failHr = hr;
        m_failBytes = std::move(bytes);
    }

    // Plays a router that never writes the count of bytes it received.
    void LeaveCounts() { m_leaveCounts = true; }

private:
    class Table;
    class Handles;
    Reply Answer(const DeviceCall& call);
    Reply Play(const DeviceCall& call);

    std::vector<FakeSymbol> m_symbols;
    size_t m_failIndex = SIZE_MAX;
    HRESULT m_failHr = S_OK;
    std::vector<uint8_t> m_failBytes;
    bool m_leaveCounts = false;
};

// The device calls of one by-name access, as the controller must see them.
std::vector<uint8_t> Bytes(const std::string& s);
DeviceCall HandleRequest(const std::string& name);
DeviceCall InfoRequest(const std::string& name);
DeviceCall ValueRead(uint32_t handle, uint32_t length);
DeviceCall ValueWrite(uint32_t handle, std::vector<uint8_t> bytes);
DeviceCall ReleaseRequest(uint32_t handle);

}  // namespace dzt
