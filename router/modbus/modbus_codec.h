// Encoding and decoding of Modbus TCP frames: the 7-byte MBAP header
// (transaction id, protocol 0, length, unit id) followed by a PDU of a
// function code and its data. Big-endian throughout, as Modbus is; register
// values leave and arrive here as host numbers.
//
// The router is a client: it encodes requests of functions 1, 2, 3, 4, 5,
// 6, 15 and 16 and decodes their replies, normal or exception. Decoding
// never reads past the bytes it is given and checks every length and count
// field against the buffer before it trusts it; a reply that does not
// answer exactly the request waited for is refused. Plain C++17, no Windows
// header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dz::modbus {

inline constexpr size_t kMbapSize = 7;
inline constexpr size_t kMaxPduSize = 253;
inline constexpr size_t kMaxFrameSize = kMbapSize + kMaxPduSize;  // 260

// The most a single transaction may move.
inline constexpr uint16_t kMaxReadRegisters = 125;
inline constexpr uint16_t kMaxWriteRegisters = 123;
inline constexpr uint16_t kMaxReadBits = 2000;
inline constexpr uint16_t kMaxWriteCoils = 1968;

enum class Function : uint8_t {
    None = 0,  // no function: what a table that cannot be written writes with
    ReadCoils = 1,
    ReadDiscreteInputs = 2,
    ReadHoldingRegisters = 3,
    ReadInputRegisters = 4,
    WriteSingleCoil = 5,
    WriteSingleRegister = 6,
    WriteMultipleCoils = 15,
    WriteMultipleRegisters = 16,
};

inline constexpr uint8_t kExceptionFlag = 0x80;

// Exception codes a server may answer with.
enum class Exception : uint8_t {
    IllegalFunction = 1,
    IllegalDataAddress = 2,
    IllegalDataValue = 3,
    ServerDeviceFailure = 4,
    Acknowledge = 5,
    ServerDeviceBusy = 6,
    GatewayPathUnavailable = 10,
    GatewayTargetFailed = 11,
};

// The functions the router speaks, one row each: what a request of it
// does, whether it moves bits (coils, discrete inputs) or registers, and
// the most of them one transaction may carry. The codec's checks and the
// tables' limits (modbus_tables.h) are read from here.
enum class FunctionForm { Read, WriteOne, WriteMany };

struct FunctionFacts {
    Function function;
    FunctionForm form;
    bool bits;
    uint16_t most;  // registers or bits per transaction
};

inline constexpr FunctionFacts kFunctions[] = {
    {Function::ReadCoils, FunctionForm::Read, true, kMaxReadBits},
    {Function::ReadDiscreteInputs, FunctionForm::Read, true, kMaxReadBits},
    {Function::ReadHoldingRegisters, FunctionForm::Read, false, kMaxReadRegisters},
    {Function::ReadInputRegisters, FunctionForm::Read, false, kMaxReadRegisters},
    {Function::WriteSingleCoil, FunctionForm::WriteOne, true, 1},
    {Function::WriteSingleRegister, FunctionForm::WriteOne, false, 1},
    {Function::WriteMultipleCoils, FunctionForm::WriteMany, true, kMaxWriteCoils},
    {Function::WriteMultipleRegisters, FunctionForm::WriteMany, false, kMaxWriteRegisters},
};

// The row of a function code, or nullptr: for Function::None and every
// code the router never sends.
constexpr const FunctionFacts* find_function(uint8_t code) noexcept
{
    for (const FunctionFacts& f : kFunctions)
        if (static_cast<uint8_t>(f.function) == code) return &f;
    return nullptr;
}
constexpr const FunctionFacts* find_function(Function f) noexcept
{
    return find_function(static_cast<uint8_t>(f));
}

constexpr bool is_known_function(uint8_t function) noexcept { return find_function(function) != nullptr; }
constexpr bool is_bit_function(Function f) noexcept
{
    const FunctionFacts* facts = find_function(f);
    return facts != nullptr && facts->bits;
}
// The most `count` may be for a function, 0 for one the router never sends.
constexpr uint16_t max_count(Function f) noexcept
{
    const FunctionFacts* facts = find_function(f);
    return facts != nullptr ? facts->most : 0;
}

struct Mbap {
    uint16_t transaction = 0;
    uint16_t protocol = 0;
    uint16_t length = 0;  // bytes after this field: the unit id and the PDU
    uint8_t unit = 0;
};

enum class DecodeStatus {
    Ok,
    Truncated,         // fewer bytes than the header or its length says
    BadProtocol,       // protocol id not 0
    BadLength,         // length field below 2 or above 254
    TrailingBytes,     // more bytes given than the length field says
    UnknownFunction,   // a function code we never send
    BadPayload,        // the PDU's size or byte count does not fit its function
    UnexpectedReply,   // sound, but not the answer to the request waited for
};

const char* decode_status_name(DecodeStatus s) noexcept;

// Reads the header from the first kMbapSize bytes and checks its protocol
// and length fields. A stream reader reads kMbapSize bytes, calls this, and
// then reads frame_size(header) - kMbapSize more. `out` is filled whenever
// kMbapSize bytes were given.
DecodeStatus decode_mbap(const uint8_t* data, size_t size, Mbap& out) noexcept;
inline size_t frame_size(const Mbap& h) noexcept { return 6u + h.length; }

// ---- requests --------------------------------------------------------------
// A request as the router means it: the function, the first address and the
// count of registers or bits. Writes carry their values: `registers` for
// functions 6 and 16, `bits` (one byte per coil, nonzero sets it) for 5 and
// 15. For 5 and 6 the count is 1.
struct Request {
    Function function = Function::ReadHoldingRegisters;
    uint16_t address = 0;
    uint16_t count = 0;
    const uint16_t* registers = nullptr;
    const uint8_t* bits = nullptr;
};

// The whole frame, or an empty vector when the request breaks a limit of
// the protocol (count 0 or above the function's maximum, addresses beyond
// 65535, values missing). May throw std::bad_alloc.
std::vector<uint8_t> encode_request(uint16_t transaction, uint8_t unit, const Request& request);

// ---- replies ---------------------------------------------------------------
struct Reply {
    Mbap header;
    uint8_t function = 0;        // as sent, the exception flag included
    uint8_t exception = 0;       // the exception code; 0 for a normal reply
    const uint8_t* data = nullptr;  // the PDU after the function code
    size_t data_length = 0;

    bool is_exception() const noexcept { return (function & kExceptionFlag) != 0; }
};

// Decodes one whole frame (exactly `size` bytes): sound header, a known
// function (with or without the exception flag), an exception reply of
// exactly one code byte. Says nothing about which request it answers.
DecodeStatus decode_reply(const uint8_t* frame, size_t size, Reply& out) noexcept;

// Checks that `reply` answers `request` sent with this transaction id and
// unit: same ids, same function (or its exception), and a PDU of exactly the
// size the request promises: a read's byte count and data for `count`
// registers or bits, a write's echo of address and count (or of address and
// value for 5 and 6).
DecodeStatus check_reply(const Reply& reply, uint16_t transaction, uint8_t unit,
                         const Request& request) noexcept;

// From a checked read reply: `count` registers as host numbers, or `count`
// bits as one byte each (0 or 1).
void read_registers(const Reply& reply, uint16_t count, uint16_t* out) noexcept;
void read_bits(const Reply& reply, uint16_t count, uint8_t* out) noexcept;

}  // namespace dz::modbus
