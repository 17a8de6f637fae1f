// The OPC UA TCP transport (see opcua_transport.h).
#include "router/opcua/opcua_transport.h"

#include <algorithm>
#include <cstring>

#include "router/opcua/opcua_security.h"
#include "router/opcua/opcua_status.h"

namespace dz::opcua {
namespace {

// Builds and parses the chunks of the binary TCP protocol, working on byte buffers and leaving the
// socket to the caller. Outgoing, split_message() cuts a body into chunks that fit the peer's
// limits, numbers each from a SequenceCounter and hands it to the security policy. Incoming,
// ChunkAssembler::add() takes one complete chunk at a time, has the policy unprotect it, checks
// its number and joins the bodies until a final chunk completes the message. Hello, Acknowledge
// and Error travel outside the secure channel and have their own encoder and decoders.
struct TypeName {
    MessageType type;
    char text[4];
};
// Read in both directions: type_text() looks up the letters for a type, decode_message_header()
// the type for the letters. Unknown has no row, which is how unrecognised letters are detected.
const TypeName kTypeNames[] = {
    {MessageType::Hello, "HEL"},   {MessageType::Acknowledge, "ACK"}, {MessageType::Error, "ERR"},
    {MessageType::ReverseHello, "RHE"}, {MessageType::Message, "MSG"}, {MessageType::Open, "OPN"},
    {MessageType::Close, "CLO"},
};

const char* type_text(MessageType t)
{
    for (const TypeName& n : kTypeNames)
        if (n.type == t) return n.text;
    // Three characters long like the real names, because write_header() copies exactly three
    // bytes.
    return "???";
}

// These types carry a channel id, a security header and a sequence header, and only they may span
// several chunks.
bool is_secure(MessageType t)
{
    return t == MessageType::Message || t == MessageType::Open || t == MessageType::Close;
}

void write_header(Writer& w, MessageType type, char chunk_type)
{
    w.raw(type_text(type), 3);
    w.u8(static_cast<uint8_t>(chunk_type));
    w.u32(0);  // the size, patched when the chunk is complete
}

// Opening a channel names the policy and certificates, as no token exists yet; later messages
// carry just the token id.
void write_security_header(Writer& w, MessageType type, const SecurityHeader& h)
{
    if (type == MessageType::Open) {
        w.string(h.policy_uri);
        w.string(h.sender_certificate);
        w.string(h.receiver_thumbprint);
    } else {
        w.u32(h.token_id);
    }
}

}  // namespace

bool decode_message_header(const uint8_t* data, size_t size, MessageHeader& out)
{
    if (size < kMessageHeaderSize) return false;
    out.type = MessageType::Unknown;
    for (const TypeName& n : kTypeNames)
        if (std::memcmp(data, n.text, 3) == 0) out.type = n.type;
    if (out.type == MessageType::Unknown) return false;
    out.chunk_type = static_cast<char>(data[3]);
    Reader r(data + 4, 4);
    out.size = r.u32();
    // The size counts the header itself, so a smaller value could not describe a real chunk.
    if (out.size < kMessageHeaderSize) return false;
    if (is_secure(out.type))
        return out.chunk_type == 'F' || out.chunk_type == 'C' || out.chunk_type == 'A';
    return out.chunk_type == 'F';
}

std::vector<uint8_t> encode_hello(const TransportLimits& limits, const std::string& endpoint_url)
{
    Writer w;
    write_header(w, MessageType::Hello, 'F');
    w.u32(kProtocolVersion);
    w.u32(limits.receive_buffer_size);
    w.u32(limits.send_buffer_size);
    w.u32(limits.max_message_size);
    w.u32(limits.max_chunk_count);
    w.string(endpoint_url);
    // The size field sits at offset 4, after three type letters and the chunk type.
    w.patch_u32(4, static_cast<uint32_t>(w.size()));
    return std::move(w.bytes());
}

// Expects the bytes after the message header. The outputs are filled before the checks, so they
// count only when the result is true.
bool decode_acknowledge(const uint8_t* data, size_t size, uint32_t& version, TransportLimits& out)
{
    Reader r(data, size);
    version = r.u32();
    out.receive_buffer_size = r.u32();
    out.send_buffer_size = r.u32();
    out.max_message_size = r.u32();
    out.max_chunk_count = r.u32();
    return r.at_end() && out.receive_buffer_size >= kMinBufferSize && out.send_buffer_size >= kMinBufferSize;
}

// Also used for the body of an abort chunk, which has the same status and reason layout.
bool decode_error(const uint8_t* data, size_t size, uint32_t& status, std::string& reason)
{
    Reader r(data, size);
    status = r.u32();
    Bytes text = r.string();
    reason = std::move(text.value);
    return r.at_end();
}

// Numbering starts at 1 and returns to 1 once the last number has passed kSequenceWrapAbove.
uint32_t SequenceCounter::next() noexcept
{
    if (!m_started) {
        m_started = true;
        m_last = 1;
    } else if (m_last > kSequenceWrapAbove) {
        m_last = 1;
    } else {
        ++m_last;
    }
    return m_last;
}

// The first number is taken as it comes. After that only the successor passes, or, once the last
// one is above kSequenceWrapAbove, any number below 1024, since a peer may restart there. A
// refused number leaves the state unchanged.
bool SequenceCounter::accept(uint32_t n) noexcept
{
    if (m_started) {
        const bool follows = n == m_last + 1 || (m_last > kSequenceWrapAbove && n < 1024);
        if (!follows) return false;
    }
    m_started = true;
    m_last = n;
    return true;
}

bool split_message(MessageType type, uint32_t channel_id, const SecurityHeader& security, uint32_t request_id,
                   const std::vector<uint8_t>& body, const TransportLimits& peer_limits,
                   SequenceCounter& sequence, SecurityPolicy& policy, std::vector<std::vector<uint8_t>>& chunks)
{
    chunks.clear();
    if (!is_secure(type)) return false;
    if (peer_limits.max_message_size != 0 && body.size() > peer_limits.max_message_size) return false;

    // A trial write measures the security header, whose length varies with the policy strings and
    // certificates when a channel is opened. These limit checks come before any sequence number is
    // drawn, so a message refused here leaves no gap.
    Writer probe;
    write_security_header(probe, type, security);
    const size_t header_size = kMessageHeaderSize + 4 + probe.size() + kSequenceHeaderSize;
    const size_t per_chunk = policy.max_body_in_chunk(peer_limits.receive_buffer_size, header_size);
    if (per_chunk == 0) return false;
    // Rounds up: 250 bytes at 100 per chunk give (250 + 99) / 100 = 3 chunks of 100, 100 and 50.
    // An empty body still needs one chunk to carry the headers.
    const size_t count = body.empty() ? 1 : (body.size() + per_chunk - 1) / per_chunk;
    if (peer_limits.max_chunk_count != 0 && count > peer_limits.max_chunk_count) return false;

    chunks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t begin = i * per_chunk;
        const size_t length = std::min(per_chunk, body.size() - begin);
        Writer w;
        w.bytes().reserve(header_size + length);
        write_header(w, type, i + 1 == count ? 'F' : 'C');
        w.u32(channel_id);
        write_security_header(w, type, security);
        // Marks the start of the sequence header, behind the plain channel and security headers,
        // for protect().
        const size_t secured_from = w.size();
        w.u32(sequence.next());
        w.u32(request_id);
        w.raw(body.data() + begin, length);
        w.patch_u32(4, static_cast<uint32_t>(w.size()));
        if (!policy.protect(w.bytes(), secured_from)) {
            chunks.clear();
            return false;
        }
        chunks.push_back(std::move(w.bytes()));
    }
    return true;
}

