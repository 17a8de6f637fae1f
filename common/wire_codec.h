// Encoding and decoding of the frames that the device router and the soft
// controller exchange over TCP. Little-endian throughout; every frame is a
// 20-byte header followed by its payload, and a frame's length counts the
// header too.
//
// Decoding never reads past the bytes it is given and never trusts a length
// field before checking it against the buffer and the maximum frame size.
// Decoded payloads are views into the caller's buffer. Plain C++17, no
// Windows header, so the same code builds natively and for Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/little_endian.h"
#include "common/status.h"

namespace dz::wire {

inline constexpr uint32_t kHeaderSize = 20;
inline constexpr uint32_t kMaxFrameSize = 16u * 1024u * 1024u;  // header included
inline constexpr uint32_t kMagic = 0x5A5A4144u;                 // bytes 44 41 5A 5A
inline constexpr uint32_t kProtocolVersion = 1;
// The soft controller's default port, where the router's built-in route
// goes. Below the ranges from which Linux (32768-60999) and Windows
// (49152-65535) pick the local port of an outgoing connection, so that a
// client reconnecting to it is never handed that same port and connected
// to itself.
inline constexpr uint16_t kDefaultTcpPort = 27800;
static_assert(kDefaultTcpPort < 32768, "the default port must stay below the ephemeral ranges");
inline constexpr uint16_t kFlagReply = 0x0001;

enum class Command : uint16_t {
    Hello = 1,
    Read = 2,
    Write = 3,
    ReadWrite = 4,
    ReadState = 5,
    WriteControl = 6,
    Batch = 7,
};

// Fixed part of each request payload, before any data bytes.
inline constexpr uint32_t kHelloPayload = 8;          // magic, version
inline constexpr uint32_t kReadPayload = 12;          // group, offset, length
inline constexpr uint32_t kWritePayload = 12;         // group, offset, length + data
inline constexpr uint32_t kReadWritePayload = 16;     // group, offset, rlen, wlen + data
inline constexpr uint32_t kReadStatePayload = 0;
inline constexpr uint32_t kWriteControlPayload = 12;  // run, device, length + data
inline constexpr uint32_t kStateReplyPayload = 8;     // run, device
inline constexpr uint32_t kBatchPayload = 8;          // item count, item bytes + items

// A Batch carries several Read, Write and ReadWrite requests (its items) in
// one frame, and its reply one result per item. An item is five u32
// (command, group, offset, read length, write length) and its write bytes;
// an item's result is two u32 (result code, length) and its read bytes.
inline constexpr uint32_t kBatchItemFixed = 20;
inline constexpr uint32_t kBatchResultFixed = 8;
inline constexpr uint32_t kMaxBatchItems = 4096;

// The most data bytes a Write (or WriteControl) request can carry, and the
// most a ReadWrite can; larger requests cannot be encoded.
inline constexpr uint32_t kMaxWriteData = kMaxFrameSize - kHeaderSize - kWritePayload;
inline constexpr uint32_t kMaxReadWriteData = kMaxFrameSize - kHeaderSize - kReadWritePayload;
// The most bytes one reply can carry.
inline constexpr uint32_t kMaxReplyData = kMaxFrameSize - kHeaderSize;

struct Header {
    uint32_t length = 0;       // whole frame, header included
    uint32_t request_id = 0;
    uint16_t command = 0;
    uint16_t flags = 0;        // kFlagReply in replies
    uint32_t target_port = 0;  // the port number given to DeviceRouter::Connect
    uint32_t result = 0;       // 0 in requests; the result code in replies

