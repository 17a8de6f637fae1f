// The thirty methods of DaZozozoSync as one table, for the tests that run
// every method the same way (faults, soak, hostile input): how to call it
// early-bound with arguments prepared outside the call, and a controller
// played on the fake router that answers every request of a successful run.
//
// Arguments are prepared before a test starts counting and freed after it
// stops, so that the counts see only what the call itself obtains.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DaZozozo.h"
#include "tests/support/fake_router.h"
#include "examples/sample_values.h"

namespace dzt {

enum class Family { Connect, ScalarWrite, ScalarRead, State, Command, ArrayRead, ArrayWrite, ReadVar, WriteVar };

// What a call is given and where it leaves its results.
struct CallArgs {
    CallArgs();
    ~CallArgs();
    CallArgs(const CallArgs&) = delete;
    CallArgs& operator=(const CallArgs&) = delete;

    // Frees what a call handed out (the out VARIANT) and presets it again.
    void ClearOut();

    BSTR netId = nullptr;     // "5.12.34.56.1.1"
    BSTR name = nullptr;      // the variable name of ReadVar / WriteVar
    VARIANT value;            // WriteVar's argument
    SAFEARRAY* numbers = nullptr;  // three VT_I4 elements
    SAFEARRAY* bools = nullptr;    // three VT_BOOL elements
    VARIANT numberArray;      // VT_ARRAY|VT_VARIANT over `numbers`
    VARIANT boolArray;        // VT_ARRAY|VT_VARIANT over `bools`
    VARIANT out;              // what a read by array or by name hands out
    LONG count = 3;           // elements an array read asks for
    union {
        VARIANT_BOOL b;
        BYTE u1;
        SHORT i2;
        LONG i4;
        FLOAT r4;
        DOUBLE r8;
    } scalar{};
};

struct Method {
    const char* name;
    DISPID dispid;
    Family family;
    uint32_t width;  // element width; 0 where none
    HRESULT (*call)(IDaZozozoSync2* sync, CallArgs& args);
};

// All thirty, in DISPID order.
const std::vector<Method>& Methods();

// The port number and the net address that the tests connect with.
const LONG kTestPort = kSampleTargetPort;

// The HRESULT that every request of the played controller answers with:
// a success code other than S_OK that no layer produces by itself.
constexpr HRESULT kPlayedSuccess = static_cast<HRESULT>(0x00000002);
// A failure that only the port can be the source of.
constexpr HRESULT kPlayedFailure = static_cast<HRESULT>(0x98110745);

// The handle that the played symbol service hands out.
const uint32_t kPlayedHandle = 0x12345678u;

// A controller on the fake router that answers every request of a
// successful run with kPlayedSuccess: reads with the whole length asked for
// (bytes 0x41 'A' .. ), the run state 5, and a symbol service with one
// variable of data-type code `dataType` and size `size`.
struct PlayedController {
    uint32_t dataType = 3;
    uint32_t size = 4;
    Reply Answer(const DeviceCall& call) const;
    // The reply bytes for a read of `length` bytes of a value.
    static std::vector<uint8_t> ValueBytes(uint32_t length);
};

// The data-type codes that the symbol methods carry, and one outside them.
const std::vector<uint32_t>& SymbolCodes();
// A size that fits the code (the string code's field is 16 bytes).
uint32_t SizeOfCode(uint32_t code);

}  // namespace dzt
