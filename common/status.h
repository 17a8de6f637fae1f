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
// The six-zero net id, which every text that is not six dotted numbers
// parses to, when no route names it.
inline constexpr int32_t kHrNotNetAddress = make_hresult(0x85);
// No route in the registry view that the router reads, but one of that
// name in the other view (WOW6432Node, written by a 32-bit reg.exe).
inline constexpr int32_t kHrRouteInOtherView = make_hresult(0x86);
// A list's WriteAll that did every write it could while one item or more
// failed; each item's Result tells which.
inline constexpr int32_t kHrItemsNotWritten = make_hresult(0xC0);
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

// OPC UA routes. Found by the router before a request is sent: an endpoint
// without the security policy None or without the anonymous identity (at
// Connect), access by address without an address map or off the map, run
// state and commands. Then the OPC UA status codes that a script can meet, each of its
// own (the router's OPC UA port maps the codes onto these; docs/errors.md
// lists the codes), and one for any other Bad status.
inline constexpr int32_t kHrOpcUaNoNonePolicy = make_hresult(0xE0);
inline constexpr int32_t kHrOpcUaAnonymousRefused = make_hresult(0xE1);
inline constexpr int32_t kHrOpcUaNoAddressMap = make_hresult(0xE2);
inline constexpr int32_t kHrNoOpcUaForm = make_hresult(0xE3);
inline constexpr int32_t kHrOpcUaBadStatus = make_hresult(0xE4);
inline constexpr int32_t kHrOpcUaNodeUnknown = make_hresult(0xE5);
inline constexpr int32_t kHrOpcUaTypeMismatch = make_hresult(0xE6);
inline constexpr int32_t kHrOpcUaAccessDenied = make_hresult(0xE7);
inline constexpr int32_t kHrOpcUaNotWritable = make_hresult(0xE8);
inline constexpr int32_t kHrOpcUaNotReadable = make_hresult(0xE9);
inline constexpr int32_t kHrOpcUaTooManyOperations = make_hresult(0xEA);
inline constexpr int32_t kHrOpcUaSessionInvalid = make_hresult(0xEB);
inline constexpr int32_t kHrOpcUaServerTimeout = make_hresult(0xEC);
inline constexpr int32_t kHrOpcUaNodeIdInvalid = make_hresult(0xED);
inline constexpr int32_t kHrOpcUaOutOfRange = make_hresult(0xEE);
inline constexpr int32_t kHrOpcUaTooLarge = make_hresult(0xEF);
inline constexpr int32_t kHrOpcUaServerBusy = make_hresult(0xF0);
inline constexpr int32_t kHrOpcUaServerHalted = make_hresult(0xF1);
inline constexpr int32_t kHrOpcUaWriteNotSupported = make_hresult(0xF2);
inline constexpr int32_t kHrOpcUaNotSupported = make_hresult(0xF3);
inline constexpr int32_t kHrOpcUaAttributeInvalid = make_hresult(0xF4);
inline constexpr int32_t kHrOpcUaNotMapped = make_hresult(0xF5);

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
    const char* message;  // what it means
    const char* advice;   // what to do about it
    // The exchange itself failed (no answer, no connection, a reply that
    // cannot be read, no route): the requests of a batch after the one that
    // got it get it too, unanswered. Any other result is one request's own.
    bool ends_exchange = false;
};

