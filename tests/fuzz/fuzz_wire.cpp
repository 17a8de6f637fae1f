// Fuzzes the wire codec's decoders with any bytes: the header, a whole
// frame as a request and as a reply, the check of a reply against the
// request it should answer, a Batch's items and results, and the browse
// request's bytes and reply page (a ReadWrite reply's payload). The frame lies in a block of exactly its size,
// so that AddressSanitizer sees any read past it. What decodes must point
// inside the frame, and must decode the same after encoding it again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/symbol_browse.h"
#include "common/symbol_protocol.h"
#include "common/wire_codec.h"

using namespace dz::wire;

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

bool Inside(const uint8_t* p, uint32_t n, const std::vector<uint8_t>& frame)
{
    if (n == 0) return true;
    return p && p >= frame.data() && n <= frame.size() && p - frame.data() <= static_cast<ptrdiff_t>(frame.size() - n);
}

std::vector<uint8_t> Encode(const Request& r)
{
    const Header& h = r.header;
    switch (r.command) {
    case Command::Hello: return encode_hello_request(h.request_id, h.target_port, r.magic, r.version);
    case Command::Read:
        return encode_read_request(h.request_id, h.target_port, r.index_group, r.index_offset, r.read_length);
    case Command::Write:
        return encode_write_request(h.request_id, h.target_port, r.index_group, r.index_offset, r.data,
                                    r.data_length);
    case Command::ReadWrite:
        return encode_read_write_request(h.request_id, h.target_port, r.index_group, r.index_offset,
                                         r.read_length, r.data, r.data_length);
    case Command::ReadState: return encode_read_state_request(h.request_id, h.target_port);
    case Command::WriteControl:
        return encode_write_control_request(h.request_id, h.target_port, r.run_state, r.device_state, r.data,
                                            r.data_length);
    case Command::Batch: {
        // Items that decode must encode again; others are not a Batch the
        // codec would make, and encoding them must say so.
        std::vector<BatchItem> items;
        if (decode_batch_items(r, items) != DecodeStatus::Ok) return {};
        return encode_batch_request(h.request_id, h.target_port, items.data(), items.size());
    }
    }
    return {};
}

// A Batch request's items: each inside the frame, and the same after
// encoding them again.
void CheckBatchItems(const Request& req, const std::vector<uint8_t>& frame)
{
    std::vector<BatchItem> items;
    if (decode_batch_items(req, items) != DecodeStatus::Ok) return;
    Require(items.size() == req.item_count && items.size() <= kMaxBatchItems);
    Require(batch_frame_size(items.data(), items.size()) == frame.size());
    Require(batch_reply_size(items.data(), items.size()) <= kMaxReplyData);
    for (const BatchItem& it : items) {
        Require(Inside(it.data, it.data_length, frame));
        Require(it.command == Command::Read || it.command == Command::Write || it.command == Command::ReadWrite);
    }
    const std::vector<uint8_t> again = encode_batch_request(req.header.request_id, req.header.target_port,
                                                            items.data(), items.size());
    // The header may differ in the flags and result a request ignores.
    Require(again.size() == frame.size() &&
            std::memcmp(again.data() + kHeaderSize, frame.data() + kHeaderSize, frame.size() - kHeaderSize) == 0);
}

// A Batch reply's results, taken apart against items of the count it
// claims (all ReadWrite of readLength): each result inside the payload.
void CheckBatchResults(const Reply& rep, uint32_t readLength, const std::vector<uint8_t>& frame)
{
    if (rep.header.command != static_cast<uint16_t>(Command::Batch) || rep.payload_length < 4) return;
    const uint32_t count = get_u32(rep.payload);
    if (count == 0 || count > kMaxBatchItems) return;
    BatchItem item;
    item.command = Command::ReadWrite;
    item.read_length = readLength;
    const std::vector<BatchItem> items(count, item);
    std::vector<BatchResult> results(count);
    if (decode_batch_reply(rep.payload, rep.payload_length, items.data(), count, results.data()) != DecodeStatus::Ok)
        return;
    std::vector<uint8_t> payload;
    begin_batch_reply(payload, count);
    for (const BatchResult& r : results) {
        Require(Inside(r.data, r.length, frame));
        Require(r.result != 0 || r.length <= readLength);
        append_batch_result(payload, r.result, r.data, r.length);
    }
    Require(payload.size() == rep.payload_length && std::memcmp(payload.data(), rep.payload, payload.size()) == 0);
}