    bool is_reply() const noexcept { return (flags & kFlagReply) != 0; }
};

enum class DecodeStatus {
    Ok,
    Truncated,        // fewer bytes than the header or its length field says
    LengthTooSmall,   // length field below the header size
    LengthTooLarge,   // length field above kMaxFrameSize
    TrailingBytes,    // more bytes given than the length field says
    UnknownCommand,   // header is sound, command is not one we know
    NotARequest,      // reply flag set where a request was expected
    NotAReply,        // reply flag clear where a reply was expected
    BadPayload,       // payload size does not match the command's layout
    UnexpectedReply,  // well formed, but not the reply to the request waited for
};

const char* decode_status_name(DecodeStatus s) noexcept;
const char* command_name(uint16_t command) noexcept;  // "Hello", ..., or "unknown"
bool is_known_command(uint16_t command) noexcept;
// The code of the command of this name ("Read"), or 0.
uint16_t command_of_name(const char* name) noexcept;
// Another known command than `command`: the one after it in code order,
// after the last the first.
uint16_t other_command(uint16_t command) noexcept;

// The fields are packed with the one little-endian codec.
using dz::get_u16;
using dz::get_u32;
using dz::put_u16;
using dz::put_u32;

// ---- header ----------------------------------------------------------------
void encode_header(const Header& h, uint8_t out[kHeaderSize]) noexcept;

// Reads the header from the first kHeaderSize bytes and checks its length
// field (kHeaderSize <= length <= kMaxFrameSize). Meant for a stream reader:
// read kHeaderSize bytes, call this, then read length - kHeaderSize more.
// Returns Truncated when size < kHeaderSize. `out` is filled whenever at
// least kHeaderSize bytes were given, even when the length is refused.
DecodeStatus decode_header(const uint8_t* data, size_t size, Header& out) noexcept;

// ---- requests --------------------------------------------------------------
// Every encoder returns the whole frame, or an empty vector when the data is
// too large for one frame (a frame is never empty). They may throw
// std::bad_alloc.
std::vector<uint8_t> encode_hello_request(uint32_t request_id, uint32_t target_port,
                                          uint32_t magic = kMagic,
                                          uint32_t version = kProtocolVersion);
std::vector<uint8_t> encode_read_request(uint32_t request_id, uint32_t target_port,
                                         uint32_t index_group, uint32_t index_offset,
                                         uint32_t length);
std::vector<uint8_t> encode_write_request(uint32_t request_id, uint32_t target_port,
                                          uint32_t index_group, uint32_t index_offset,
                                          const uint8_t* data, uint32_t length);
std::vector<uint8_t> encode_read_write_request(uint32_t request_id, uint32_t target_port,
                                               uint32_t index_group, uint32_t index_offset,
                                               uint32_t read_length, const uint8_t* data,
                                               uint32_t write_length);
std::vector<uint8_t> encode_read_state_request(uint32_t request_id, uint32_t target_port);
std::vector<uint8_t> encode_write_control_request(uint32_t request_id, uint32_t target_port,
                                                  uint32_t run_state, uint32_t device_state,
                                                  const uint8_t* data, uint32_t length);

// A decoded request. Which fields mean something depends on the command;
// the others stay 0. `data` points into the decoded frame.
struct Request {
    Header header;
    Command command = Command::Hello;
    uint32_t magic = 0, version = 0;              // Hello
    uint32_t index_group = 0, index_offset = 0;   // Read, Write, ReadWrite
    uint32_t read_length = 0;                     // Read, ReadWrite
    uint32_t run_state = 0, device_state = 0;     // WriteControl
    uint32_t item_count = 0;                      // Batch; data holds the items
    const uint8_t* data = nullptr;                // Write, ReadWrite, WriteControl
    uint32_t data_length = 0;
};

// Decodes one whole frame (exactly `size` bytes) as a request. On
// UnknownCommand, NotARequest and BadPayload the header in `out` is filled,
// so that the receiver can still answer with the request's id. A Batch
// decodes to its count and the bytes of its items: decode_batch_items
// takes them apart.
DecodeStatus decode_request(const uint8_t* frame, size_t size, Request& out) noexcept;

// ---- batches ---------------------------------------------------------------
// One item of a Batch: a Read (no write bytes), a Write (read length 0) or a
// ReadWrite. `data` points to the write bytes.
struct BatchItem {
    Command command = Command::Read;
    uint32_t index_group = 0, index_offset = 0;
    uint32_t read_length = 0;
    const uint8_t* data = nullptr;
    uint32_t data_length = 0;
};

// The size of the Batch frame that carries these items, and the largest
// reply payload they can get (every read length in full); both count in
// 64 bits so that no sum overflows. A batch fits when the frame is at most
// kMaxFrameSize and the reply payload at most kMaxReplyData.
uint64_t batch_frame_size(const BatchItem* items, size_t count) noexcept;
uint64_t batch_reply_size(const BatchItem* items, size_t count) noexcept;

// The Batch frame of `count` items: empty when count is 0 or above
// kMaxBatchItems, an item is not a Read, Write or ReadWrite, a Read carries
// write bytes, a Write asks for read bytes, or the batch does not fit.
std::vector<uint8_t> encode_batch_request(uint32_t request_id, uint32_t target_port,
                                          const BatchItem* items, size_t count);

// Takes the items of a decoded Batch request apart, with the same rules as
// encode_batch_request; `data` of each item points into the frame.
// BadPayload when any rule is broken or the items do not fill their bytes
// exactly. May throw std::bad_alloc.
DecodeStatus decode_batch_items(const Request& request, std::vector<BatchItem>& out);

// A Batch reply's payload: the count, then one result per item in order,
// each with its bytes (none for a failing item).
void begin_batch_reply(std::vector<uint8_t>& payload, uint32_t count);
void append_batch_result(std::vector<uint8_t>& payload, uint32_t result, const uint8_t* data,
                         uint32_t length);

struct BatchResult {
    uint32_t result = 0;
    const uint8_t* data = nullptr;  // points into the reply
    uint32_t length = 0;
};

// Takes a successful Batch reply's payload apart against the items it
// answers: one result per item, and for a result 0 the size that the item's
// command promises (Read exactly its read length, ReadWrite at most, Write
// none). A failing item's bytes are ignored. BadPayload otherwise.
DecodeStatus decode_batch_reply(const uint8_t* payload, uint32_t length, const BatchItem* items,
                                size_t count, BatchResult* out) noexcept;

// ---- replies ---------------------------------------------------------------
// The reply to `request`: its id, command and target port, the reply flag,
// the result code and the payload. Empty when the payload is too large.
std::vector<uint8_t> encode_reply(const Header& request, uint32_t result,
                                  const uint8_t* payload, size_t payload_length);
inline std::vector<uint8_t> encode_reply(const Header& request, Result result,
                                         const uint8_t* payload = nullptr,
                                         size_t payload_length = 0)
{
    return encode_reply(request, static_cast<uint32_t>(result), payload, payload_length);
}
// The payload of a Hello reply (magic, version) or of a ReadState reply
// (run state, device state): two u32.
void encode_pair(uint8_t out[8], uint32_t first, uint32_t second) noexcept;

struct Reply {
    Header header;
    const uint8_t* payload = nullptr;  // points into the decoded frame
    uint32_t payload_length = 0;
};

// Decodes one whole frame (exactly `size` bytes) as a reply: sound length,
// reply flag set, known command. Says nothing about which request it answers.
DecodeStatus decode_reply(const uint8_t* frame, size_t size, Reply& out) noexcept;

// Checks that `reply` answers the request with this id and command and, when
// its result is 0, that its payload has the size the command promises:
// Hello and ReadState 8 bytes, Read exactly `read_length`, ReadWrite at most
// `read_length`, Write and WriteControl none, Batch at least its count
// (decode_batch_reply checks the rest). A failing reply (result != 0)
// may carry any payload, which the client ignores. Returns UnexpectedReply
// for a wrong id or command, BadPayload for a wrong size.
DecodeStatus check_reply(const Reply& reply, uint32_t request_id, Command command,
                         uint32_t read_length = 0) noexcept;

}  // namespace dz::wire
