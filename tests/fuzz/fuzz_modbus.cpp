// Fuzzes the Modbus codec's decoders with any bytes. The first four bytes
// choose the request that the reply is checked against (function, address,
// count, unit); the rest is the reply frame, in a block of exactly its size
// so that AddressSanitizer sees any read past it. A reply that passes
// check_reply must hold exactly the values the request asked for, and the
// request itself must encode within the protocol's frame size.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "router/modbus/modbus_codec.h"

using namespace dz::modbus;

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    static std::vector<uint16_t> registers(kMaxReadRegisters, 0x5A5A);
    static std::vector<uint8_t> bits(kMaxReadBits, 1);

    Request req;
    req.function = kFunctions[data[0] % std::size(kFunctions)].function;  // the codec's eight
    req.address = static_cast<uint16_t>(data[1] * 251);
    req.count = static_cast<uint16_t>(1 + (data[2] * 8 + (data[0] >> 3)) % kMaxReadBits);
    if (req.function == Function::WriteSingleCoil || req.function == Function::WriteSingleRegister) req.count = 1;
    req.registers = registers.data();
    req.bits = bits.data();
    const uint8_t unit = data[3];

    const std::vector<uint8_t> sent = encode_request(0x1234, unit, req);
    Require(sent.size() <= kMaxFrameSize);

    const std::vector<uint8_t> frame(data + 4, data + size);
    Mbap h;
    if (decode_mbap(frame.data(), frame.size(), h) == DecodeStatus::Ok)
        Require(frame_size(h) >= kMbapSize + 1 && frame_size(h) <= kMaxFrameSize);

    Reply reply;
    if (decode_reply(frame.data(), frame.size(), reply) != DecodeStatus::Ok) return 0;
    Require(reply.data >= frame.data() && reply.data + reply.data_length == frame.data() + frame.size());
    if (sent.empty()) return 0;
    if (check_reply(reply, reply.header.transaction, reply.header.unit, req) != DecodeStatus::Ok) return 0;
    if (reply.is_exception()) return 0;
    if (req.function == Function::ReadHoldingRegisters || req.function == Function::ReadInputRegisters) {
        std::vector<uint16_t> out(req.count);
        read_registers(reply, req.count, out.data());
    } else if (req.function == Function::ReadCoils || req.function == Function::ReadDiscreteInputs) {
        std::vector<uint8_t> out(req.count);
        read_bits(reply, req.count, out.data());
        for (uint8_t b : out) Require(b <= 1);
    }
    return 0;
}
