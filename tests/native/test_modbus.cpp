// The Modbus TCP codec: requests byte for byte, the protocol's limits, and
// every way a reply can fail to answer the request it was waited for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "router/modbus/modbus_codec.h"
#include "common/status.h"

namespace mb = dz::modbus;
using Bytes = std::vector<uint8_t>;
using mb::DecodeStatus;
using mb::Function;

namespace {

// Only three values back these pointers. The refused 124-register case also points here, so the
// encoder has to judge the count before it reads any value. kRegs + 2 picks 0xFFFF for the
// single-register cases.
const uint16_t kRegs[] = {0x000A, 0x0102, 0xFFFF};
// One coil per byte, ten in all. The 7 at index 8 shows that a value other than 0 or 1 still packs
// as a single set bit: coils 0, 2 and 3 give 0x0D, coils 8 and 9 give 0x03.
const uint8_t kCoils[] = {1, 0, 1, 1, 0, 0, 0, 0, 7, 1};
const uint8_t kOn[] = {1};
const uint8_t kOff[] = {0};

// The request's initialiser runs function, address, count, register values, bit values. Register
// writes use the fourth member and coil writes the fifth, which is why coil rows pass nullptr
// before their array.
struct EncodeCase {
    const char* what;
    uint16_t transaction;
    uint8_t unit;
    mb::Request request;
    Bytes frame;  // empty: refused
};

// The length field counts what follows it: the unit, the function and the payload. A read has 1 +
// 1 + 2 + 2 = 6, and two written registers have 1 + 1 + 2 + 2 + 1 + 4 = 11. Numbers go high byte
// first, so 2000 is 0x07, 0xD0. The refused rows sit one past each limit: 126 registers read, 2001
// bits read, 124 registers written, 1969 coils written. Address 65535 is accepted with count 1 and
// refused with count 2.
const EncodeCase kEncodeCases[] = {
    {"read holding registers", 0x0102, 1, {Function::ReadHoldingRegisters, 0x0010, 3},
     {0x01, 0x02, 0, 0, 0, 6, 1, 3, 0x00, 0x10, 0x00, 0x03}},
    {"read input registers, the most", 7, 9, {Function::ReadInputRegisters, 0, 125},
     {0, 7, 0, 0, 0, 6, 9, 4, 0, 0, 0, 125}},
    {"read coils, the most", 0xFFFF, 0, {Function::ReadCoils, 0x1234, 2000},
     {0xFF, 0xFF, 0, 0, 0, 6, 0, 1, 0x12, 0x34, 0x07, 0xD0}},
    {"read discrete inputs", 1, 255, {Function::ReadDiscreteInputs, 65535, 1},
     {0, 1, 0, 0, 0, 6, 255, 2, 0xFF, 0xFF, 0, 1}},
    {"write single coil on", 2, 1, {Function::WriteSingleCoil, 5, 1, nullptr, kOn},
     {0, 2, 0, 0, 0, 6, 1, 5, 0, 5, 0xFF, 0x00}},
    {"write single coil off", 2, 1, {Function::WriteSingleCoil, 5, 1, nullptr, kOff},
     {0, 2, 0, 0, 0, 6, 1, 5, 0, 5, 0x00, 0x00}},
    {"write single register", 3, 1, {Function::WriteSingleRegister, 0x0100, 1, kRegs + 2},
     {0, 3, 0, 0, 0, 6, 1, 6, 0x01, 0x00, 0xFF, 0xFF}},
    {"write multiple coils, packed low bit first", 4, 1, {Function::WriteMultipleCoils, 0x13, 10, nullptr, kCoils},
     {0, 4, 0, 0, 0, 9, 1, 15, 0x00, 0x13, 0x00, 0x0A, 2, 0x0D, 0x03}},
    {"write multiple registers", 5, 1, {Function::WriteMultipleRegisters, 1, 2, kRegs},
     {0, 5, 0, 0, 0, 11, 1, 16, 0, 1, 0, 2, 4, 0x00, 0x0A, 0x01, 0x02}},
    {"count 0", 1, 1, {Function::ReadHoldingRegisters, 0, 0}, {}},
    {"126 registers read", 1, 1, {Function::ReadHoldingRegisters, 0, 126}, {}},
    {"2001 bits read", 1, 1, {Function::ReadCoils, 0, 2001}, {}},
    {"124 registers written", 1, 1, {Function::WriteMultipleRegisters, 0, 124, kRegs}, {}},
    {"1969 coils written", 1, 1, {Function::WriteMultipleCoils, 0, 1969, nullptr, kCoils}, {}},
    {"past address 65535", 1, 1, {Function::ReadInputRegisters, 65535, 2}, {}},
    {"single register write of two", 1, 1, {Function::WriteSingleRegister, 0, 2, kRegs}, {}},
    {"register write without values", 1, 1, {Function::WriteMultipleRegisters, 0, 1}, {}},
    {"coil write without values", 1, 1, {Function::WriteSingleCoil, 0, 1}, {}},
    {"unknown function", 1, 1, {static_cast<Function>(7), 0, 1}, {}},
};

TEST(ModbusCodec, EncodesRequests)
{
    for (const EncodeCase& c : kEncodeCases) {
        // A refusal is an empty vector, so one comparison covers both the frames and the refused
        // rows.
        EXPECT_EQ(c.frame, mb::encode_request(c.transaction, c.unit, c.request)) << c.what;
    }
}

// These rows test the frame on its own. No request is involved, so an Ok here says nothing about
// whether the reply was the one wanted.
struct DecodeCase {
    const char* what;
    Bytes frame;
    DecodeStatus status;
};

// The length counts from the unit byte, so the first row's 5 means 6 + 5 = 11 bytes in total. The
// row with length 255 holds only 8 bytes yet expects BadLength, which fixes the order: the
// length's range is judged before the frame's completeness. An exception sets the top bit of the
// function: 0x83 belongs to function 3, while 0x87 leaves 7, which the codec does not know.
const DecodeCase kDecodeCases[] = {
    {"read reply", {0, 1, 0, 0, 0, 5, 1, 3, 2, 0x12, 0x34}, DecodeStatus::Ok},
    {"exception reply", {0, 1, 0, 0, 0, 3, 1, 0x83, 2}, DecodeStatus::Ok},
    {"header cut", {0, 1, 0, 0, 0, 5}, DecodeStatus::Truncated},
    {"frame cut", {0, 1, 0, 0, 0, 5, 1, 3, 2, 0x12}, DecodeStatus::Truncated},
    {"protocol 1", {0, 1, 0, 1, 0, 5, 1, 3, 2, 0x12, 0x34}, DecodeStatus::BadProtocol},
    {"length 1: no function", {0, 1, 0, 0, 0, 1, 1}, DecodeStatus::BadLength},
    {"length 255", {0, 1, 0, 0, 0, 255, 1, 3}, DecodeStatus::BadLength},
    {"bytes after the frame", {0, 1, 0, 0, 0, 3, 1, 0x83, 2, 0}, DecodeStatus::TrailingBytes},
    {"function 7", {0, 1, 0, 0, 0, 3, 1, 7, 0}, DecodeStatus::UnknownFunction},
    {"exception 0x87", {0, 1, 0, 0, 0, 3, 1, 0x87, 1}, DecodeStatus::UnknownFunction},
    {"exception of two bytes", {0, 1, 0, 0, 0, 4, 1, 0x83, 2, 0}, DecodeStatus::BadPayload},
    {"exception without code", {0, 1, 0, 0, 0, 2, 1, 0x83}, DecodeStatus::BadPayload},
};

TEST(ModbusCodec, DecodesAndRefusesReplies)
{
    for (const DecodeCase& c : kDecodeCases) {
        mb::Reply r;
        // Comparing the names instead of the enum values makes a failure print readable statuses.
        EXPECT_STREQ(mb::decode_status_name(c.status),
                     mb::decode_status_name(mb::decode_reply(c.frame.data(), c.frame.size(), r)))
            << c.what;
    }
}

TEST(ModbusCodec, ExceptionReplyCarriesItsCode)
{
    // 0x90 is 0x80 | 16, an exception to WriteMultipleRegisters from unit 4, and 11 is its code.
    // The length 3 covers unit, function and code.
    const Bytes f = {0, 9, 0, 0, 0, 3, 4, 0x90, 11};
    mb::Reply r;
    ASSERT_EQ(DecodeStatus::Ok, mb::decode_reply(f.data(), f.size(), r));
    EXPECT_TRUE(r.is_exception());
    EXPECT_EQ(11, r.exception);
    const mb::Request req{Function::WriteMultipleRegisters, 0, 1, kRegs};
    // An exception counts as a valid answer, so Ok from check_reply does not mean that the device
    // did the work. A caller has to ask is_exception() before it uses the data.
    EXPECT_EQ(DecodeStatus::Ok, mb::check_reply(r, 9, 4, req));
    // Transaction and unit still match here. Only the function differs, 16 against 3, and that
    // alone makes the reply unexpected.
    EXPECT_EQ(DecodeStatus::UnexpectedReply,
              mb::check_reply(r, 9, 4, mb::Request{Function::ReadHoldingRegisters, 0, 1}));
}

// A row pairs a well-formed frame with the request it is held against. The status is the one
// check_reply gives, not decode_reply.
struct CheckCase {
    const char* what;
    Bytes frame;  // answering transaction 0x0102, unit 1
    mb::Request request;
    DecodeStatus status;
};

// A mismatch in transaction, unit, function or echoed values is UnexpectedReply, while a payload
// of the wrong size is BadPayload. In the byte count row the count says 2 but four data bytes
// follow: decoding lets it through and the check catches it. Nine bits need (9 + 7) / 8 = 2 bytes.
// Multiple writes echo address and count, single writes echo address and value, with 0xFF00 for a
// coil that is on.
const CheckCase kCheckCases[] = {
    {"two registers", {1, 2, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2}, {Function::ReadHoldingRegisters, 0, 2}, DecodeStatus::Ok},
    {"another transaction", {1, 3, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2}, {Function::ReadHoldingRegisters, 0, 2},
     DecodeStatus::UnexpectedReply},
    {"another unit", {1, 2, 0, 0, 0, 7, 2, 3, 4, 0, 1, 0, 2}, {Function::ReadHoldingRegisters, 0, 2},
     DecodeStatus::UnexpectedReply},
    {"another function", {1, 2, 0, 0, 0, 7, 1, 4, 4, 0, 1, 0, 2}, {Function::ReadHoldingRegisters, 0, 2},
     DecodeStatus::UnexpectedReply},
    {"one register short", {1, 2, 0, 0, 0, 5, 1, 3, 2, 0, 1}, {Function::ReadHoldingRegisters, 0, 2},
     DecodeStatus::BadPayload},
    {"byte count against data", {1, 2, 0, 0, 0, 7, 1, 3, 2, 0, 1, 0, 2}, {Function::ReadHoldingRegisters, 0, 2},
     DecodeStatus::BadPayload},
    {"nine bits in two bytes", {1, 2, 0, 0, 0, 5, 1, 1, 2, 0xFF, 0x01}, {Function::ReadCoils, 0, 9}, DecodeStatus::Ok},
    {"nine bits in one byte", {1, 2, 0, 0, 0, 4, 1, 1, 1, 0xFF}, {Function::ReadCoils, 0, 9}, DecodeStatus::BadPayload},
    {"register write echo", {1, 2, 0, 0, 0, 6, 1, 16, 0, 1, 0, 2}, {Function::WriteMultipleRegisters, 1, 2, kRegs},
     DecodeStatus::Ok},
    {"echo of another address", {1, 2, 0, 0, 0, 6, 1, 16, 0, 2, 0, 2},
     {Function::WriteMultipleRegisters, 1, 2, kRegs}, DecodeStatus::UnexpectedReply},
    {"echo of another count", {1, 2, 0, 0, 0, 6, 1, 16, 0, 1, 0, 1},
     {Function::WriteMultipleRegisters, 1, 2, kRegs}, DecodeStatus::UnexpectedReply},
    {"echo cut", {1, 2, 0, 0, 0, 5, 1, 16, 0, 1, 0}, {Function::WriteMultipleRegisters, 1, 2, kRegs},
     DecodeStatus::BadPayload},
    {"single coil echo", {1, 2, 0, 0, 0, 6, 1, 5, 0, 5, 0xFF, 0}, {Function::WriteSingleCoil, 5, 1, nullptr, kOn},
     DecodeStatus::Ok},
    {"single coil echo of the other value", {1, 2, 0, 0, 0, 6, 1, 5, 0, 5, 0, 0},
     {Function::WriteSingleCoil, 5, 1, nullptr, kOn}, DecodeStatus::UnexpectedReply},
    {"single register echo", {1, 2, 0, 0, 0, 6, 1, 6, 0, 7, 0xFF, 0xFF},
     {Function::WriteSingleRegister, 7, 1, kRegs + 2}, DecodeStatus::Ok},
    {"single register echo of another value", {1, 2, 0, 0, 0, 6, 1, 6, 0, 7, 0xFF, 0xFE},
     {Function::WriteSingleRegister, 7, 1, kRegs + 2}, DecodeStatus::UnexpectedReply},
    {"exception of a read", {1, 2, 0, 0, 0, 3, 1, 0x82, 2}, {Function::ReadDiscreteInputs, 0, 9}, DecodeStatus::Ok},
};

TEST(ModbusCodec, ChecksThatTheReplyAnswersTheRequest)
{
    for (const CheckCase& c : kCheckCases) {
        mb::Reply r;
        // Decoding has to succeed for each row, otherwise the status compared below would not be
        // the check's own. The ASSERT leaves the whole test, so rows after a failing one do not
        // run.
        ASSERT_EQ(DecodeStatus::Ok, mb::decode_reply(c.frame.data(), c.frame.size(), r)) << c.what;
        EXPECT_STREQ(mb::decode_status_name(c.status), mb::decode_status_name(mb::check_reply(r, 0x0102, 1, c.request)))
            << c.what;
    }
}

TEST(ModbusCodec, ReadsRegistersAndBitsOfACheckedReply)
{
    // Six data bytes make three registers, high byte first: 0x12, 0x34 reads as 0x1234. The length
    // 9 is unit, function, byte count and the six.
    const Bytes regs = {0, 1, 0, 0, 0, 9, 1, 4, 6, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF};
    mb::Reply r;
    ASSERT_EQ(DecodeStatus::Ok, mb::decode_reply(regs.data(), regs.size(), r));
    uint16_t v[3] = {};
    // The count comes from the caller and not from the reply, so the array needs room for that
    // many values and the reply should have been checked for the same count.
    mb::read_registers(r, 3, v);
    EXPECT_EQ(0x1234, v[0]);
    EXPECT_EQ(0xABCD, v[1]);
    EXPECT_EQ(0x00FF, v[2]);

    // 0x0D sets bits 0, 2 and 3. 0x02 is bit 1 of the second byte, so it becomes bit 8 + 1 = 9 of
    // the result.
    const Bytes bits = {0, 1, 0, 0, 0, 5, 1, 2, 2, 0x0D, 0x02};
    // The same Reply is decoded into again, so nothing of the register reply may remain in it.
    ASSERT_EQ(DecodeStatus::Ok, mb::decode_reply(bits.data(), bits.size(), r));
    uint8_t b[10] = {};
    mb::read_bits(r, 10, b);
    const uint8_t expected[10] = {1, 0, 1, 1, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(expected[i], b[i]) << "bit " << i;
}

}  // namespace

namespace {

TEST(ModbusStatus, EveryExceptionCodeHasItsOwnHresult)
{
    // Eight codes have a name of their own. The others tried, among them the gaps 0, 7, 8 and 12
    // and the top value 255, fall back to the general DZ_E_MODBUS_EXCEPTION.
    const struct {
        uint8_t code;
        const char* name;
    } cases[] = {
        {1, "DZ_E_MODBUS_ILLEGAL_FUNCTION"}, {2, "DZ_E_MODBUS_ILLEGAL_ADDRESS"},
        {3, "DZ_E_MODBUS_ILLEGAL_VALUE"},    {4, "DZ_E_MODBUS_DEVICE_FAILURE"},
        {5, "DZ_E_MODBUS_ACKNOWLEDGE"},      {6, "DZ_E_MODBUS_DEVICE_BUSY"},
        {10, "DZ_E_MODBUS_GATEWAY_PATH"},    {11, "DZ_E_MODBUS_GATEWAY_TARGET"},
        {0, "DZ_E_MODBUS_EXCEPTION"},        {7, "DZ_E_MODBUS_EXCEPTION"},
        {8, "DZ_E_MODBUS_EXCEPTION"},        {12, "DZ_E_MODBUS_EXCEPTION"},
        {0x50, "DZ_E_MODBUS_EXCEPTION"},     {255, "DZ_E_MODBUS_EXCEPTION"},
    };
    for (const auto& c : cases) {
        const char* name = dz::wire::status_name(dz::wire::hresult_from_modbus_exception(c.code));
        // The fallback text covers a null name. The code is converted to int because a uint8_t
        // would be streamed as a character.
        EXPECT_STREQ(c.name, name ? name : "(none)") << "exception " << int(c.code);
    }
}

}  // namespace
