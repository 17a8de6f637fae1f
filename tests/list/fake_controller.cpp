#include "fake_controller.h"

#include <gtest/gtest.h>

namespace dzt {

namespace {

void PutLe32(std::vector<uint8_t>* out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Le32(const std::vector<uint8_t>& in)
{
    uint32_t v = 0;
    for (int i = 0; i < 4 && i < static_cast<int>(in.size()); ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
    return v;
}

}  // namespace

FakeController::FakeController()
{
    Device().Reset();
    Device().responder = [this](const DeviceCall& call) { return Answer(call); };
}

FakeController::~FakeController()
{
    Device().responder = nullptr;
}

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
    if (Device().calls.size() - 1 == failIndex) {
        r.hr = failHr;
        return r;
    }
    if (call.op == Op::ReadWrite && (call.group == 0xF003 || call.group == 0xF009)) {
        const std::string name(call.data.begin(), call.data.end());
        ControllerVar* v = Var(name);
        if (!v) {
            r.hr = kUnknownSymbol;
        } else if (call.group == 0xF003) {
            ++m_handleRequests;
            const uint32_t h = m_nextHandle++;
            m_handles[h] = static_cast<size_t>(v - m_vars.data());
            r.bytes.assign(4, 0);
            PutLe32(&r.bytes, 0, h);
        } else {
            r.bytes.assign(32, 0xAB);
            PutLe32(&r.bytes, 12, v->size);
            PutLe32(&r.bytes, 16, v->type);
        }
        return r;
    }
    if (call.group == 0xF005 && (call.op == Op::Read || call.op == Op::Write)) {
        if (call.op == Op::Read && restartOnRead) Restart();
        auto it = m_handles.find(call.offset);
        if (it == m_handles.end()) {
            r.hr = kInvalidHandle;
            return r;
        }
        ControllerVar& v = m_vars[it->second];
        if (call.op == Op::Read) {
            r.bytes = v.bytes;
            r.bytes.resize(call.length);
        } else {
            if (v.bytes.size() < call.data.size()) v.bytes.resize(call.data.size());
            std::copy(call.data.begin(), call.data.end(), v.bytes.begin());
        }
        return r;
    }
    if (call.op == Op::Write && call.group == 0xF006 && call.offset == 0 && call.data.size() == 4) {
        if (m_handles.erase(Le32(call.data)) == 0) r.hr = kInvalidHandle;
        return r;
    }
    auto mem = m_memory.find(call.group);
    if (mem != m_memory.end() && (call.op == Op::Read || call.op == Op::Write)) {
        std::vector<uint8_t>& bytes = mem->second;
        if (static_cast<uint64_t>(call.offset) + call.length > bytes.size()) {
            r.hr = kOutOfRange;
        } else if (call.op == Op::Read) {
            r.bytes.assign(bytes.begin() + call.offset, bytes.begin() + call.offset + call.length);
        } else {
            std::copy(call.data.begin(), call.data.end(), bytes.begin() + call.offset);
        }
        return r;
    }
    ADD_FAILURE() << "unexpected device call: " << Describe(call);
    r.hr = E_UNEXPECTED;
    return r;
}

}  // namespace dzt
