// The OPC UA TCP transport: the message header every message starts with,
// the Hello/Acknowledge/Error messages, and the secure conversation's chunks
// (OPN, MSG, CLO): splitting a message body into chunks within the peer's
// limits, and assembling the chunks that arrive into one body within ours.
//
// A chunk is header (8 bytes: type, chunk type, size), secure channel id,
// security header (asymmetric for OPN, a token id for MSG and CLO), sequence
// header (sequence number, request id), then a slice of the body. What the
// security policy adds to a chunk (padding, signature) goes through the
// SecurityPolicy interface (opcua_security.h). Plain C++17, no Windows
// header; nothing here reads past the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "router/opcua/opcua_binary.h"

namespace dz::opcua {

class SecurityPolicy;

inline constexpr size_t kMessageHeaderSize = 8;
inline constexpr size_t kSequenceHeaderSize = 8;
inline constexpr uint32_t kProtocolVersion = 0;
// The smallest buffer a peer may announce.
inline constexpr uint32_t kMinBufferSize = 8192;
// The longest endpoint URL the Hello may carry.
inline constexpr size_t kMaxEndpointUrlLength = 4096;
// Sequence numbers wrap from above this to below 1024.
inline constexpr uint32_t kSequenceWrapAbove = 0xffffffffu - 1024;

enum class MessageType : uint8_t { Hello, Acknowledge, Error, ReverseHello, Message, Open, Close, Unknown };
enum class ChunkType : uint8_t { Final = 'F', Intermediate = 'C', Abort = 'A' };

struct MessageHeader {
    MessageType type = MessageType::Unknown;
    char chunk_type = 0;
    uint32_t size = 0;  // the whole message or chunk, header included
};

// Reads the first kMessageHeaderSize bytes. False for a message type or
// chunk type that does not exist, or a size below the header's own.
bool decode_message_header(const uint8_t* data, size_t size, MessageHeader& out);

// The limits one side announces: the Hello's, or the Acknowledge's.
struct TransportLimits {
    uint32_t receive_buffer_size = 65536;
    uint32_t send_buffer_size = 65536;
    uint32_t max_message_size = 0;  // body bytes; 0 for no limit
    uint32_t max_chunk_count = 0;   // 0 for no limit
};

std::vector<uint8_t> encode_hello(const TransportLimits& limits, const std::string& endpoint_url);

// The Acknowledge's body after its header, checked: version, buffers of at
// least kMinBufferSize.
bool decode_acknowledge(const uint8_t* data, size_t size, uint32_t& version, TransportLimits& out);

// An Error message, or the body of an abort chunk: the status code and the
// reason.
bool decode_error(const uint8_t* data, size_t size, uint32_t& status, std::string& reason);

// What sits between the channel id and the sequence header.
struct SecurityHeader {
    // OPN: the asymmetric header.
    Bytes policy_uri;
    Bytes sender_certificate;
    Bytes receiver_thumbprint;
    // MSG and CLO: the symmetric header.
    uint32_t token_id = 0;
};

// Keeps the sequence numbers of one direction of a channel.
class SequenceCounter {
public:
    uint32_t next() noexcept;
    // True when `n` follows the last one seen (any number for the first).
    bool accept(uint32_t n) noexcept;

private:
    uint32_t m_last = 0;
    bool m_started = false;
};

// The chunks of one message as they go out. Each chunk carries at most
// `limits.receive_buffer_size` bytes (the peer's receive buffer); the whole
// body at most `max_message_size`, in at most `max_chunk_count` chunks.
// False (nothing produced) when the body breaks those limits.
bool split_message(MessageType type, uint32_t channel_id, const SecurityHeader& security, uint32_t request_id,
                   const std::vector<uint8_t>& body, const TransportLimits& peer_limits,
                   SequenceCounter& sequence, SecurityPolicy& policy, std::vector<std::vector<uint8_t>>& chunks);

// Assembles the chunks of one message as they arrive, one whole chunk at a
// time, within our own limits (those our Hello announced).
class ChunkAssembler {
public:
    enum class Result {
        NeedMore,  // an intermediate chunk was taken
        Message,   // a final chunk completed a message: body()
        Aborted,   // the sender gave up on the message: error_status(), reason()
        Error,     // the chunk breaks the protocol or our limits: error_status()
    };

    explicit ChunkAssembler(const TransportLimits& own_limits) : m_limits(own_limits) {}

    Result add(const uint8_t* chunk, size_t size, SecurityPolicy& policy);
    // Forgets a message half assembled (after an error) and the sequence.
    void reset();

    MessageType type() const { return m_type; }
    uint32_t channel_id() const { return m_channel_id; }
    uint32_t request_id() const { return m_request_id; }
    const SecurityHeader& security() const { return m_security; }
    const std::vector<uint8_t>& body() const { return m_body; }
    uint32_t error_status() const { return m_error; }
    const std::string& reason() const { return m_reason; }

private:
    Result fail(uint32_t status);

    TransportLimits m_limits;
    SequenceCounter m_sequence;
    bool m_in_message = false;
    uint32_t m_chunks = 0;
    MessageType m_type = MessageType::Unknown;
    uint32_t m_channel_id = 0;
    uint32_t m_request_id = 0;
    SecurityHeader m_security;
    std::vector<uint8_t> m_body;
    uint32_t m_error = 0;
    std::string m_reason;
};

}  // namespace dz::opcua
