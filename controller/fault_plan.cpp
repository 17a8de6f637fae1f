// The fault plan: reading a rule and matching the rules to a request.
#include "controller/fault_plan.h"

#include <algorithm>

#include "common/wire_codec.h"
#include "controller/services.h"
#include "json/json_reader.h"

namespace dz::controller {

using nlohmann::json;
using wire::Command;

namespace {

using namespace json_reader;

// Each fault action and its name in the configuration file.
struct FaultActionName {
    FaultAction action;
    const char* name;
};

// Read in both directions: parse_fault turns a name into an action, fault_action_name an action
// into a name. An action without a row here can't be configured and is reported as "unknown".
constexpr FaultActionName kFaultActions[] = {
    {FaultAction::Delay, "delay"},
    {FaultAction::Freeze, "freeze"},
    {FaultAction::Drop, "drop"},
    {FaultAction::Error, "error"},
    {FaultAction::WrongId, "wrong_id"},
    {FaultAction::WrongCommand, "wrong_command"},
    {FaultAction::Oversized, "oversized"},
    {FaultAction::BadPayload, "bad_payload"},
};

// The most a delay rule may hold a reply back: ten minutes.
constexpr uint32_t kMaxFaultDelayMs = 600000;

// "delay, freeze, ...": every fault action's name, for messages.
std::string fault_action_list()
{
    std::string list;
    for (const FaultActionName& f : kFaultActions)
        list += (list.empty() ? "" : ", ") + std::string(f.name);
    return list;
}

// The commands whose own group and offset the filters may test. A Batch is not among them, so a
// rule with a group, offset or name never matches one, whatever its items address.
bool has_address(Command c) noexcept
{
    return c == Command::Read || c == Command::Write || c == Command::ReadWrite;
}

}  // namespace

const char* fault_action_name(FaultAction a) noexcept
{
    for (const FaultActionName& f : kFaultActions)
        if (f.action == a)
            return f.name;
    return "unknown";
}

FaultRule parse_fault(const json& j, size_t index,
                      const std::map<std::string, size_t>& names)
{
    const std::string where = "fault " + std::to_string(index);
    check_keys(j,
               {"action", "after", "count", "command", "group", "offset", "name", "ms",
                "result"},
               where);
    const std::string action = required_string(j, "action", where);
    FaultRule r;
    bool known = false;
    for (const FaultActionName& f : kFaultActions)
        if (action == f.name) {
            r.action = f.action;
            known = true;
        }
    if (!known)
        fail(where, "unknown action \"" + action + "\" (" + fault_action_list() + ")");
    r.after = optional_u32(j, "after", 0, where);
    // Without a "count" the rule keeps its default, the largest uint32_t. A count of 0 gives a
    // rule that never applies.
    r.count = optional_u32(j, "count", r.count, where);
    if (j.contains("command")) {
        const std::string c = required_string(j, "command", where);
        const uint16_t command = wire::command_of_name(c.c_str());
        if (command != 0)
            r.command = command;
        else
            fail(where, "unknown command \"" + c + "\"");
    }
    if (j.contains("group"))
        r.group = to_u32(j.at("group"), where, "group");
    if (j.contains("offset"))
        r.offset = to_u32(j.at("offset"), where, "offset");
    if (j.contains("name")) {
        // Stored folded, because both the keys of `names` and the comparison in match_faults use
        // folded names; the message below quotes the name as it was written.
        r.name = fold_name(required_string(j, "name", where));
        if (!names.count(r.name))
            fail(where, "no variable is called \"" + j.at("name").get<std::string>() + "\"");
    }
    r.ms = optional_u32(j, "ms", 0, where);
    // The bound holds for one rule; delays of several matching rules add up beyond it.
    if (r.ms > kMaxFaultDelayMs)
        fail(where, "\"ms\" must be at most " + std::to_string(kMaxFaultDelayMs));
    r.result = optional_u32(j, "result", r.result, where);
    // Result 0 stands for success, so an error rule can't use it. Leaving "result" out is fine:
    // the default is DeviceError.
    if (r.action == FaultAction::Error && r.result == 0)
        fail(where, "an error rule needs a nonzero \"result\"");
    return r;
}

// The first non-delay rule that applies to this request, or -1; the delays
// of every applying delay rule are added to `delay_ms`.
int match_faults(const ControllerState& state, Session& session, const wire::Request& req,
                 uint32_t& delay_ms)
{
    const std::vector<FaultRule>& rules = state.config().faults;
    if (rules.empty())
        return -1;
    const bool hello = req.command == Command::Hello;
    int var = -1;
    bool var_known = false;
    for (size_t i = 0; i < rules.size(); ++i) {
        const FaultRule& r = rules[i];
        // A rule with a command needs that very command; a rule without one takes everything but a
        // Hello.
        if (r.command ? *r.command != static_cast<uint16_t>(req.command) : hello)
            continue;
        if ((r.group || r.offset) && !has_address(req.command))
            continue;
        if (r.group && *r.group != req.index_group)
            continue;
        if (r.offset && *r.offset != req.index_offset)
            continue;
        if (!r.name.empty()) {
            // Looked up at most once per request, and only if a rule with a name gets this far.
            // The flag is separate because -1 is itself a valid outcome to remember.
            if (!var_known) {
                var = is_symbol_group(req.index_group) && has_address(req.command)
                          ? symbol_request_variable(state, session, req)
                          : -1;
                var_known = true;
            }
            if (var < 0 || fold_name(state.config().variables[var].name) != r.name)
                continue;
        }
        // handle_frame has already counted this request, so with `after` = 2 requests 1 and 2 pass
        // and the third is the first to match. A Hello ignores `after`.
        if (!hello && session.requests <= r.after)
            continue;
        if (session.fired[i] >= r.count)
            continue;
        // Counted only once every filter has passed, and per session, so each connection starts
        // with the full count.
        ++session.fired[i];
        if (r.action == FaultAction::Delay) {
            // Added in 64 bits and capped, so that a large sum can't wrap round to a short delay.
            const uint64_t sum = uint64_t{delay_ms} + r.ms;
            delay_ms = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
            continue;
        }
        // Later rules are not looked at: with delay, drop, delay, the second delay neither adds
        // its time nor uses up its count.
        return static_cast<int>(i);
    }
    return -1;
}

}  // namespace dz::controller
