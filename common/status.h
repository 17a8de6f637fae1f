// The one table of the system's HRESULTs: for a result code, the number the
// controller puts in a reply's `result` field, the HRESULT it becomes on the
// client side, a name for test output and a message. Router-side failures
// (time-out, lost connection, ...) share the table but never travel on the
// wire, and so do the few other HRESULTs that the object, the router and the
// module return for conditions of their own.
//
// The result codes are FACILITY_ITF with codes from 0x0800:
// HRESULT = 0x80040800 + code. Plain C++17, no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dz::wire {

// Result codes carried in the `result` field of a reply.
enum class Result : uint32_t {
    Ok = 0,
    UnknownIndexGroup = 1,
    OutOfRange = 2,
    UnknownSymbol = 3,
    InvalidHandle = 4,
    Unsupported = 5,
    TooManyHandles = 6,
    Malformed = 7,
    VersionMismatch = 8,
    DeviceError = 9,
};

inline constexpr uint32_t kHresultBase = 0x80040800u;

// HRESULTs as 32-bit signed values (the HRESULT type of the platform is a
// 32-bit signed integer, so these compare equal to it directly).
constexpr int32_t make_hresult(uint32_t code) noexcept
{
    return static_cast<int32_t>(kHresultBase + code);
}

inline constexpr int32_t kHrUnknownIndexGroup = make_hresult(1);
inline constexpr int32_t kHrOutOfRange = make_hresult(2);
inline constexpr int32_t kHrUnknownSymbol = make_hresult(3);
inline constexpr int32_t kHrInvalidHandle = make_hresult(4);
inline constexpr int32_t kHrUnsupported = make_hresult(5);
inline constexpr int32_t kHrTooManyHandles = make_hresult(6);
inline constexpr int32_t kHrMalformed = make_hresult(7);
inline constexpr int32_t kHrVersionMismatch = make_hresult(8);
inline constexpr int32_t kHrDeviceError = make_hresult(9);
// Router-side failures, never sent on the wire.
inline constexpr int32_t kHrTimeout = make_hresult(0x80);
inline constexpr int32_t kHrConnectionLost = make_hresult(0x81);
inline constexpr int32_t kHrUnreachable = make_hresult(0x82);
inline constexpr int32_t kHrBadReply = make_hresult(0x83);
inline constexpr int32_t kHrNoRoute = make_hresult(0x84);
// Router-side refusals of a request that a Modbus device cannot carry out,
// found before anything is sent.
inline constexpr int32_t kHrOddRegisterWrite = make_hresult(0xA0);
inline constexpr int32_t kHrReadOnlyTable = make_hresult(0xA1);
inline constexpr int32_t kHrNoModbusForm = make_hresult(0xA2);
// A Modbus device's exception replies: 0xB0 + the exception code, and 0xB0
// for a code that has no entry of its own.
inline constexpr uint32_t kModbusExceptionBase = 0xB0;
inline constexpr int32_t kHrModbusException = make_hresult(0xB0);
inline constexpr int32_t kHrModbusIllegalFunction = make_hresult(0xB1);
inline constexpr int32_t kHrModbusIllegalDataAddress = make_hresult(0xB2);
inline constexpr int32_t kHrModbusIllegalDataValue = make_hresult(0xB3);
inline constexpr int32_t kHrModbusDeviceFailure = make_hresult(0xB4);
inline constexpr int32_t kHrModbusAcknowledge = make_hresult(0xB5);
inline constexpr int32_t kHrModbusDeviceBusy = make_hresult(0xB6);
inline constexpr int32_t kHrModbusGatewayPath = make_hresult(0xBA);
inline constexpr int32_t kHrModbusGatewayTarget = make_hresult(0xBB);

// The other HRESULTs of the system, never sent on the wire.
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA): a route that is not "host:port".
inline constexpr int32_t kHrInvalidData = static_cast<int32_t>(0x8007000Du);
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER): WriteVar of a string
// variable of size 0, which has no room even for the terminating zero.
inline constexpr int32_t kHrInsufficientBuffer = static_cast<int32_t>(0x8007007Au);
// The module's registration script is not well formed; nothing was written.
inline constexpr int32_t kHrRegistryScriptSyntax = static_cast<int32_t>(0x80040301u);

