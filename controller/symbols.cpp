// The symbol service: handles by name, values by handle, release, and the
// information record. Handles belong to the session that asked for them.
//
// The information record's layout is in common/symbol_protocol.h. A reply
// shorter than the record (a read length below it) is the record's start;
// a read length below its minimum is refused.
#include <cstring>
#include <string>

#include "services.h"

namespace dz::controller {

using wire::Command;
using wire::Result;

namespace {

using symbol::kInfoMinimumLength;
using symbol::kInfoNameAt;

// The name a request carries: its data bytes up to the first zero byte.
std::string name_of(const wire::Request& req)
{
    if (req.data == nullptr)
        return {};
    const auto* end = static_cast<const uint8_t*>(std::memchr(req.data, 0, req.data_length));
    const size_t n = end ? static_cast<size_t>(end - req.data) : req.data_length;
    return std::string(reinterpret_cast<const char*>(req.data), n);
}

std::vector<uint8_t> info_record(const ControllerState& state, int index)
{
    const Variable& v = state.config().variables[index];
    return symbol::encode_info_record(v.name, v.group, v.offset, v.size, v.type->code, v.count);
}

Outcome by_name(ControllerState& state, Session& session, const wire::Request& req)
{
    if (req.command != Command::ReadWrite)
        return fail_with(Result::Unsupported);
    if (req.index_offset != 0)
        return fail_with(Result::OutOfRange);
    const int var = state.find_variable(name_of(req));
    if (var < 0)
        return fail_with(Result::UnknownSymbol);

    Outcome out;
    if (req.index_group == kIndexGroupSymbolHandle) {
        if (req.read_length < symbol::kHandleSize)
            return fail_with(Result::OutOfRange);
        const uint32_t handle = session.open_handle(var);
        if (handle == 0)
            return fail_with(Result::TooManyHandles);
        out.payload.resize(symbol::kHandleSize);
        wire::put_u32(out.payload.data(), handle);
    } else {
        if (req.read_length < kInfoMinimumLength)
            return fail_with(Result::OutOfRange);
        out.payload = info_record(state, var);
        if (out.payload.size() > req.read_length)
            out.payload.resize(req.read_length);
    }
    return out;
}

Outcome by_handle(ControllerState& state, Session& session, const wire::Request& req)
{
    if (req.command == Command::ReadWrite)
        return fail_with(Result::Unsupported);
    const int var = session.variable_of(req.index_offset);
    if (var < 0)
        return fail_with(Result::InvalidHandle);
    const Variable& v = state.config().variables[var];
    const uint32_t length = req.command == Command::Read ? req.read_length : req.data_length;
    if (length > v.size)
        return fail_with(Result::OutOfRange);

    // The variable was checked against its area when the configuration was
    // read, so these bytes lie inside the area.
    std::lock_guard<std::mutex> lock(state.mutex());
    uint8_t* p = state.area_bytes(state.find_area(v.group)).data() + v.offset;
    Outcome out;
    if (req.command == Command::Read)
        out.payload.assign(p, p + length);
    else if (length != 0)
        std::memcpy(p, req.data, length);
    return out;
}

Outcome release(Session& session, const wire::Request& req)
{
    if (req.command != Command::Write)
        return fail_with(Result::Unsupported);
    if (req.index_offset != 0 || req.data_length != symbol::kHandleSize)
        return fail_with(Result::OutOfRange);
    if (!session.close_handle(wire::get_u32(req.data)))
        return fail_with(Result::InvalidHandle);
    return {};
}

}  // namespace

Outcome symbol_request(ControllerState& state, Session& session, const wire::Request& req)
{
    switch (req.index_group) {
    case kIndexGroupSymbolHandle:
    case kIndexGroupSymbolInfo: return by_name(state, session, req);
    case kIndexGroupSymbolValue: return by_handle(state, session, req);
    case kIndexGroupFreeHandle: return release(session, req);
    default: return fail_with(Result::UnknownIndexGroup);
    }
}

int symbol_request_variable(const ControllerState& state, const Session& session,
                            const wire::Request& req)
{
    switch (req.index_group) {
    case kIndexGroupSymbolHandle:
    case kIndexGroupSymbolInfo: return state.find_variable(name_of(req));
    case kIndexGroupSymbolValue: return session.variable_of(req.index_offset);
    case kIndexGroupFreeHandle:
        return req.data_length == symbol::kHandleSize ? session.variable_of(wire::get_u32(req.data))
                                                      : -1;
    default: return -1;
    }
}

}  // namespace dz::controller
