// Frame encoding and decoding. One table gives each command's request
// layout (its fixed fields and where the length of its trailing data sits);
// the encoders and the decoder both read it.
#include "common/wire_codec.h"

#include <cstring>

namespace dz::wire {
namespace {

// One row describes one command for both directions: build_request takes the size of the fixed
// part from it, and decode_request also uses it to find the data length and check the payload.
struct CommandLayout {
    Command command;
    const char* name;
    uint32_t fixed;        // bytes of u32 fields at the start of the payload
    int data_length_word;  // index of the u32 that gives the data length; -1: no data
};

// The order of the rows matters to other_command, which steps to the next one. A command needs a
// row before any encoder or decoder here can handle it.
constexpr CommandLayout kLayouts[] = {
    {Command::Hello, "Hello", kHelloPayload, -1},
    {Command::Read, "Read", kReadPayload, -1},
    {Command::Write, "Write", kWritePayload, 2},
    {Command::ReadWrite, "ReadWrite", kReadWritePayload, 3},
    {Command::ReadState, "ReadState", kReadStatePayload, -1},
    {Command::WriteControl, "WriteControl", kWriteControlPayload, 2},
    {Command::Batch, "Batch", kBatchPayload, 1},
};

// The result points into the static table, so it stays valid for the whole run; an unknown command
// gives nullptr.
const CommandLayout* find_layout(uint16_t command) noexcept
{
    for (const CommandLayout& l : kLayouts)
        if (static_cast<uint16_t>(l.command) == command)
            return &l;
    return nullptr;
}

// One request frame: the fixed u32 words of the command's layout, then the
// data bytes. `words` holds layout.fixed / 4 values.
std::vector<uint8_t> build_request(uint32_t request_id, uint32_t target_port, Command command,
                                   const uint32_t* words, const uint8_t* data,
                                   uint32_t data_length)
{
    // The command must have a row in kLayouts, since the result is used without a test.
    const CommandLayout* layout = find_layout(static_cast<uint16_t>(command));
    // The sum is made in 64 bits, so a data length near the 32-bit limit cannot wrap and pass the
    // size check below.
    const uint64_t total = uint64_t{kHeaderSize} + layout->fixed + data_length;
    // An empty vector tells the caller that the request is too large for one frame.
    if (total > kMaxFrameSize)
        return {};
    // The bytes start as zero, so a null data pointer with a nonzero length sends zeros.
    std::vector<uint8_t> frame(static_cast<size_t>(total));
    Header h;
    h.length = static_cast<uint32_t>(total);
    h.request_id = request_id;
    h.command = static_cast<uint16_t>(command);
    h.target_port = target_port;
    encode_header(h, frame.data());
    // Word i lies 4 * i bytes after the header, the same place from which decode_request reads it.
    for (uint32_t i = 0; i < layout->fixed / 4; ++i)
        put_u32(frame.data() + kHeaderSize + 4 * i, words[i]);
    if (data_length != 0 && data != nullptr)
        std::memcpy(frame.data() + kHeaderSize + layout->fixed, data, data_length);
    return frame;
}

// The checks shared by requests and replies: a sound header whose length is
// exactly the number of bytes given.
DecodeStatus decode_whole_frame(const uint8_t* frame, size_t size, Header& out) noexcept
{
    // The header is checked first, so its length is within limits before it is compared with the
    // bytes given. A length of 32 with 40 bytes gives TrailingBytes, and with 24 bytes Truncated.
    const DecodeStatus s = decode_header(frame, size, out);
    if (s != DecodeStatus::Ok)
        return s;
    if (size < out.length)
        return DecodeStatus::Truncated;
    if (size > out.length)
        return DecodeStatus::TrailingBytes;
    return DecodeStatus::Ok;
}

}  // namespace

const char* decode_status_name(DecodeStatus s) noexcept
{
    switch (s) {
    case DecodeStatus::Ok: return "Ok";
    case DecodeStatus::Truncated: return "Truncated";
    case DecodeStatus::LengthTooSmall: return "LengthTooSmall";
    case DecodeStatus::LengthTooLarge: return "LengthTooLarge";
    case DecodeStatus::TrailingBytes: return "TrailingBytes";
    case DecodeStatus::UnknownCommand: return "UnknownCommand";
    case DecodeStatus::NotARequest: return "NotARequest";
    case DecodeStatus::NotAReply: return "NotAReply";
    case DecodeStatus::BadPayload: return "BadPayload";
    case DecodeStatus::UnexpectedReply: return "UnexpectedReply";
    }
    // Reached only for a value that none of the cases lists.
    return "unknown";
}

const char* command_name(uint16_t command) noexcept
{
    const CommandLayout* l = find_layout(command);
    // The result is never null, so a caller can print it without a test.
    return l ? l->name : "unknown";
}

bool is_known_command(uint16_t command) noexcept
{
    return find_layout(command) != nullptr;
}

uint16_t command_of_name(const char* name) noexcept
{
    // The comparison is exact and case-sensitive, and name must be a non-null, zero-terminated
    // string. A name without a row gives 0.
    for (const CommandLayout& l : kLayouts)
        if (std::strcmp(l.name, name) == 0)
            return static_cast<uint16_t>(l.command);
    return 0;
}

uint16_t other_command(uint16_t command) noexcept
{
    constexpr size_t n = sizeof kLayouts / sizeof kLayouts[0];
    // The search wraps around: Hello gives Read, Batch gives Hello, and an unknown command also
    // gives Hello, the first row.
    for (size_t i = 0; i < n; ++i)
        if (static_cast<uint16_t>(kLayouts[i].command) == command)
            return static_cast<uint16_t>(kLayouts[(i + 1) % n].command);
    return static_cast<uint16_t>(kLayouts[0].command);
}

void encode_header(const Header& h, uint8_t out[kHeaderSize]) noexcept
{
    // The six fields fill bytes 0 to 19 without gaps; decode_header reads the same offsets, so the
    // two must change together.
    put_u32(out + 0, h.length);
    put_u32(out + 4, h.request_id);
    put_u16(out + 8, h.command);
    put_u16(out + 10, h.flags);
    put_u32(out + 12, h.target_port);
    put_u32(out + 16, h.result);
}

DecodeStatus decode_header(const uint8_t* data, size_t size, Header& out) noexcept
{
    if (data == nullptr || size < kHeaderSize)
        return DecodeStatus::Truncated;
    out.length = get_u32(data + 0);
    out.request_id = get_u32(data + 4);
    out.command = get_u16(data + 8);
    out.flags = get_u16(data + 10);
    out.target_port = get_u32(data + 12);
    out.result = get_u32(data + 16);
    // The fields are already stored when a length is refused, so the caller can still see the
    // request id and command. The lower limit also keeps the later subtraction of kHeaderSize from
    // wrapping.
    if (out.length < kHeaderSize)
        return DecodeStatus::LengthTooSmall;
    if (out.length > kMaxFrameSize)
        return DecodeStatus::LengthTooLarge;
    return DecodeStatus::Ok;
}

std::vector<uint8_t> encode_hello_request(uint32_t request_id, uint32_t target_port,
                                          uint32_t magic, uint32_t version)
{
    // The order of the words is the wire order; decode_request reads magic at payload byte 0 and
    // version at byte 4.
    const uint32_t w[] = {magic, version};
    return build_request(request_id, target_port, Command::Hello, w, nullptr, 0);
}

std::vector<uint8_t> encode_read_request(uint32_t request_id, uint32_t target_port,
                                         uint32_t index_group, uint32_t index_offset,
                                         uint32_t length)
{
    // The length here is the number of bytes wanted back, not of data sent, so the frame ends
    // after the fixed words.
    const uint32_t w[] = {index_group, index_offset, length};
    return build_request(request_id, target_port, Command::Read, w, nullptr, 0);
}

std::vector<uint8_t> encode_write_request(uint32_t request_id, uint32_t target_port,
                                          uint32_t index_group, uint32_t index_offset,
                                          const uint8_t* data, uint32_t length)
{
    // The third word is the data length that the layout's index 2 points to; it must equal the
    // number of bytes appended, or the decoder refuses the frame.
    const uint32_t w[] = {index_group, index_offset, length};
    return build_request(request_id, target_port, Command::Write, w, data, length);
}

std::vector<uint8_t> encode_read_write_request(uint32_t request_id, uint32_t target_port,
                                               uint32_t index_group, uint32_t index_offset,
                                               uint32_t read_length, const uint8_t* data,
                                               uint32_t write_length)
{
    // The read length comes before the write length: index 3 in the layout names the write length
    // as the size of the trailing data.
    const uint32_t w[] = {index_group, index_offset, read_length, write_length};
    return build_request(request_id, target_port, Command::ReadWrite, w, data, write_length);
}

std::vector<uint8_t> encode_read_state_request(uint32_t request_id, uint32_t target_port)
{
    // No words are passed, which relies on the layout's fixed part being empty for this command.
    return build_request(request_id, target_port, Command::ReadState, nullptr, nullptr, 0);
}

std::vector<uint8_t> encode_write_control_request(uint32_t request_id, uint32_t target_port,
                                                  uint32_t run_state, uint32_t device_state,
                                                  const uint8_t* data, uint32_t length)
{
    // As in a Write, the third word gives the length of the trailing data; the two states take the
    // places of the group and offset.
    const uint32_t w[] = {run_state, device_state, length};
    return build_request(request_id, target_port, Command::WriteControl, w, data, length);
}

DecodeStatus decode_request(const uint8_t* frame, size_t size, Request& out) noexcept
{
    // Resetting everything first leaves fields that the command does not use at their defaults,
    // also after a failure.
    out = Request{};
    const DecodeStatus s = decode_whole_frame(frame, size, out.header);
    if (s != DecodeStatus::Ok)
        return s;
    // The command is looked up before the reply flag is tested, so a reply with an unknown command
    // gives UnknownCommand, not NotARequest.
    const CommandLayout* layout = find_layout(out.header.command);
    if (layout == nullptr)
        return DecodeStatus::UnknownCommand;
    if (out.header.is_reply())
        return DecodeStatus::NotARequest;
    out.command = layout->command;

    const uint8_t* p = frame + kHeaderSize;
    const uint32_t payload = out.header.length - kHeaderSize;
    // This must come before the length word is read and before the subtraction below, which would
    // wrap for a payload shorter than the fixed part.
    if (payload < layout->fixed)
        return DecodeStatus::BadPayload;
    // It stays 0 for a command without data, so a Read with even one byte after its fixed words is
    // refused as BadPayload.
    uint32_t data_length = 0;
    if (layout->data_length_word >= 0)
        data_length = get_u32(p + 4 * layout->data_length_word);
    // Compared by subtraction: payload - fixed cannot overflow, fixed + data could.
    if (payload - layout->fixed != data_length)
        return DecodeStatus::BadPayload;

    switch (layout->command) {
    case Command::Hello:
        out.magic = get_u32(p);
        out.version = get_u32(p + 4);
        break;
    case Command::Read:
    case Command::Write:
    case Command::ReadWrite:
        out.index_group = get_u32(p);
        out.index_offset = get_u32(p + 4);
        // In a Write this word is the length of the data, which goes to data_length below;
        // read_length keeps its default.
        if (layout->command != Command::Write)
            out.read_length = get_u32(p + 8);
        break;
    case Command::ReadState:
        break;
    case Command::WriteControl:
        out.run_state = get_u32(p);
        out.device_state = get_u32(p + 4);
        break;
    // Only the item count is taken here. The items stay undecoded in data until decode_batch_items
    // checks them.
    case Command::Batch:
        out.item_count = get_u32(p);
        break;
    }
    if (layout->data_length_word >= 0) {
        // The data is not copied: the pointer leads into the caller's frame, which must outlive
        // the request.
        out.data_length = data_length;
        out.data = data_length ? p + layout->fixed : nullptr;
    }
    return DecodeStatus::Ok;
}

std::vector<uint8_t> encode_reply(const Header& request, uint32_t result,
                                  const uint8_t* payload, size_t payload_length)
{
    // As with requests, an empty vector means that the payload is too large.
    if (payload_length > kMaxReplyData)
        return {};
    std::vector<uint8_t> frame(kHeaderSize + payload_length);
    Header h;
    h.length = static_cast<uint32_t>(frame.size());
    // Request id and command are echoed because check_reply matches a reply to its request by
    // both.
    h.request_id = request.request_id;
    h.command = request.command;
    h.flags = kFlagReply;
    h.target_port = request.target_port;
    h.result = result;
    encode_header(h, frame.data());
    if (payload_length != 0 && payload != nullptr)
        std::memcpy(frame.data() + kHeaderSize, payload, payload_length);
    return frame;
}

void encode_pair(uint8_t out[8], uint32_t first, uint32_t second) noexcept
{
    // Two words make the 8 bytes that check_reply demands of a successful Hello or ReadState
    // reply.
    put_u32(out, first);
    put_u32(out + 4, second);
}

DecodeStatus decode_reply(const uint8_t* frame, size_t size, Reply& out) noexcept
{
    out = Reply{};
    const DecodeStatus s = decode_whole_frame(frame, size, out.header);
    if (s != DecodeStatus::Ok)
        return s;
    if (!is_known_command(out.header.command))
        return DecodeStatus::UnknownCommand;
    if (!out.header.is_reply())
        return DecodeStatus::NotAReply;
    // decode_header has ensured that the length is at least kHeaderSize, so this cannot wrap. The
    // payload points into frame; an empty one gives nullptr.
    out.payload_length = out.header.length - kHeaderSize;
    out.payload = out.payload_length ? frame + kHeaderSize : nullptr;
    return DecodeStatus::Ok;
}

DecodeStatus check_reply(const Reply& reply, uint32_t request_id, Command command,
                         uint32_t read_length) noexcept
{
    if (reply.header.request_id != request_id ||
        reply.header.command != static_cast<uint16_t>(command) || !reply.header.is_reply())
        return DecodeStatus::UnexpectedReply;
    // A reply that reports an error passes with any payload length; the rules below hold only for
    // a result of 0.
    if (reply.header.result != 0)
        return DecodeStatus::Ok;
    const uint32_t n = reply.payload_length;
    bool sound = false;
    switch (command) {
    case Command::Hello:
    case Command::ReadState: sound = n == 8; break;
    // A Read must return exactly the bytes asked for, while a ReadWrite may return fewer: with a
    // read length of 8, a payload of 4 is accepted only for ReadWrite.
    case Command::Read: sound = n == read_length; break;
    case Command::ReadWrite: sound = n <= read_length; break;
    case Command::Write:
    case Command::WriteControl: sound = n == 0; break;
    // Only the room for the count word is checked here; decode_batch_reply checks the rest against
    // the items sent.
    case Command::Batch: sound = n >= 4; break;
    }
    return sound ? DecodeStatus::Ok : DecodeStatus::BadPayload;
}

// ---- batches -------------------------------------------------------------------

namespace {

// The rules an item keeps, on either side of the wire.
bool sound_item(Command command, uint32_t read_length, uint32_t write_length) noexcept
{
    // An item carries no length that its command does not use. The default case refuses other
    // commands, so a batch cannot hold another batch.
    switch (command) {
    case Command::Read: return write_length == 0;
    case Command::Write: return read_length == 0;
    case Command::ReadWrite: return true;
    default: return false;
    }
}

bool batch_fits(const BatchItem* items, size_t count) noexcept
{
    // The count is limited before the sizes are added up, and both the request and its largest
    // possible reply must fit.
    return count != 0 && count <= kMaxBatchItems && batch_frame_size(items, count) <= kMaxFrameSize &&
           batch_reply_size(items, count) <= kMaxReplyData;
}

}  // namespace

uint64_t batch_frame_size(const BatchItem* items, size_t count) noexcept
{
    // The sum is kept in 64 bits, so many large items cannot wrap it below the frame limit.
    uint64_t total = uint64_t{kHeaderSize} + kBatchPayload;
    for (size_t i = 0; i < count; ++i)
        total += kBatchItemFixed + uint64_t{items[i].data_length};
    return total;
}

uint64_t batch_reply_size(const BatchItem* items, size_t count) noexcept
{
    // It starts with the 4 bytes of the result count. Each item counts with its full read length,
    // so a shorter ReadWrite answer only makes the reply smaller.
    uint64_t total = 4;
    for (size_t i = 0; i < count; ++i)
        total += kBatchResultFixed + uint64_t{items[i].read_length};
    return total;
}

std::vector<uint8_t> encode_batch_request(uint32_t request_id, uint32_t target_port,
                                          const BatchItem* items, size_t count)
{
    if (items == nullptr || !batch_fits(items, count))
        return {};
    // All items are checked before the frame is built, so one bad item refuses the whole batch.
    for (size_t i = 0; i < count; ++i)
        if (!sound_item(items[i].command, items[i].read_length, items[i].data_length) ||
            (items[i].data_length != 0 && items[i].data == nullptr))
            return {};
    const uint64_t total = batch_frame_size(items, count);
    std::vector<uint8_t> frame(static_cast<size_t>(total));
    Header h;
    h.length = static_cast<uint32_t>(total);
    h.request_id = request_id;
    h.command = static_cast<uint16_t>(Command::Batch);
    h.target_port = target_port;
    encode_header(h, frame.data());
    uint8_t* p = frame.data() + kHeaderSize;
    put_u32(p, static_cast<uint32_t>(count));
    // This is the data length that the layout's index 1 points to: all item bytes, without the
    // header and the two fixed words. For two items without data it is 2 * kBatchItemFixed.
    put_u32(p + 4, static_cast<uint32_t>(total - kHeaderSize - kBatchPayload));
    p += kBatchPayload;
    for (size_t i = 0; i < count; ++i) {
        const BatchItem& it = items[i];
        put_u32(p, static_cast<uint32_t>(it.command));
        put_u32(p + 4, it.index_group);
        put_u32(p + 8, it.index_offset);
        put_u32(p + 12, it.read_length);
        put_u32(p + 16, it.data_length);
        p += kBatchItemFixed;
        // Each item's data follows its own fixed part directly, without padding, so the next item
        // may start at any byte offset.
        if (it.data_length != 0)
            std::memcpy(p, it.data, it.data_length);
        p += it.data_length;
    }
    return frame;
}

DecodeStatus decode_batch_items(const Request& request, std::vector<BatchItem>& out)
{
    // The vector is meaningful only after Ok: a failure inside the loop leaves the items decoded
    // so far in it.
    out.clear();
    if (request.command != Command::Batch || request.item_count == 0 ||
        request.item_count > kMaxBatchItems)
        return DecodeStatus::BadPayload;
    // Each item takes at least its fixed part: a count the bytes cannot hold
    // is refused before anything is reserved for it.
    if (uint64_t{request.item_count} * kBatchItemFixed > request.data_length)
        return DecodeStatus::BadPayload;
    out.reserve(request.item_count);
    const uint8_t* p = request.data;
    uint32_t left = request.data_length;
    for (uint32_t i = 0; i < request.item_count; ++i) {
        // The check before the loop counts only fixed parts; data of earlier items may have used
        // up the bytes, so each item is tested again.
        if (left < kBatchItemFixed)
            return DecodeStatus::BadPayload;
        BatchItem it;
        const uint32_t command = get_u32(p);
        it.index_group = get_u32(p + 4);
        it.index_offset = get_u32(p + 8);
        it.read_length = get_u32(p + 12);
        it.data_length = get_u32(p + 16);
        p += kBatchItemFixed;
        left -= kBatchItemFixed;
        // A command above 0xFFFF is refused before the cast, so it cannot be cut down to a valid
        // one. The length test keeps the pointer within the data and the later subtraction from
        // wrapping.
        if (command > 0xFFFF || it.data_length > left)
            return DecodeStatus::BadPayload;
        it.command = static_cast<Command>(command);
        if (!sound_item(it.command, it.read_length, it.data_length))
            return DecodeStatus::BadPayload;
        // The items borrow their bytes from the request's frame, so the frame must outlive them.
        it.data = it.data_length ? p : nullptr;
        p += it.data_length;
        left -= it.data_length;
        out.push_back(it);
    }
    // Bytes left after the last item are an error. The reply limit is tested here too, so that the
    // answers to an accepted batch fit in one reply.
    if (left != 0 || batch_reply_size(out.data(), out.size()) > kMaxReplyData) {
        out.clear();
        return DecodeStatus::BadPayload;
    }
    return DecodeStatus::Ok;
}

void begin_batch_reply(std::vector<uint8_t>& payload, uint32_t count)
{
    // Whatever the vector held beyond 4 bytes is dropped. The count is written before the results,
    // so append_batch_result must then be called exactly that many times.
    payload.resize(4);
    put_u32(payload.data(), count);
}

void append_batch_result(std::vector<uint8_t>& payload, uint32_t result, const uint8_t* data,
                         uint32_t length)
{
    // The position is kept as an index because resize may move the buffer; for the same reason
    // data must not point into payload.
    const size_t at = payload.size();
    payload.resize(at + kBatchResultFixed + length);
    put_u32(payload.data() + at, result);
    put_u32(payload.data() + at + 4, length);
    // A nonzero length needs a non-null data pointer.
    if (length != 0)
        std::memcpy(payload.data() + at + kBatchResultFixed, data, length);
}

DecodeStatus decode_batch_reply(const uint8_t* payload, uint32_t length, const BatchItem* items,
                                size_t count, BatchResult* out) noexcept
{
    // The reply must hold as many results as items were sent, since they are matched by position
    // alone. The array out needs room for count results.
    if (payload == nullptr || length < 4 || get_u32(payload) != count)
        return DecodeStatus::BadPayload;
    const uint8_t* p = payload + 4;
    uint32_t left = length - 4;
    for (size_t i = 0; i < count; ++i) {
        if (left < kBatchResultFixed)
            return DecodeStatus::BadPayload;
        BatchResult r;
        r.result = get_u32(p);
        r.length = get_u32(p + 4);
        p += kBatchResultFixed;
        left -= kBatchResultFixed;
        // Checked before the pointer moves, so neither the result's data nor the next header can
        // lie beyond the payload.
        if (r.length > left)
            return DecodeStatus::BadPayload;
        r.data = r.length ? p : nullptr;
        p += r.length;
        left -= r.length;
        // A failed item may carry any length that fits. Only a successful one must keep its
        // command's rule, the same as in check_reply.
        if (r.result == 0) {
            const uint32_t want = items[i].read_length;
            const bool sound = items[i].command == Command::Read        ? r.length == want
                               : items[i].command == Command::ReadWrite ? r.length <= want
                                                                        : r.length == 0;
            if (!sound)
                return DecodeStatus::BadPayload;
        }
        // The result's data points into payload. Results before a bad one are already written, so
        // out counts only when the call returns Ok.
        out[i] = r;
    }
    return left == 0 ? DecodeStatus::Ok : DecodeStatus::BadPayload;
}

}  // namespace dz::wire
