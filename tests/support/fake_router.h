// The recording fake router: a COM class registered in the test process for
// the router's class identifier. Its port logs every device call as a
// DeviceCall and answers from a queue of scripted replies (or a responder
// function); a test compares the log with the calls it expects.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "DeviceRouter.h"
#include "com/com.h"

namespace dzt {

enum class Op { Write, Read, ReadWrite, WriteControl, ReadState };
const char* OpName(Op op);

struct DeviceCall {
    Op op = Op::Write;
    uint32_t group = 0;       // index group, or run state for WriteControl
    uint32_t offset = 0;      // index offset, or device state for WriteControl
    uint32_t length = 0;      // bytes written (Write, ReadWrite, WriteControl) or asked (Read)
    uint32_t readLength = 0;  // ReadWrite: bytes asked for
    std::vector<uint8_t> data;  // the bytes written
    bool dataNull = false;      // the data (Write/WriteControl/ReadWrite) pointer was null
    bool bufferNull = false;    // the receive buffer pointer was null
    bool countNull = false;     // the count-read pointer was null
};

// What a device call answers. For reads, `bytes` go to the start of the
// receive buffer (fewer than asked plays a short reply; the rest of the
// buffer is not touched) and their number to the count, on success only
// unless `fillOnFailure`; `leaveCount` plays a router that never writes
// the count. ReadState answers runState and deviceState.
struct Reply {
    HRESULT hr = S_OK;
    std::vector<uint8_t> bytes;
    uint32_t runState = 0;
    uint32_t deviceState = 0;
    bool fillOnFailure = false;
    bool leaveCount = false;
};

std::string Describe(const DeviceCall& call);

// The one fake device of the test process. Reset() before each test.
struct FakeDevice {
    std::vector<DeviceCall> calls;
    std::deque<Reply> replies;                          // taken first, one per call
    std::function<Reply(const DeviceCall&)> responder;  // then this; else S_OK with no bytes

    HRESULT createHr = S_OK;    // what the router's class factory returns
    bool createNoObject = false;  // factory reports success without an object
    bool routerLacksInterface = false;  // the created object refuses DeviceRouter
    HRESULT connectHr = S_OK;   // what DeviceRouter::Connect returns
    bool connectGivesPort = true;  // whether Connect hands out a port
    int connectCount = 0;
    RixNetId lastNetId{};
    uint32_t lastPortNumber = 0;

    // The optional DevicePortBatch of the port: offered when offerBatch is
    // set. Each request of a Transfer is logged and answered as a call of
    // its own (so a Transfer and the same requests made one by one leave
    // the same log); `transfers` counts the requests of each Transfer. A
    // failing transferHr plays a frame that failed as a whole: nothing is
    // logged, every request gets it, and Transfer returns it.
    bool offerBatch = false;
    HRESULT transferHr = S_OK;
    // Not 0: a Transfer holding a request whose read or write length is
    // above it is refused as a whole before anything is sent (nothing
    // logged, every request and Transfer itself E_INVALIDARG), as the
    // router's port refuses a request too long for one frame.
    unsigned long transferMaxLength = 0;
    std::vector<size_t> transfers;

    LONG liveRouters = 0;  // router objects alive
    LONG livePorts = 0;    // port objects alive

    // Destructions of routers and ports, in order ("router", "port"), and a
    // hook run at each one, while the destroyed object still exists.
    std::vector<std::string> releases;
    std::function<void(const char* what)> onRelease;

    void Reset();
    Reply Answer(const DeviceCall& call);
    void Released(const char* what);
};

FakeDevice& Device();

// Registers the fake router's class object for CLSID_DeviceRouterClass for
// the lifetime of the holder (CoRegisterClassObject on this thread's
// apartment, REGCLS_MULTIPLEUSE).
class FakeRouterRegistration : public dz::ClassObjectRegistration {
public:
    FakeRouterRegistration();
};

}  // namespace dzt
