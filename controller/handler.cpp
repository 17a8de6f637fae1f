// The frame layer: decodes a frame, enforces the Hello, applies the fault
// plan and hands the request to its service.
//
// Framing faults (a length field out of range, a frame whose bytes do not
// match its length) close the connection without a reply: the stream cannot
// be trusted any more. A well-framed request that breaks the protocol (a
// payload that does not fit its command, a reply flag, a request before the
// Hello, a wrong magic) gets result 7 and then the connection closes; a
// Hello of another version gets result 8 with our magic and version, then
// the connection closes. An unknown command after the Hello gets result 5
// and the connection stays open; those rules are checked before it. A Batch
// whose items break the item rules is malformed like any other payload; its
// well-formed items are served one after the other by the same services,
// each with its own result.
#include <algorithm>
#include <cstdint>

#include "controller/fault_plan.h"
#include "controller/services.h"

namespace dz::controller {

using wire::Command;
using wire::DecodeStatus;
using wire::Result;

namespace {

Response reply(const wire::Header& h, uint32_t result, const std::vector<uint8_t>& payload,
               bool close = false)
{
    Response r;
    r.reply = wire::encode_reply(h, result, payload.data(), payload.size());
    r.close = close;
    return r;
}

Response reply(const wire::Header& h, Result result, bool close = false)
{
    return reply(h, static_cast<uint32_t>(result), {}, close);
}

// Read, Write and ReadWrite, by address or at the symbol service.
Outcome addressed_request(ControllerState& state, Session& session, const wire::Request& req)
{
    return is_symbol_group(req.index_group) ? symbol_request(state, session, req)
                                            : memory_request(state, req);
}

// Each item as the request it stands for, its result and bytes in order.
// decode_batch_items made sure that every reply fits one frame.
Outcome batch_request(ControllerState& state, Session& session, const wire::Request& req,
                      const std::vector<wire::BatchItem>& items)
{
    Outcome out;
    // Sized once to the most the reply can take, so that appending never
    // moves it (reply_memory counts on that).
    out.payload.reserve(static_cast<size_t>(wire::batch_reply_size(items.data(), items.size())));
    wire::begin_batch_reply(out.payload, static_cast<uint32_t>(items.size()));
    for (const wire::BatchItem& item : items) {
        wire::Request sub;
        sub.header = req.header;
        sub.header.command = static_cast<uint16_t>(item.command);
        sub.command = item.command;
        sub.index_group = item.index_group;
        sub.index_offset = item.index_offset;
        sub.read_length = item.read_length;
        sub.data = item.data;
        sub.data_length = item.data_length;
        const Outcome one = addressed_request(state, session, sub);
        const bool ok = one.result == 0;
        wire::append_batch_result(out.payload, one.result, ok ? one.payload.data() : nullptr,
                                  ok ? static_cast<uint32_t>(one.payload.size()) : 0);
    }
    return out;
}

Outcome carry_out(ControllerState& state, Session& session, const wire::Request& req,
                  const std::vector<wire::BatchItem>& items)
{
    switch (req.command) {
    case Command::Hello: {
        Outcome out;
        out.payload.resize(wire::kHelloPayload);
        wire::encode_pair(out.payload.data(), wire::kMagic, wire::kProtocolVersion);
        return out;
    }
    case Command::Read:
    case Command::Write:
    case Command::ReadWrite:
        return addressed_request(state, session, req);
    case Command::ReadState:
    case Command::WriteControl:
        return run_state_request(state, req);
    case Command::Batch:
        return batch_request(state, session, req, items);
    }
    return fail_with(Result::Unsupported);
}

// Changes a correct outcome so that its payload has the wrong size for the
// command: one byte short where the size is exact, one too many where it
// may be anything up to a limit or must be empty.
void spoil_payload(const wire::Request& req, Outcome& out)
{
    if (req.command == Command::ReadWrite)
        out.payload.resize(std::min<size_t>(uint64_t{req.read_length} + 1, wire::kMaxReplyData));
    else if (out.payload.empty())
        out.payload.push_back(0);
    else
        out.payload.pop_back();
}

}  // namespace

bool answer_header(const Session& session, const wire::Header& header, Response& out)
{
    if (session.frozen)
        return false;
    const bool hello = header.command == static_cast<uint16_t>(Command::Hello) &&
                       header.length == wire::kHeaderSize + wire::kHelloPayload;
    if (header.is_reply() || (!session.greeted && !hello)) {
        out = reply(header, Result::Malformed, true);
        return true;
    }
    return false;
}

size_t reply_memory(const uint8_t* frame, size_t size)
{
    // Every reply but a read's carries at most two u32 (a Hello's, a
    // state's); a read's carries up to its read length, one more when a
    // fault spoils it.
    size_t data = wire::kStateReplyPayload;
    wire::Request req;
    if (wire::decode_request(frame, size, req) != DecodeStatus::Ok)
        return 2 * (wire::kHeaderSize + data);
    if (req.command == Command::Read || req.command == Command::ReadWrite)
        data = std::min<size_t>(req.read_length, wire::kMaxReplyData) + 1;
    if (req.command == Command::Batch) {
        // A Batch reply's payload is built in one block of its largest
        // size, each item's own result existing only while it is appended,
        // and is then copied into the reply: twice its size, as a read of
        // the same bytes, and the decoded items beside it.
        std::vector<wire::BatchItem> items;
        if (wire::decode_batch_items(req, items) != DecodeStatus::Ok)
            return 2 * (wire::kHeaderSize + data);
        return 2 * (wire::kHeaderSize + wire::batch_reply_size(items.data(), items.size()) + 1) +
               items.size() * sizeof(wire::BatchItem);
    }
    return 2 * (wire::kHeaderSize + data);
}

Response handle_frame(ControllerState& state, Session& session, const uint8_t* frame,
                      size_t size)
{
    if (session.frozen) {
        Response r;
        r.freeze = true;
        return r;
    }
    wire::Request req;
    const DecodeStatus status = wire::decode_request(frame, size, req);
    switch (status) {
    case DecodeStatus::Ok:
        break;
    case DecodeStatus::UnknownCommand:
        // The protocol's own rules come first: before the Hello, or with the
        // reply flag, a frame is malformed whatever its command.
        if (!session.greeted || req.header.is_reply())
            return reply(req.header, Result::Malformed, true);
        return reply(req.header, Result::Unsupported);
    case DecodeStatus::NotARequest:
    case DecodeStatus::BadPayload:
        return reply(req.header, Result::Malformed, true);
    default: {
        Response r;
        r.close = true;
        return r;
    }
    }
    std::vector<wire::BatchItem> items;
    if (req.command == Command::Batch && wire::decode_batch_items(req, items) != DecodeStatus::Ok)
        return reply(req.header, Result::Malformed, true);

    const bool hello = req.command == Command::Hello;
    if (!session.greeted && !hello)
        return reply(req.header, Result::Malformed, true);
    if (hello && req.magic != wire::kMagic)
        return reply(req.header, Result::Malformed, true);
    if (!hello)
        ++session.requests;

    Response r;
    const int rule = match_faults(state, session, req, r.delay_ms);
    const FaultRule* fault = rule >= 0 ? &state.config().faults[rule] : nullptr;
    if (fault && fault->action == FaultAction::Freeze) {
        session.frozen = true;
        r.freeze = true;
        return r;
    }
    if (fault && fault->action == FaultAction::Drop) {
        r.close = true;
        return r;
    }

    Outcome out;
    if (hello && req.version != wire::kProtocolVersion) {
        out = carry_out(state, session, req, items);
        out.result = static_cast<uint32_t>(Result::VersionMismatch);
        r.close = true;
    } else if (fault && fault->action == FaultAction::Error) {
        out.result = fault->result;
    } else {
        out = carry_out(state, session, req, items);
        if (hello)
            session.greeted = true;
    }

    wire::Header h = req.header;
    if (fault) {
        switch (fault->action) {
        case FaultAction::WrongId: ++h.request_id; break;
        case FaultAction::WrongCommand: h.command = wire::other_command(h.command); break;
        case FaultAction::BadPayload: spoil_payload(req, out); break;
        case FaultAction::Oversized: {
            // A bare header that announces more than any frame may hold.
            wire::Header big = h;
            big.flags = wire::kFlagReply;
            big.length = wire::kMaxFrameSize + 1;
            r.reply.resize(wire::kHeaderSize);
            wire::encode_header(big, r.reply.data());
            r.close = true;
            return r;
        }
        default: break;
        }
    }
    r.reply = wire::encode_reply(h, out.result, out.payload.data(), out.payload.size());
    return r;
}

}  // namespace dz::controller