struct Status {
    const char* name;     // e.g. "DZ_E_UNKNOWN_SYMBOL"
    uint32_t code;        // HRESULT - 0x80040800 (modulo 2^32): the result code
    int32_t hresult;      // the HRESULT on the client side
    bool on_wire;         // a controller sends it; false: router-side only
    const char* message;
};

inline constexpr Status kStatusTable[] = {
    {"S_OK", 0, 0, true, "The request succeeded."},
    {"DZ_E_UNKNOWN_INDEX_GROUP", 1, kHrUnknownIndexGroup, true,
     "The controller has no memory at this index group."},
    {"DZ_E_OUT_OF_RANGE", 2, kHrOutOfRange, true,
     "The index offset or the length lies outside the controller's memory."},
    {"DZ_E_UNKNOWN_SYMBOL", 3, kHrUnknownSymbol, true,
     "The controller has no variable of this name."},
    {"DZ_E_INVALID_HANDLE", 4, kHrInvalidHandle, true,
     "The symbol handle is not one the controller handed out on this connection."},
    {"DZ_E_UNSUPPORTED", 5, kHrUnsupported, true,
     "The controller does not support this request."},
    {"DZ_E_TOO_MANY_HANDLES", 6, kHrTooManyHandles, true,
     "The connection holds the most symbol handles the controller allows."},
    {"DZ_E_MALFORMED", 7, kHrMalformed, true,
     "The controller received a malformed request."},
    {"DZ_E_VERSION_MISMATCH", 8, kHrVersionMismatch, true,
     "The controller speaks another version of the wire protocol."},
    {"DZ_E_DEVICE_ERROR", 9, kHrDeviceError, true,
     "The controller reported a device error."},
    {"DZ_E_TIMEOUT", 0x80, kHrTimeout, false,
     "The controller did not answer in time."},
    {"DZ_E_CONNECTION_LOST", 0x81, kHrConnectionLost, false,
     "The connection to the controller was lost."},
    {"DZ_E_UNREACHABLE", 0x82, kHrUnreachable, false,
     "The controller cannot be reached or refuses connections."},
    {"DZ_E_BAD_REPLY", 0x83, kHrBadReply, false,
     "The controller sent a malformed or unexpected reply."},
    {"DZ_E_ODD_REGISTER_WRITE", 0xA0, kHrOddRegisterWrite, false,
     "A write to Modbus registers must start and end on a register boundary (an even offset and length)."},
    {"DZ_E_READ_ONLY_TABLE", 0xA1, kHrReadOnlyTable, false,
     "Input registers and discrete inputs of a Modbus device cannot be written."},
    {"DZ_E_NO_MODBUS_FORM", 0xA2, kHrNoModbusForm, false,
     "A Modbus device has no run state, control or command: the request has no Modbus form."},
    {"DZ_E_MODBUS_EXCEPTION", 0xB0, kHrModbusException, false,
     "The Modbus device answered with an exception code that has no entry of its own."},
    {"DZ_E_MODBUS_ILLEGAL_FUNCTION", 0xB1, kHrModbusIllegalFunction, false,
     "The Modbus device does not support this function (exception 1)."},
    {"DZ_E_MODBUS_ILLEGAL_ADDRESS", 0xB2, kHrModbusIllegalDataAddress, false,
     "The address lies outside the Modbus device's table (exception 2)."},
    {"DZ_E_MODBUS_ILLEGAL_VALUE", 0xB3, kHrModbusIllegalDataValue, false,
     "The Modbus device refused a value of the request (exception 3)."},
    {"DZ_E_MODBUS_DEVICE_FAILURE", 0xB4, kHrModbusDeviceFailure, false,
     "The Modbus device failed while carrying out the request (exception 4)."},
    {"DZ_E_MODBUS_ACKNOWLEDGE", 0xB5, kHrModbusAcknowledge, false,
     "The Modbus device accepted the request but has not finished it (exception 5)."},
    {"DZ_E_MODBUS_DEVICE_BUSY", 0xB6, kHrModbusDeviceBusy, false,
     "The Modbus device is busy with a long request; try again later (exception 6)."},
    {"DZ_E_MODBUS_GATEWAY_PATH", 0xBA, kHrModbusGatewayPath, false,
     "The Modbus gateway has no path to the unit (exception 10)."},
    {"DZ_E_MODBUS_GATEWAY_TARGET", 0xBB, kHrModbusGatewayTarget, false,
     "The unit behind the Modbus gateway did not answer (exception 11)."},
    {"DZ_E_INVALID_DATA", static_cast<uint32_t>(kHrInvalidData) - kHresultBase, kHrInvalidData, false,
     "The route of the net address is malformed."},
    {"DZ_E_INSUFFICIENT_BUFFER", static_cast<uint32_t>(kHrInsufficientBuffer) - kHresultBase,
     kHrInsufficientBuffer, false, "The variable has no room for the value."},
    {"DZ_E_REGSCRIPT_SYNTAX", static_cast<uint32_t>(kHrRegistryScriptSyntax) - kHresultBase,
     kHrRegistryScriptSyntax, false, "The module's registration script is not well formed."},
    {"DZ_E_NO_ROUTE", 0x84, kHrNoRoute, false,
     "No route for this net address: the router knows no controller for it."},
};

