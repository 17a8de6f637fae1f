// Fuzz entry for the soft controller's request handling and the codec: the
// input is cut into frames by their length fields and fed to handle_frame
// over one session, as a connection would; every reply must decode. Built
// with clang and -DDZ_FUZZ=ON (see CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "config.h"
#include "state.h"
#include "wire_codec.h"

namespace {

const char* const kConfig = R"({
  "max_handles": 16,
  "areas": [ { "group": "0x4020", "size": 256 }, { "group": "0x4040", "size": 64 } ],
  "variables": [
    { "name": "MAIN.i32",  "type": "INT32",  "group": "0x4020", "offset": 0 },
    { "name": "MAIN.text", "type": "STRING", "size": 16, "group": "0x4020", "offset": 8 },
    { "name": "GVL.run",   "type": "INT16",  "count": 8, "group": "0x4020", "offset": 32 }
  ],
  "faults": [ { "action": "bad_payload", "name": "GVL.run" } ]
})";

dz::controller::ControllerState& shared_state()
{
    static dz::controller::ControllerState state(dz::controller::parse_config(kConfig));
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace dz;
    controller::Session session(shared_state());
    // Start greeted, so that the fuzzer reaches the services at once.
    const std::vector<uint8_t> hello = wire::encode_hello_request(1, 851);
    controller::handle_frame(shared_state(), session, hello.data(), hello.size());

    size_t at = 0;
    while (at + wire::kHeaderSize <= size) {
        wire::Header h;
        const size_t rest = size - at;
        const bool sound = wire::decode_header(data + at, rest, h) == wire::DecodeStatus::Ok;
        const size_t n = sound && h.length <= rest ? h.length : rest;
        const controller::Response r = controller::handle_frame(shared_state(), session, data + at, n);
        if (!r.reply.empty()) {
            wire::Reply rep;
            const wire::DecodeStatus st = wire::decode_reply(r.reply.data(), r.reply.size(), rep);
            if (st != wire::DecodeStatus::Ok && st != wire::DecodeStatus::UnknownCommand)
                std::abort();
        }
        if (r.close || r.freeze)
            break;
        at += n;
    }
    return 0;
}