inline constexpr Status kStatusTable[] = {
    {"S_OK", 0, 0, true, "The request succeeded.",
     "Nothing to do."},
    {"DZ_E_UNKNOWN_INDEX_GROUP", 1, kHrUnknownIndexGroup, true,
     "The controller has no memory at this index group.",
     "Check the index group against the controller's configuration."},
    {"DZ_E_OUT_OF_RANGE", 2, kHrOutOfRange, true,
     "The index offset or the length lies outside the controller's memory.",
     "Check the offset and the element count against the size of the controller's area."},
    {"DZ_E_UNKNOWN_SYMBOL", 3, kHrUnknownSymbol, true,
     "The controller has no variable of this name.",
     "Check the variable's name against the controller's symbol list (or the route's tag map)."},
    {"DZ_E_INVALID_HANDLE", 4, kHrInvalidHandle, true,
     "The symbol handle is not one the controller handed out on this connection.",
     "Use ReadVar and WriteVar (or a DaZozozoList) rather than requests by address at the symbol groups."},
    {"DZ_E_UNSUPPORTED", 5, kHrUnsupported, true,
     "The controller does not support this request.",
     "Check the request against the controller's documentation."},
    {"DZ_E_TOO_MANY_HANDLES", 6, kHrTooManyHandles, true,
     "The connection holds the most symbol handles the controller allows.",
     "Give handles back: fewer variables in lists connected at once; report it if no list is connected."},
    {"DZ_E_MALFORMED", 7, kHrMalformed, true,
     "The controller received a malformed request.",
     "Report it: the router sent something the controller could not read."},
    {"DZ_E_VERSION_MISMATCH", 8, kHrVersionMismatch, true,
     "The controller speaks another version of the wire protocol.",
     "Use a router and a controller of the same release."},
    {"DZ_E_DEVICE_ERROR", 9, kHrDeviceError, true,
     "The controller reported a device error.",
     "Check the controller and its device."},
    {"DZ_E_TIMEOUT", 0x80, kHrTimeout, false,
     "The controller did not answer in time.",
     "Check that the controller runs and answers; for slow links raise the router's TimeoutMs setting.", true},
    {"DZ_E_CONNECTION_LOST", 0x81, kHrConnectionLost, false,
     "The connection to the controller was lost.",
     "Check the controller and the network; the next request connects again.", true},
    {"DZ_E_UNREACHABLE", 0x82, kHrUnreachable, false,
     "The controller cannot be reached or refuses connections.",
     "Start the controller, or fix the host and port of the net address's route (reg query HKCU\\Software\\DaZozozo\\Router\\Routes).", true},
    {"DZ_E_BAD_REPLY", 0x83, kHrBadReply, false,
     "The controller sent a malformed or unexpected reply.",
     "Check that the route's host and port lead to a controller of this kind; otherwise report it.", true},
    {"DZ_E_ODD_REGISTER_WRITE", 0xA0, kHrOddRegisterWrite, false,
     "A write to Modbus registers must start and end on a register boundary (an even offset and length).",
     "Write whole registers: an even offset and an even byte count (register k is bytes 2k and 2k+1)."},
    {"DZ_E_READ_ONLY_TABLE", 0xA1, kHrReadOnlyTable, false,
     "Input registers and discrete inputs of a Modbus device cannot be written.",
     "Write holding registers (index group 0x3000) or coils (0x3002) instead."},
    {"DZ_E_NO_MODBUS_FORM", 0xA2, kHrNoModbusForm, false,
     "A Modbus device has no run state, control or command: the request has no Modbus form.",
     "Use the Modbus tables by address or the tag map's names by ReadVar and WriteVar."},
    {"DZ_E_MODBUS_EXCEPTION", 0xB0, kHrModbusException, false,
     "The Modbus device answered with an exception code that has no entry of its own.",
     "See the device's manual for the exception code."},
    {"DZ_E_MODBUS_ILLEGAL_FUNCTION", 0xB1, kHrModbusIllegalFunction, false,
     "The Modbus device does not support this function (exception 1).",
     "Check that the device has this table (some have no coils or no input registers)."},
    {"DZ_E_MODBUS_ILLEGAL_ADDRESS", 0xB2, kHrModbusIllegalDataAddress, false,
     "The address lies outside the Modbus device's table (exception 2).",
     "Check the offset and the length against the device's register map."},
    {"DZ_E_MODBUS_ILLEGAL_VALUE", 0xB3, kHrModbusIllegalDataValue, false,
     "The Modbus device refused a value of the request (exception 3).",
     "Check the value and the count against the device's register map."},
    {"DZ_E_MODBUS_DEVICE_FAILURE", 0xB4, kHrModbusDeviceFailure, false,
     "The Modbus device failed while carrying out the request (exception 4).",
     "Check the device."},
    {"DZ_E_MODBUS_ACKNOWLEDGE", 0xB5, kHrModbusAcknowledge, false,
     "The Modbus device accepted the request but has not finished it (exception 5).",
     "Read the result later."},
    {"DZ_E_MODBUS_DEVICE_BUSY", 0xB6, kHrModbusDeviceBusy, false,
     "The Modbus device is busy with a long request; try again later (exception 6).",
     "Try again later."},
    {"DZ_E_MODBUS_GATEWAY_PATH", 0xBA, kHrModbusGatewayPath, false,
     "The Modbus gateway has no path to the unit (exception 10).",
     "Check the route's unit= and the gateway's set-up."},
    {"DZ_E_MODBUS_GATEWAY_TARGET", 0xBB, kHrModbusGatewayTarget, false,
     "The unit behind the Modbus gateway did not answer (exception 11).",
     "Check that the device behind the gateway runs."},
    {"DZ_E_OPCUA_NO_NONE_POLICY", 0xE0, kHrOpcUaNoNonePolicy, false,
     "The OPC UA server offers no endpoint with the security policy None, the only one the router speaks.",
     "Offer the None policy on the server for this client, or use another route: Sign and SignAndEncrypt are not offered (see opcua.md)."},
    {"DZ_E_OPCUA_ANONYMOUS_REFUSED", 0xE1, kHrOpcUaAnonymousRefused, false,
     "The OPC UA server does not take anonymous sessions, the only identity the router offers.",
     "Allow anonymous sessions on the server; user names are not offered (see opcua.md)."},
    {"DZ_E_OPCUA_NO_ADDRESS_MAP", 0xE2, kHrOpcUaNoAddressMap, false,
     "An OPC UA route without an address map has no index groups: reach its variables by name.",
     "Reach the variables by name with ReadVar/WriteVar, or give the route an address map (map=PATH, see opcua.md)."},
    {"DZ_E_NO_OPCUA_FORM", 0xE3, kHrNoOpcUaForm, false,
     "An OPC UA server has no run state, control or command: the request has no OPC UA form.",
     "Use ReadVar/WriteVar on the server's variables."},
    {"DZ_E_OPCUA_BAD_STATUS", 0xE4, kHrOpcUaBadStatus, false,
     "The OPC UA server answered with a Bad status code that has no entry of its own.",
     "Look the code up in the server's documentation; the request trace shows it."},
    {"DZ_E_OPCUA_NODE_UNKNOWN", 0xE5, kHrOpcUaNodeUnknown, false,
     "The OPC UA server has no node of this name, NodeId or browse path (BadNodeIdUnknown).",
     "Check the name with dzcli browse; a short name resolves in the route's ns=."},
    {"DZ_E_OPCUA_TYPE_MISMATCH", 0xE6, kHrOpcUaTypeMismatch, false,
     "The OPC UA server refused the value's type for this node (BadTypeMismatch).",
     "The router writes each node with its own DataType; report a node whose value and DataType disagree to its maker."},
    {"DZ_E_OPCUA_ACCESS_DENIED", 0xE7, kHrOpcUaAccessDenied, false,
     "The OPC UA server does not let an anonymous session do this (BadUserAccessDenied).",
     "Grant anonymous access to the node on the server."},
    {"DZ_E_OPCUA_NOT_WRITABLE", 0xE8, kHrOpcUaNotWritable, false,
     "The OPC UA node cannot be written (BadNotWritable).",
     "The node is read-only."},
    {"DZ_E_OPCUA_NOT_READABLE", 0xE9, kHrOpcUaNotReadable, false,
     "The OPC UA node cannot be read (BadNotReadable).",
     "The node is write-only."},
    {"DZ_E_OPCUA_TOO_MANY_OPERATIONS", 0xEA, kHrOpcUaTooManyOperations, false,
     "The OPC UA server takes fewer nodes in one call (BadTooManyOperations).",
     "Read fewer variables at once, or announce the limit on the server."},
    {"DZ_E_OPCUA_SESSION_INVALID", 0xEB, kHrOpcUaSessionInvalid, false,
     "The OPC UA server closed the session (BadSessionIdInvalid, BadSessionClosed); the next request makes a new one.",
     "Call again: the next request makes a new session."},
    {"DZ_E_OPCUA_SERVER_TIMEOUT", 0xEC, kHrOpcUaServerTimeout, false,
     "The OPC UA server timed out while carrying out the request (BadTimeout).",
     "Check the device behind the server."},
    {"DZ_E_OPCUA_NODE_ID_INVALID", 0xED, kHrOpcUaNodeIdInvalid, false,
     "The OPC UA server finds the NodeId malformed (BadNodeIdInvalid).",
     "Write the NodeId as ns=2;s=Name, ns=3;i=1001, ns=1;g=... or ns=1;b=...."},
    {"DZ_E_OPCUA_OUT_OF_RANGE", 0xEE, kHrOpcUaOutOfRange, false,
     "The OPC UA server refused the value as out of range (BadOutOfRange).",
     "Write a value within the node's range."},
    {"DZ_E_OPCUA_TOO_LARGE", 0xEF, kHrOpcUaTooLarge, false,
     "The OPC UA message is larger than the server or the router takes (BadResponseTooLarge and its kin).",
     "Read fewer or smaller variables at once."},
    {"DZ_E_OPCUA_SERVER_BUSY", 0xF0, kHrOpcUaServerBusy, false,
     "The OPC UA server has no room for another session or connection (BadTooManySessions, BadTcpServerTooBusy).",
     "Close other clients, or try again later."},
    {"DZ_E_OPCUA_SERVER_HALTED", 0xF1, kHrOpcUaServerHalted, false,
     "The OPC UA server is shutting down or has halted (BadShutdown, BadServerHalted).",
     "Start the server again."},
    {"DZ_E_OPCUA_WRITE_NOT_SUPPORTED", 0xF2, kHrOpcUaWriteNotSupported, false,
     "The OPC UA server does not support this write (BadWriteNotSupported).",
     "Write the whole value."},
    {"DZ_E_OPCUA_NOT_SUPPORTED", 0xF3, kHrOpcUaNotSupported, false,
     "The OPC UA server does not support this service or request (BadServiceUnsupported, BadNotSupported).",
     "Check the server's profile."},
    {"DZ_E_OPCUA_ATTRIBUTE_INVALID", 0xF4, kHrOpcUaAttributeInvalid, false,
     "The OPC UA node has no value: it is an object or another node that is not a variable (BadAttributeIdInvalid).",
     "Name a variable under it (dzcli browse)."},
    {"DZ_E_OPCUA_NOT_MAPPED", 0xF5, kHrOpcUaNotMapped, false,
     "The address does not fall on the OPC UA route's address map: no node is mapped there, or the request "
     "covers more or less than one scalar node or whole elements of one array node.",
     "Check the index group, the offset and the length against the route's address map (see opcua.md)."},
    {"DZ_E_INVALID_DATA", static_cast<uint32_t>(kHrInvalidData) - kHresultBase, kHrInvalidData, false,
     "The route of the net address is malformed.",
     "Fix the route's value under HKCU or HKLM\\Software\\DaZozozo\\Router\\Routes: host:port, modbus://host:port?unit=N&tags=PATH with a readable tag map, or opc.tcp://host:port/path?ns=N&map=PATH with a readable address map."},
    {"DZ_E_INSUFFICIENT_BUFFER", static_cast<uint32_t>(kHrInsufficientBuffer) - kHresultBase,
     kHrInsufficientBuffer, false, "The variable has no room for the value.",
     "Nothing can be written to a string variable of size 0; check the controller's declaration."},
    {"DZ_E_REGSCRIPT_SYNTAX", static_cast<uint32_t>(kHrRegistryScriptSyntax) - kHresultBase,
     kHrRegistryScriptSyntax, false, "The module's registration script is not well formed.",
     "Report it: the module file is damaged or not of this release; reinstall the package."},
    {"DZ_E_NO_ROUTE", 0x84, kHrNoRoute, false,
     "No route for this net address: the router knows no controller for it.",
     "Add a route for the net address (reg add HKCU\\Software\\DaZozozo\\Router\\Routes /v NETADDRESS /d host:port); 127.0.0.1.1.1 has a built-in route to the soft controller on this machine.", true},
    {"DZ_E_NOT_NET_ADDRESS", 0x85, kHrNotNetAddress, false,
     "The text given to ConnectTo is not a net address: a net address is six dotted numbers "
     "(5.12.34.56.1.1); an IP address such as 192.168.1.20 is not one.",
     "Pass the net address of the controller; to reach a device by its IP address, route a net "
     "address of your choosing to it (reg add HKCU\\Software\\DaZozozo\\Router\\Routes /v "
     "10.0.0.20.1.1 /d 192.168.1.20:PORT) and pass that net address."},
    {"DZ_E_ROUTE_IN_OTHER_VIEW", 0x86, kHrRouteInOtherView, false,
     "The net address has a route only in the 32-bit registry view (HKLM\\Software\\WOW6432Node), "
     "written by a 32-bit reg.exe; the router reads routes in the 64-bit view.",
     "Write the route again with the 64-bit reg.exe (reg add ... /reg:64, or from a 64-bit command "
     "prompt), or under HKCU, which both views share; then delete the WOW6432Node copy."},
    {"DZ_E_ITEMS_NOT_WRITTEN", 0xC0, kHrItemsNotWritten, false,
     "Some items of the list were not written: every write that could be made was made, and "
     "each item's Result tells which failed and why.",
     "Look at Result(i) of each item (Failed counts them) and describe each failure."},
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

// Whether an HRESULT says that the exchange failed, not one request
// (Status::ends_exchange).
constexpr bool ends_exchange(int32_t hr) noexcept
{
    const Status* s = find_status_by_hresult(hr);
    return s != nullptr && s->ends_exchange;
}

// The name of an HRESULT of ours ("DZ_E_TIMEOUT"), or nullptr.
constexpr const char* status_name(int32_t hr) noexcept
{
    const Status* s = find_status_by_hresult(hr);
    return s ? s->name : nullptr;
}

// The platform's HRESULTs that a caller of the object, the list or the
// router can meet (docs/errors.md), with what they mean here and what to
// do. The script engines' own error numbers (FACILITY_CONTROL, 0x800A0000 +
// the number) are among them: VBScript shows several HRESULTs as its small
// number in Err.Number (DISP_E_TYPEMISMATCH as 13, CO_E_CLASSSTRING as
// 429), JScript shows the same failures as 0x800A0000 + that number.
struct PlatformStatus {
    const char* name;
    uint32_t hresult;
    const char* message;
    const char* advice;
};

inline constexpr uint32_t kScriptErrorBase = 0x800A0000u;

inline constexpr PlatformStatus kPlatformStatusTable[] = {
    {"E_POINTER", 0x80004003u,
     "The object is not connected (a method called before a successful ConnectTo, or after one that "
     "failed), or a pointer argument was null.",
     "Call ConnectTo first and check that it succeeded."},
    {"E_INVALIDARG", 0x80070057u,
     "An argument was refused: an array of the wrong form or with an element of a type the method does "
     "not take, a negative or too large count, a list area's count or type, a value that cannot be "
     "converted.",
     "Pass a VBScript Array(...) whose entries are all set and of the method's kind; see the method in "
     "reference.md."},
    {"E_OUTOFMEMORY", 0x8007000Eu,
     "Memory for a transfer buffer, an array or a string could not be had.",
     "Read or write fewer elements per call."},
    {"E_FAIL", 0x80004005u,
     "From ConnectTo: it waited 15 seconds for the machine-wide connection lock and did not get it. "
     "Another script or program holds a connected DaZozozo object (an object, a list or dzcli), and "
     "holds the lock until that object is released.",
     "Find the other program with tasklist /m DaZozozo.dll and tasklist /m DaZozozoList.dll (often "
     "another cscript.exe or wscript.exe, a dzcli watch, Office or PowerShell) and end it, or release "
     "its object (Set o = Nothing); objects on one thread share the lock."},
    {"E_UNEXPECTED", 0x8000FFFFu,
     "An unexpected failure: a reply or a value the call could not use.",
     "Report it, with what the script did."},
    {"E_NOTIMPL", 0x80004001u,
     "The request is not implemented here.",
     "Report it."},
    {"DISP_E_BADVARTYPE", 0x80020008u,
     "A variable's data type is not one that is carried by name, or an argument's type does not convert "
     "at all (Nothing for a number). VBScript shows it as 458.",
     "Reach the variable by address with the method of its type; pass a value."},
    {"DISP_E_TYPEMISMATCH", 0x80020005u,
     "A value does not convert to the type asked for: text that is no number, Null, an array. "
     "VBScript shows it as 13.",
     "Pass a value of the variable's or the parameter's kind."},
    {"DISP_E_OVERFLOW", 0x8002000Au,
     "A number lies outside the range of the parameter's or the variable's type (70000 for a 16-bit "
     "integer). VBScript shows it as 6.",
     "Pass a value in range; for an unsigned value above the signed range pass the same bits as a "
     "negative number (value - 65536, value - 4294967296)."},
    {"DISP_E_BADPARAMCOUNT", 0x8002000Eu,
     "Too few or too many arguments. VBScript shows it as 450.",
     "See the method's parameters in reference.md."},
    {"DISP_E_UNKNOWNNAME", 0x80020006u,
     "The object has no method or property of this name. VBScript shows it as 438.",
     "Check the spelling against reference.md; case does not matter."},
    {"DISP_E_EXCEPTION", 0x80020009u,
     "The method failed and described the failure in the error's description.",
     "Read Err.Description (VBScript) or e.description (JScript)."},
    {"DISP_E_BADINDEX", 0x8002000Bu,
     "An index outside the list's items. VBScript shows it as 9, or as the HRESULT itself when the "
     "list describes it.",
     "Pass an index from 0 to Count - 1."},
    {"REGDB_E_CLASSNOTREG", 0x80040154u,
     "A class is not registered for this bitness: ConnectTo cannot create the device router when "
     "DaZozozoRouter.dll is not registered for the script host's bitness. VBScript shows it as 429.",
     "Run install.cmd of the package as administrator: it registers the modules of both bitnesses."},
    {"CO_E_CLASSSTRING", 0x800401F3u,
     "CreateObject found no class of this name: the DaZozozo modules are not registered for the "
     "bitness of this script host (on 64-bit Windows the 32-bit and the 64-bit hosts each need their "
     "own registration). VBScript shows it as 429.",
     "Run install.cmd of the package as administrator: it registers the modules of both bitnesses; "
     "check the ProgID's spelling."},
    {"script error 5", kScriptErrorBase + 5,
     "Invalid procedure call or argument: VBScript's number for E_INVALIDARG.",
     "Pass a VBScript Array(...) whose entries are all set and of the method's kind; see the method in "
     "reference.md."},
    {"script error 6", kScriptErrorBase + 6,
     "Overflow: a number outside the range of the parameter's or the variable's type "
     "(VBScript's number for DISP_E_OVERFLOW).",
     "Pass a value in range; for an unsigned value above the signed range pass the same bits as a "
     "negative number (value - 65536, value - 4294967296)."},
    {"script error 7", kScriptErrorBase + 7,
     "Out of memory (VBScript's number for E_OUTOFMEMORY).",
     "Read or write fewer elements per call."},
    {"script error 9", kScriptErrorBase + 9,
     "Subscript out of range: an index outside an array or the list's items (VBScript's number for "
     "DISP_E_BADINDEX).",
     "Pass an index from 0 to Count - 1 (UBound of an array)."},
    {"script error 13", kScriptErrorBase + 13,
     "Type mismatch: a value that does not convert to the type asked for (VBScript's number for "
     "DISP_E_TYPEMISMATCH).",
     "Pass a value of the variable's or the parameter's kind."},
    {"script error 424", kScriptErrorBase + 424,
     "Object required: a method called on something that is not an object, often one whose "
     "CreateObject failed.",
     "Check that CreateObject succeeded before using the object."},
    {"script error 429", kScriptErrorBase + 429,
     "ActiveX component can't create object: the DaZozozo modules are not registered for the bitness "
     "of this script host (VBScript's number for CO_E_CLASSSTRING and REGDB_E_CLASSNOTREG).",
     "Run install.cmd of the package as administrator: it registers the modules of both bitnesses; "
     "check the ProgID's spelling."},
    {"script error 438", kScriptErrorBase + 438,
     "Object doesn't support this property or method (VBScript's number for DISP_E_UNKNOWNNAME).",
     "Check the spelling against reference.md; case does not matter."},
    {"script error 450", kScriptErrorBase + 450,
     "Wrong number of arguments (VBScript's number for DISP_E_BADPARAMCOUNT).",
     "See the method's parameters in reference.md."},
    {"script error 458", kScriptErrorBase + 458,
     "Variable uses an Automation type not supported in VBScript (VBScript's number for "
     "DISP_E_BADVARTYPE).",
     "Reach the variable by address with the method of its type; pass a value."},
};

// The HRESULT of a script engine's own error number: VBScript's Err.Number
// for a failure that it maps (429, 13, ...) is the number alone, JScript's
// is 0x800A0000 + the number; both come out as the latter. Any other value
// is returned as it is.
constexpr int32_t hresult_from_script_number(int32_t n) noexcept
{
    return n > 0 && n <= 0xFFFF ? static_cast<int32_t>(kScriptErrorBase + static_cast<uint32_t>(n)) : n;
}

// The name, meaning and advice of an HRESULT, ours or the platform's; a
// script engine's small number (429) is looked up as its HRESULT.
struct StatusText {
    const char* name = nullptr;  // nullptr: no entry
    int32_t hresult = 0;         // the HRESULT of the entry
    const char* message = nullptr;
    const char* advice = nullptr;
};

constexpr StatusText find_status_text(int32_t hr) noexcept
{
    const int32_t h = hresult_from_script_number(hr);
    for (const Status& s : kStatusTable)
        if (s.hresult == h) return {s.name, s.hresult, s.message, s.advice};
    for (const PlatformStatus& p : kPlatformStatusTable)
        if (static_cast<int32_t>(p.hresult) == h) return {p.name, h, p.message, p.advice};
    return {};
}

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
