// The Modbus TCP codec (see modbus_codec.h).
#include "router/modbus/modbus_codec.h"

namespace dz::modbus {
namespace {

// Builds request frames and takes replies apart in stages, with the form and limit of each
// function looked up in kFunctions. A caller encodes a request, learns the reply's size from its
// header through decode_mbap, passes the whole frame to decode_reply, then the result to
// check_reply with the same request, and only after that to read_registers or read_bits.
// Reply::data points into the caller's frame, so that buffer has to outlive the Reply. Nothing is
// kept between calls.
void put_be16(uint8_t* p, uint16_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t get_be16(const uint8_t* p) noexcept
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool has_form(Function f, FunctionForm form) noexcept
{
    const FunctionFacts* facts = find_function(f);
    return facts != nullptr && facts->form == form;
}

bool is_read(Function f) noexcept
{
    return has_form(f, FunctionForm::Read);
}

// Bytes that `count` registers or bits take in a PDU.
size_t value_bytes(Function f, uint16_t count) noexcept
{
    return is_bit_function(f) ? (count + 7u) / 8u : 2u * count;
}

}  // namespace

const char* decode_status_name(DecodeStatus s) noexcept
{
    switch (s) {
    case DecodeStatus::Ok: return "Ok";
    case DecodeStatus::Truncated: return "Truncated";
    case DecodeStatus::BadProtocol: return "BadProtocol";
    case DecodeStatus::BadLength: return "BadLength";
    case DecodeStatus::TrailingBytes: return "TrailingBytes";
    case DecodeStatus::UnknownFunction: return "UnknownFunction";
    case DecodeStatus::BadPayload: return "BadPayload";
    case DecodeStatus::UnexpectedReply: return "UnexpectedReply";
    }
    return "unknown";
}

DecodeStatus decode_mbap(const uint8_t* data, size_t size, Mbap& out) noexcept
{
    if (size < kMbapSize) return DecodeStatus::Truncated;
    out.transaction = get_be16(data);
    out.protocol = get_be16(data + 2);
    out.length = get_be16(data + 4);
    out.unit = data[6];
    if (out.protocol != 0) return DecodeStatus::BadProtocol;
    // The length counts the unit id, so 2 means a unit id and a bare function code; with that
    // minimum decode_reply can read frame[kMbapSize] and its data_length can't go below 0.
    if (out.length < 2 || out.length > 1 + kMaxPduSize) return DecodeStatus::BadLength;
    return DecodeStatus::Ok;
}

std::vector<uint8_t> encode_request(uint16_t transaction, uint8_t unit, const Request& r)
{
    const uint16_t most = max_count(r.function);
    if (most == 0 || r.count == 0 || r.count > most) return {};
    // The sum is taken in 32 bits so that it can't wrap: address 65535 with count 1 gives 0x10000
    // and passes, with count 2 it is refused.
    if (static_cast<uint32_t>(r.address) + r.count > 0x10000u) return {};
    const bool multiple = has_form(r.function, FunctionForm::WriteMany);
    const bool bits = is_bit_function(r.function);
    if (!is_read(r.function) && (bits ? r.bits == nullptr : r.registers == nullptr)) return {};

    std::vector<uint8_t> pdu;
    pdu.reserve(6 + value_bytes(r.function, r.count));
    pdu.resize(5);
    pdu[0] = static_cast<uint8_t>(r.function);
    put_be16(&pdu[1], r.address);
    if (is_read(r.function)) {
        put_be16(&pdu[3], r.count);
    } else if (r.function == Function::WriteSingleCoil) {
        put_be16(&pdu[3], r.bits[0] ? 0xFF00 : 0x0000);
    } else if (r.function == Function::WriteSingleRegister) {
        put_be16(&pdu[3], r.registers[0]);
    } else if (multiple) {
        put_be16(&pdu[3], r.count);
        const size_t n = value_bytes(r.function, r.count);
        // One byte is enough for n: the limits of 1968 coils and 123 registers both come to 246
        // bytes.
        pdu.push_back(static_cast<uint8_t>(n));
        const size_t start = pdu.size();
        pdu.resize(start + n, 0);
        for (uint16_t i = 0; i < r.count; ++i) {
            if (bits) {
                // Lowest bit first: coil 10 sets bit 2 of the second value byte. Clear coils rely
                // on the zeros from resize.
                if (r.bits[i]) pdu[start + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
            } else {
                put_be16(&pdu[start + 2u * i], r.registers[i]);
            }
        }
    }

    std::vector<uint8_t> frame(kMbapSize + pdu.size());
    put_be16(&frame[0], transaction);
    put_be16(&frame[2], 0);
    put_be16(&frame[4], static_cast<uint16_t>(1 + pdu.size()));
    frame[6] = unit;
    for (size_t i = 0; i < pdu.size(); ++i) frame[kMbapSize + i] = pdu[i];
    return frame;
}

DecodeStatus decode_reply(const uint8_t* frame, size_t size, Reply& out) noexcept
{
    const DecodeStatus s = decode_mbap(frame, size, out.header);
    if (s != DecodeStatus::Ok) return s;
    const size_t whole = frame_size(out.header);
    if (size < whole) return DecodeStatus::Truncated;
    if (size > whole) return DecodeStatus::TrailingBytes;
    out.function = frame[kMbapSize];
    out.exception = 0;
    out.data = frame + kMbapSize + 1;
    out.data_length = whole - kMbapSize - 1;
    if (!is_known_function(out.function & static_cast<uint8_t>(~kExceptionFlag)))
        return DecodeStatus::UnknownFunction;
    if (out.is_exception()) {
        if (out.data_length != 1) return DecodeStatus::BadPayload;
        out.exception = out.data[0];
    }
    return DecodeStatus::Ok;
}

DecodeStatus check_reply(const Reply& reply, uint16_t transaction, uint8_t unit, const Request& r) noexcept
{
    if (reply.header.transaction != transaction || reply.header.unit != unit)
        return DecodeStatus::UnexpectedReply;
    const uint8_t sent = static_cast<uint8_t>(r.function);
    if ((reply.function & static_cast<uint8_t>(~kExceptionFlag)) != sent) return DecodeStatus::UnexpectedReply;
    // Ok here also covers an exception reply, which holds no values: callers have to test
    // is_exception before read_registers or read_bits.
    if (reply.is_exception()) return reply.data_length == 1 ? DecodeStatus::Ok : DecodeStatus::BadPayload;

    if (is_read(r.function)) {
        const size_t n = value_bytes(r.function, r.count);
        // For 3 registers n is 6, so data must be 7 bytes long with 6 in the first; this is what
        // keeps read_registers and read_bits inside the frame.
        if (reply.data_length != 1 + n || reply.data[0] != n) return DecodeStatus::BadPayload;
        return DecodeStatus::Ok;
    }
    if (reply.data_length != 4) return DecodeStatus::BadPayload;
    if (get_be16(reply.data) != r.address) return DecodeStatus::UnexpectedReply;
    uint16_t echoed = r.count;
    // A single write echoes its value instead of a count, so the request's bits or registers must
    // still be valid when the reply is checked.
    if (r.function == Function::WriteSingleCoil) echoed = r.bits[0] ? 0xFF00 : 0x0000;
    if (r.function == Function::WriteSingleRegister) echoed = r.registers[0];
    if (get_be16(reply.data + 2) != echoed) return DecodeStatus::UnexpectedReply;
    return DecodeStatus::Ok;
}

void read_registers(const Reply& reply, uint16_t count, uint16_t* out) noexcept
{
    // The + 1 skips the byte count; count must not exceed that of the request given to
    // check_reply, since the loop has no bound of its own.
    for (uint16_t i = 0; i < count; ++i) out[i] = get_be16(reply.data + 1 + 2u * i);
}

void read_bits(const Reply& reply, uint16_t count, uint8_t* out) noexcept
{
    // Bit 10 comes from data[2], shifted right by 2: the reverse of the packing in encode_request.
    for (uint16_t i = 0; i < count; ++i) out[i] = (reply.data[1 + i / 8] >> (i % 8)) & 1u;
}

}  // namespace dz::modbus
