/*
 * Plays a controller behind the fake device: a responder installed on the shared Device() hands
 * each recorded call to Answer. Answer first checks for an injected failure, then passes symbol
 * groups to the symbol answerer through a Table over m_vars, then serves plain memory from
 * m_memory. Tests change and inspect that same state, so what a call wrote shows up in Var and
 * Memory.
 */
#include "tests/list/fake_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/symbol_protocol.h"

namespace dzt {

// The variables as the answerer's table: a read past a variable's bytes
// answers zero bytes.
class FakeController::Table final : public dz::symbol::SymbolTable {
public:
    explicit Table(std::vector<ControllerVar>& vars) : m_vars(vars) {}

    int size() const override { return static_cast<int>(m_vars.size()); }
    int find(const std::string& name) const override
    {
        for (size_t i = 0; i < m_vars.size(); ++i)
            if (m_vars[i].name == name) return static_cast<int>(i);
        return -1;
    }
    dz::symbol::Entry describe(int index) const override
    {
        // The index is not checked here, so it must lie in 0 to size() - 1.
        const ControllerVar& v = m_vars[static_cast<size_t>(index)];
        return {v.name, 0, 0, v.size, v.type, 1};
    }
    int32_t read(int index, uint32_t length, uint8_t* out) override
    {
        const std::vector<uint8_t>& b = m_vars[static_cast<size_t>(index)].bytes;
        const size_t n = std::min<size_t>(length, b.size());
        if (n) std::memcpy(out, b.data(), n);
        std::memset(out + n, 0, length - n);
        return 0;
    }
    int32_t write(int index, uint32_t length, const uint8_t* data) override
    {
        std::vector<uint8_t>& b = m_vars[static_cast<size_t>(index)].bytes;
        // Grows but never shrinks: writing 1 byte to a 4-byte variable leaves the other three as
        // they were.
        if (b.size() < length) b.resize(length);
        if (length) std::memcpy(b.data(), data, length);
        return 0;
    }

private:
    std::vector<ControllerVar>& m_vars;
};

FakeController::FakeController()
{
    Device().Reset();
    Device().responder = [this](const DeviceCall& call) { return Answer(call); };
}

FakeController::~FakeController()
{
    // The responder captured this object, so it must not outlive it.
    Device().responder = nullptr;
}

// The pointer leads into m_vars, so a later AddVar may invalidate it.
ControllerVar* FakeController::Var(const std::string& name)
{
    for (ControllerVar& v : m_vars) {
        if (v.name == name) return &v;
    }
    return nullptr;
}

Reply FakeController::Answer(const DeviceCall& call)
{
    Reply r;
    // The current call is already in the log: with one entry, 1 - 1 matches failIndex 0. Clearing
    // calls restarts the count.
    if (Device().calls.size() - 1 == failIndex) {
        r.hr = failHr;
        return r;
    }
    const bool access = call.op == Op::Read || call.op == Op::Write || call.op == Op::ReadWrite;
    if (access && dz::symbol::is_symbol_group(call.group)) {
        // Runs before the answer, so the handle in this very read is already unknown.
        if (call.op == Op::Read && call.group == dz::symbol::kIndexGroupSymbolValue && restartOnRead) Restart();
        dz::symbol::Request q;
        q.op = call.op == Op::Read ? dz::symbol::Op::Read
               : call.op == Op::Write ? dz::symbol::Op::Write
                                      : dz::symbol::Op::ReadWrite;
        q.group = call.group;
        q.offset = call.offset;
        q.read_length = call.op == Op::Read ? call.length : call.readLength;
        q.data = call.data.empty() ? nullptr : call.data.data();
        q.data_length = static_cast<uint32_t>(call.data.size());
        Table table(m_vars);
        dz::symbol::Answer a = dz::symbol::answer(table, m_handles, q);
        // Counts only successful requests; an unknown name adds nothing.
        if (call.group == dz::symbol::kIndexGroupSymbolHandle && a.status == 0) ++m_handleRequests;
        r.hr = a.status;
        r.bytes = std::move(a.bytes);
        return r;
    }
    auto mem = m_memory.find(call.group);
    if (mem != m_memory.end() && (call.op == Op::Read || call.op == Op::Write)) {
        std::vector<uint8_t>& bytes = mem->second;
        // Widened to 64 bits so the sum cannot wrap. With 64 bytes, offset 60 and length 8 give 68
        // and are refused.
        if (static_cast<uint64_t>(call.offset) + call.length > bytes.size()) {
            r.hr = kOutOfRange;
        } else if (call.op == Op::Read) {
            r.bytes.assign(bytes.begin() + call.offset, bytes.begin() + call.offset + call.length);
        } else {
            std::copy(call.data.begin(), call.data.end(), bytes.begin() + call.offset);
        }
        return r;
    }
    // A ReadWrite on plain memory ends here too.
    ADD_FAILURE() << "unexpected device call: " << Describe(call);
    r.hr = E_UNEXPECTED;
    return r;
}

}  // namespace dzt
