// The symbol service: the configuration's variables and the session's
// handles, answered by the common answerer (common/symbol_answerer.h).
// Handles belong to the session that asked for them and are unique across
// the controller.
#include <cstring>
#include <mutex>
#include <string>

#include "controller/services.h"
#include "common/status.h"
#include "common/symbol_answerer.h"

namespace dz::controller {

using wire::Command;

namespace {

// The configuration's variables, their bytes in the areas.
class VariableTable final : public symbol::SymbolTable {
public:
    explicit VariableTable(ControllerState& state) : m_state(state) {}

    int size() const override { return static_cast<int>(m_state.config().variables.size()); }
    int find(const std::string& name) const override { return m_state.find_variable(name); }

    symbol::Entry describe(int index) const override
    {
        const Variable& v = m_state.config().variables[index];
        return {v.name, v.group, v.offset, v.size, v.type->code, v.count};
    }

    int32_t read(int index, uint32_t length, uint8_t* out) override
    {
        std::lock_guard<std::mutex> lock(m_state.mutex());
        std::memcpy(out, bytes_of(index), length);
        return 0;
    }

    int32_t write(int index, uint32_t length, const uint8_t* data) override
    {
        if (length == 0) return 0;
        std::lock_guard<std::mutex> lock(m_state.mutex());
        std::memcpy(bytes_of(index), data, length);
        return 0;
    }

private:
    // The variable was checked against its area when the configuration was
    // read, so its bytes lie inside the area. Under the state's mutex.
    uint8_t* bytes_of(int index)
    {
        const Variable& v = m_state.config().variables[index];
        return m_state.area_bytes(m_state.find_area(v.group)).data() + v.offset;
    }

    ControllerState& m_state;
};

// The session's handles.
class SessionHandles final : public symbol::HandleSet {
public:
    explicit SessionHandles(Session& session) : m_session(session) {}
    bool open(int index, uint32_t* handle) override
    {
        *handle = m_session.open_handle(index);
        return *handle != 0;
    }
    int index_of(uint32_t handle) const override { return m_session.variable_of(handle); }
    bool close(uint32_t handle) override { return m_session.close_handle(handle); }

private:
    Session& m_session;
};

symbol::Request request_of(const wire::Request& req)
{
    symbol::Request r;
    r.op = req.command == Command::Read    ? symbol::Op::Read
           : req.command == Command::Write ? symbol::Op::Write
                                           : symbol::Op::ReadWrite;
    r.group = req.index_group;
    r.offset = req.index_offset;
    r.read_length = req.command == Command::Write ? 0 : req.read_length;
    r.data = req.data;
    r.data_length = req.command == Command::Read ? 0 : req.data_length;
    return r;
}

}  // namespace

Outcome symbol_request(ControllerState& state, Session& session, const wire::Request& req)
{
    VariableTable table(state);
    SessionHandles handles(session);
    symbol::Answer a = symbol::answer(table, handles, request_of(req));
    return Outcome{wire::result_code_of(a.status), std::move(a.bytes)};
}

int symbol_request_variable(const ControllerState& state, const Session& session,
                            const wire::Request& req)
{
    // Looking up changes nothing; the interfaces are not const-split.
    VariableTable table(const_cast<ControllerState&>(state));
    SessionHandles handles(const_cast<Session&>(session));
    return symbol::entry_of(table, handles, request_of(req));
}

}  // namespace dz::controller