// Bytes as a browse reply page, in a block of exactly their size: what
// decodes encodes to the same bytes but for flag bits that mean nothing,
// and decodes again to the same page.
void CheckBrowsePage(const uint8_t* bytes, size_t length)
{
    const std::vector<uint8_t> page(bytes, bytes + length);
    dz::symbol::BrowsePage decoded;
    if (!dz::symbol::decode_browse_page(page.data(), page.size(), &decoded)) {
        Require(decoded.entries.empty() && decoded.continuation.empty());
        return;
    }
    Require(decoded.continuation.size() <= dz::symbol::kBrowseMaxContinuation);
    const std::vector<uint8_t> again =
        dz::symbol::encode_browse_page(decoded.entries.data(), decoded.entries.size(), decoded.continuation);
    Require(again.size() == page.size());
    dz::symbol::BrowsePage back;
    Require(dz::symbol::decode_browse_page(again.data(), again.size(), &back));
    Require(back.continuation == decoded.continuation && back.entries.size() == decoded.entries.size());
    for (size_t i = 0; i < back.entries.size(); ++i) {
        const dz::symbol::BrowseEntry &a = back.entries[i], &b = decoded.entries[i];
        Require(a.name == b.name && a.full_name == b.full_name && a.data_type == b.data_type &&
                a.has_children == b.has_children);
    }
}

// A browse request's write bytes: what decodes encodes to the same bytes
// (a name ends at its first zero byte).
void CheckBrowseRequest(const uint8_t* bytes, uint32_t length)
{
    std::string name;
    std::vector<uint8_t> continuation;
    if (!dz::symbol::decode_browse_request(bytes, length, &name, &continuation)) return;
    Require(name.find('\0') == std::string::npos);
    Require(continuation.size() <= dz::symbol::kBrowseMaxContinuation);
    const std::vector<uint8_t> again = dz::symbol::encode_browse_request(name, continuation);
    // A lone zero byte after the name carries no continuation: it is dropped.
    Require(again.size() == length || (continuation.empty() && again.size() + 1 == length));
    Require(again.empty() || std::memcmp(again.data(), bytes, again.size()) == 0);
}

void SameRequest(const Request& a, const Request& b)
{
    Require(a.command == b.command);
    Require(a.header.request_id == b.header.request_id && a.header.target_port == b.header.target_port);
    Require(a.header.length == b.header.length && a.header.command == b.header.command);
    Require(a.magic == b.magic && a.version == b.version);
    Require(a.index_group == b.index_group && a.index_offset == b.index_offset);
    Require(a.read_length == b.read_length);
    Require(a.run_state == b.run_state && a.device_state == b.device_state);
    Require(a.item_count == b.item_count);
    Require(a.data_length == b.data_length);
    Require(a.data_length == 0 || std::memcmp(a.data, b.data, a.data_length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first 9 bytes choose what a reply is checked against: request id,
    // command, read length. The rest is the frame.
    if (size < 9) return 0;
    const uint32_t expectedId = get_u32(data);
    const auto expectedCommand = static_cast<Command>(1 + data[4] % 7);
    const uint32_t readLength = get_u32(data + 5);
    const std::vector<uint8_t> frame(data + 9, data + size);

    Header h;
    const DecodeStatus hs = decode_header(frame.data(), frame.size(), h);
    if (hs == DecodeStatus::Ok) Require(h.length >= kHeaderSize && h.length <= kMaxFrameSize);

    Request req;
    if (decode_request(frame.data(), frame.size(), req) == DecodeStatus::Ok) {
        Require(hs == DecodeStatus::Ok && h.length == frame.size() && !req.header.is_reply());
        Require(Inside(req.data, req.data_length, frame));
        if (req.command == Command::Batch) CheckBatchItems(req, frame);
        if (req.command == Command::ReadWrite && req.index_group == dz::symbol::kIndexGroupBrowse)
            CheckBrowseRequest(req.data, req.data_length);
        const std::vector<uint8_t> again = Encode(req);
        std::vector<BatchItem> items;
        if (req.command == Command::Batch && decode_batch_items(req, items) != DecodeStatus::Ok) {
            Require(again.empty());
            return 0;
        }
        Require(!again.empty());
        Request back;
        Require(decode_request(again.data(), again.size(), back) == DecodeStatus::Ok);
        SameRequest(req, back);
    }

    Reply rep;
    if (decode_reply(frame.data(), frame.size(), rep) == DecodeStatus::Ok) {
        Require(rep.header.is_reply() && rep.header.length == frame.size());
        Require(Inside(rep.payload, rep.payload_length, frame));
        Require(rep.payload_length == frame.size() - kHeaderSize);
        CheckBatchResults(rep, readLength, frame);
        if (rep.header.command == static_cast<uint16_t>(Command::ReadWrite))
            CheckBrowsePage(rep.payload, rep.payload_length);
        const DecodeStatus cs = check_reply(rep, expectedId, expectedCommand, readLength);
        if (cs == DecodeStatus::Ok) {
            Require(rep.header.request_id == expectedId);
            Require(rep.header.command == static_cast<uint16_t>(expectedCommand));
        }
        const std::vector<uint8_t> again = encode_reply(rep.header, rep.header.result, rep.payload, rep.payload_length);
        Reply back;
        Require(decode_reply(again.data(), again.size(), back) == DecodeStatus::Ok);
        Require(back.header.request_id == rep.header.request_id && back.header.result == rep.header.result);
        Require(back.payload_length == rep.payload_length);
        Require(rep.payload_length == 0 || std::memcmp(back.payload, rep.payload, rep.payload_length) == 0);
        Require(check_reply(back, expectedId, expectedCommand, readLength) == cs);
    }
    return 0;
}
