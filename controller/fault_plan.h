// The fault plan: the rules of the configuration's "faults" list that make
// the soft controller misbehave on purpose (delay, freeze, drop, a wrong
// answer), how a rule is read from the configuration, and which rule a
// request meets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/status.h"

namespace dz::wire {
struct Request;
}

namespace dz::controller {

class ControllerState;
class Session;

// What a fault rule does to a request that it matches.
enum class FaultAction {
    Delay,         // answer after `ms` milliseconds
    Freeze,        // stop answering on this connection, keep it open
    Drop,          // close the connection without an answer
    Error,         // answer `result` instead of carrying out the request
    WrongId,       // answer with another request id
    WrongCommand,  // answer with another command
    Oversized,     // answer with a header whose length exceeds the maximum frame
    BadPayload,    // carry out the request, answer with a payload of the wrong size
};

const char* fault_action_name(FaultAction a) noexcept;

struct FaultRule {
    FaultAction action = FaultAction::Error;
    // Requests of the connection (the Hello not counted) that pass before
    // the rule starts to apply, and how many times it applies at most.
    uint32_t after = 0;
    uint32_t count = std::numeric_limits<uint32_t>::max();
    // Filters; an absent one matches everything. A Hello is matched only by
    // a rule that names the command "Hello".
    std::optional<uint16_t> command;
    std::optional<uint32_t> group;
    std::optional<uint32_t> offset;
    std::string name;  // folded variable name; empty matches any request
    uint32_t ms = 0;  // Delay
    uint32_t result = static_cast<uint32_t>(wire::Result::DeviceError);  // Error
};

// Reads rule `index` of the "faults" list; `names` holds the folded names
// of the variables a rule may name. Throws ConfigError.
FaultRule parse_fault(const nlohmann::json& j, size_t index,
                      const std::map<std::string, size_t>& names);

// The first non-delay rule that applies to this request, or -1; the delays
// of every applying delay rule are added to `delay_ms`.
int match_faults(const ControllerState& state, Session& session, const wire::Request& req,
                 uint32_t& delay_ms);

}  // namespace dz::controller