// An entry of a result code: a controller's, or a router-side failure, all
// in 0x80040800 to 0x800408FF.
constexpr bool is_result_code(const Status& s) noexcept
{
    return s.code <= 0xFF;
}

// The entry of a result code that a controller may send, or nullptr.
constexpr const Status* find_status_by_code(uint32_t code) noexcept
{
    for (const Status& s : kStatusTable)
        if (s.on_wire && s.code == code)
            return &s;
    return nullptr;
}

// The entry of an HRESULT (S_OK included), or nullptr if it is not ours.
constexpr const Status* find_status_by_hresult(int32_t hr) noexcept
{
    for (const Status& s : kStatusTable)
        if (s.hresult == hr)
            return &s;
    return nullptr;
}

// The HRESULT that a reply's result code becomes on the client side. A
// nonzero code that this version does not know stays distinct inside our
// range when it fits below the router-side codes; anything else is a
// malformed reply.
constexpr int32_t hresult_from_result(uint32_t code) noexcept
{
    if (code == 0)
        return 0;
    if (code < 0x80)
        return make_hresult(code);
    return kHrBadReply;
}

constexpr int32_t hresult_from_result(Result r) noexcept
{
    return hresult_from_result(static_cast<uint32_t>(r));
}

// The result code that a controller sends for one of its HRESULTs: the
// inverse of hresult_from_result for the codes on the wire.
constexpr uint32_t result_code_of(int32_t hr) noexcept
{
    return hr == 0 ? 0 : static_cast<uint32_t>(hr) - kHresultBase;
}

// The HRESULT of a Modbus exception code.
constexpr int32_t hresult_from_modbus_exception(uint8_t code) noexcept
{
    const int32_t hr = make_hresult(kModbusExceptionBase + code);
    return code != 0 && code < 0x10 && find_status_by_hresult(hr) ? hr : kHrModbusException;
}

// The name of an HRESULT of ours ("DZ_E_TIMEOUT"), or nullptr.
constexpr const char* status_name(int32_t hr) noexcept
{
    const Status* s = find_status_by_hresult(hr);
    return s ? s->name : nullptr;
}

// The platform's HRESULTs that a caller of the object or the router can
// meet (docs/errors.md), by name only: their messages are the system's.
struct PlatformStatus {
    const char* name;
    uint32_t hresult;
};

inline constexpr PlatformStatus kPlatformStatusTable[] = {
    {"E_POINTER", 0x80004003u},
    {"E_INVALIDARG", 0x80070057u},
    {"E_OUTOFMEMORY", 0x8007000Eu},
    {"E_FAIL", 0x80004005u},
    {"E_UNEXPECTED", 0x8000FFFFu},
    {"E_NOTIMPL", 0x80004001u},
    {"DISP_E_BADVARTYPE", 0x80020008u},
    {"DISP_E_TYPEMISMATCH", 0x80020005u},
    {"DISP_E_OVERFLOW", 0x8002000Au},
    {"DISP_E_BADPARAMCOUNT", 0x8002000Eu},
    {"DISP_E_UNKNOWNNAME", 0x80020006u},
    {"DISP_E_EXCEPTION", 0x80020009u},
    {"REGDB_E_CLASSNOTREG", 0x80040154u},
    {"CO_E_CLASSSTRING", 0x800401F3u},
};

// The name of any HRESULT that has one here, ours or the platform's, or
// nullptr.
constexpr const char* hresult_name(int32_t hr) noexcept
{
    if (const char* name = status_name(hr)) return name;
    for (const PlatformStatus& p : kPlatformStatusTable)
        if (static_cast<int32_t>(p.hresult) == hr) return p.name;
    return nullptr;
}

}  // namespace dz::wire
