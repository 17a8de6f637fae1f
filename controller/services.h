// The controller's services behind the frame handler: memory by address,
// the run state and the symbol service. Each takes a decoded request and
// gives a result code and the reply payload.
#pragma once

#include <cstdint>
#include <vector>

#include "controller/controller_state.h"

namespace dz::controller {

struct Outcome {
    uint32_t result = 0;
    std::vector<uint8_t> payload;
};

inline Outcome fail_with(wire::Result r)
{
    return Outcome{static_cast<uint32_t>(r), {}};
}

// Read, Write and ReadWrite at an index group that is not the symbol
// service's. Locks the state.
Outcome memory_request(ControllerState& state, const wire::Request& req);
// ReadState and WriteControl. Locks the state.
Outcome run_state_request(ControllerState& state, const wire::Request& req);
// Read, Write and ReadWrite at the symbol service's index groups.
Outcome symbol_request(ControllerState& state, Session& session, const wire::Request& req);

// The variable a symbol request names (by its name bytes or its handle),
// or -1; used to match fault rules by name.
int symbol_request_variable(const ControllerState& state, const Session& session,
                            const wire::Request& req);

}  // namespace dz::controller