// Drops the partial message but keeps the sequence state; only reset() starts the numbering
// afresh.
ChunkAssembler::Result ChunkAssembler::fail(uint32_t status)
{
    m_error = status;
    m_in_message = false;
    m_body.clear();
    m_chunks = 0;
    return Result::Error;
}

void ChunkAssembler::reset()
{
    m_in_message = false;
    m_chunks = 0;
    m_body.clear();
    m_sequence = SequenceCounter();
}

ChunkAssembler::Result ChunkAssembler::add(const uint8_t* chunk, size_t size, SecurityPolicy& policy)
{
    MessageHeader h;
    // The buffer must hold exactly one chunk, neither cut short nor followed by the next.
    if (!decode_message_header(chunk, size, h) || h.size != size) return fail(status::BadTcpMessageTypeInvalid);
    if (!is_secure(h.type)) return fail(status::BadTcpMessageTypeInvalid);
    if (size > m_limits.receive_buffer_size) return fail(status::BadTcpMessageTooLarge);

    Reader r(chunk + kMessageHeaderSize, size - kMessageHeaderSize);
    const uint32_t channel = r.u32();
    SecurityHeader security;
    if (h.type == MessageType::Open) {
        security.policy_uri = r.string();
        security.sender_certificate = r.string();
        security.receiver_thumbprint = r.string();
    } else {
        security.token_id = r.u32();
    }
    const uint32_t sequence_number = r.u32();
    const uint32_t request_id = r.u32();
    if (!r.ok()) return fail(status::BadDecodingError);

    // unprotect() may move both bounds, so they are checked again before they are used to address
    // the chunk.
    size_t body_begin = static_cast<size_t>(r.position() - chunk);
    size_t body_end = size;
    if (!policy.unprotect(chunk, size, body_begin, body_end) || body_begin > body_end || body_end > size)
        return fail(status::BadSecurityChecksFailed);
    if (!m_sequence.accept(sequence_number)) return fail(status::BadSecurityChecksFailed);

    if (m_in_message) {
        // The next chunk of the same message: same type, channel, token and request.
        if (h.type != m_type || channel != m_channel_id || request_id != m_request_id ||
            security.token_id != m_security.token_id)
            return fail(status::BadTcpMessageTypeInvalid);
    } else {
        // The first chunk fixes the identity that later chunks must match. Clearing the body here
        // also discards the previous finished message, which stays in m_body until then.
        m_type = h.type;
        m_channel_id = channel;
        m_request_id = request_id;
        m_security = std::move(security);
        m_body.clear();
        m_chunks = 0;
        m_in_message = true;
    }

    ++m_chunks;
    if (m_limits.max_chunk_count != 0 && m_chunks > m_limits.max_chunk_count)
        return fail(status::BadEncodingLimitsExceeded);

    // The sender gave up on this message: the parts collected so far are dropped, and the chunk's
    // body supplies the status and reason.
    if (h.chunk_type == 'A') {
        m_in_message = false;
        m_body.clear();
        m_chunks = 0;
        if (!decode_error(chunk + body_begin, body_end - body_begin, m_error, m_reason))
            return fail(status::BadDecodingError);
        return Result::Aborted;
    }

    const size_t length = body_end - body_begin;
    // Checked before appending, so the collected body never grows past the limit; 0 means no
    // limit.
    if (m_limits.max_message_size != 0 && m_body.size() + length > m_limits.max_message_size)
        return fail(status::BadEncodingLimitsExceeded);
    m_body.insert(m_body.end(), chunk + body_begin, chunk + body_end);
    if (h.chunk_type == 'C') return Result::NeedMore;
    m_in_message = false;
    m_chunks = 0;
    return Result::Message;
}

}  // namespace dz::opcua
