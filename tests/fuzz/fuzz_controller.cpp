// Fuzzes the soft controller's request handling, the pure function from a
// frame's bytes to the reply's, over a session of several frames against a
// fresh controller state, as one connection would send them. The first
// byte chooses: bit 0 a valid Hello first (so that the fuzzer reaches the
// services), bit 1 the configuration with a fault plan, bit 2 the rest as
// one frame whatever its length field says.
//
// Besides the sanitizers' findings, the properties checked: with no fault
// plan every reply to a well-formed request is a well-formed reply that the
// router accepts as the answer to that request (a browse page one that the
// browse codec reads), and when the connection
// ends the controller holds no symbol handle of it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "controller/config.h"
#include "controller/controller_state.h"
#include "common/symbol_browse.h"
#include "common/symbol_protocol.h"
#include "common/wire_codec.h"
#include "examples/sample_values.h"

using namespace dz;
using namespace dz::controller;

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

const char* const kPlain = R"({
  "max_handles": 8,
  "areas": [ { "group": "0x2000", "size": 256 }, { "group": "0x2040", "size": 64 } ],
  "variables": [
    { "name": "Line.counter", "type": "INT32", "group": "0x2000", "offset": 0, "value": 7 },
    { "name": "Tank.name", "type": "STRING", "size": 16, "group": "0x2000", "offset": 16, "value": "abc" },
    { "name": "Line.flag", "type": "BOOL", "group": "0x2000", "offset": 40 },
    { "name": "Line.small", "type": "INT8", "group": "0x2000", "offset": 41 },
    { "name": "Mix.ramp", "type": "INT16", "count": 8, "group": "0x2000", "offset": 64,
      "value": { "start": -4, "step": 1 } },
    { "name": "Mix.real", "type": "REAL64", "group": "0x2040", "offset": 56 }
  ]
})";

const char* const kFaults = R"({
  "max_handles": 8,
  "areas": [ { "group": "0x2000", "size": 256 } ],
  "variables": [
    { "name": "Line.counter", "type": "INT32", "group": "0x2000", "offset": 0 },
    { "name": "Line.broken", "type": "INT16", "group": "0x2000", "offset": 8 }
  ],
  "faults": [
    { "action": "error", "name": "Line.broken", "result": 9 },
    { "action": "delay", "command": "Read", "ms": 1 },
    { "action": "wrong_id", "after": 2, "count": 1 },
    { "action": "wrong_command", "after": 3, "count": 1 },
    { "action": "bad_payload", "after": 4, "count": 2 },
    { "action": "error", "group": "0x2000", "offset": 4, "result": 2 },
    { "action": "oversized", "after": 7, "count": 1, "command": "ReadState" },
    { "action": "drop", "after": 9, "count": 1 },
    { "action": "freeze", "after": 12 }
  ]
})";

const Config& ConfigOf(bool faults)
{
    static const Config plain = parse_config(kPlain);
    static const Config withFaults = parse_config(kFaults);
    return faults ? withFaults : plain;
}

void CheckReply(const Response& r, const uint8_t* frame, size_t size)
{
    wire::Request req;
    if (wire::decode_request(frame, size, req) != wire::DecodeStatus::Ok || r.reply.empty()) return;
    wire::Reply rep;
    Require(wire::decode_reply(r.reply.data(), r.reply.size(), rep) == wire::DecodeStatus::Ok);
    Require(wire::check_reply(rep, req.header.request_id, req.command, req.read_length) == wire::DecodeStatus::Ok);
    Require(rep.header.target_port == req.header.target_port);
    // A browse page that the controller hands out is one the client reads.
    if (req.command == wire::Command::ReadWrite && req.index_group == symbol::kIndexGroupBrowse &&
        rep.header.result == 0) {
        const std::vector<uint8_t> page(rep.payload, rep.payload + rep.payload_length);
        symbol::BrowsePage decoded;
        Require(symbol::decode_browse_page(page.data(), page.size(), &decoded));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const bool faults = (mode & 2) != 0;
    auto state = std::make_unique<ControllerState>(ConfigOf(faults));
    {
        Session session(*state);
        std::vector<std::vector<uint8_t>> frames;
        if (mode & 1) frames.push_back(wire::encode_hello_request(1, kSampleTargetPort));
        size_t at = 1;
        if (mode & 4) {
            frames.emplace_back(data + at, data + size);
        } else {
            while (size - at >= wire::kHeaderSize && frames.size() < 64) {
                wire::Header h;
                if (wire::decode_header(data + at, size - at, h) != wire::DecodeStatus::Ok) break;
                if (h.length > size - at) break;  // the socket layer would still be waiting
                frames.emplace_back(data + at, data + at + h.length);
                at += h.length;
            }
        }
        for (const std::vector<uint8_t>& f : frames) {
            const Response r = handle_frame(*state, session, f.data(), f.size());
            Require(session.handle_count() <= state->config().max_handles);
            if (!faults) CheckReply(r, f.data(), f.size());
            if (r.close || r.freeze) break;
        }
    }
    Require(state->open_handles() == 0);
    return 0;
}
