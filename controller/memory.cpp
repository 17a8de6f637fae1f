// Memory by address and the run state. Every area is a flat byte array; an
// access must lie wholly inside one area.
#include <cstring>

#include "controller/services.h"

namespace dz::controller {

using wire::Command;
using wire::Result;

Outcome memory_request(ControllerState& state, const wire::Request& req)
{
    const int area = state.find_area(req.index_group);
    if (area < 0)
        return fail_with(Result::UnknownIndexGroup);
    if (req.command == Command::ReadWrite)
        return fail_with(Result::Unsupported);
    const uint32_t length = req.command == Command::Read ? req.read_length : req.data_length;
    if (req.command == Command::Read && length > wire::kMaxReplyData)
        return fail_with(Result::OutOfRange);

    std::lock_guard<std::mutex> lock(state.mutex());
    std::vector<uint8_t>& mem = state.area_bytes(area);
    if (uint64_t{req.index_offset} + length > mem.size())
        return fail_with(Result::OutOfRange);
    Outcome out;
    if (req.command == Command::Read)
        out.payload.assign(mem.begin() + req.index_offset,
                           mem.begin() + req.index_offset + length);
    else if (length != 0)
        std::memcpy(mem.data() + req.index_offset, req.data, length);
    return out;
}

Outcome run_state_request(ControllerState& state, const wire::Request& req)
{
    std::lock_guard<std::mutex> lock(state.mutex());
    Outcome out;
    if (req.command == Command::WriteControl) {
        // The data bytes of a control request carry nothing for this
        // controller; any length is accepted and ignored.
        state.run_state = req.run_state;
        state.device_state = req.device_state;
    } else {
        out.payload.resize(wire::kStateReplyPayload);
        wire::encode_pair(out.payload.data(), state.run_state, state.device_state);
    }
    return out;
}

}  // namespace dz::controller
