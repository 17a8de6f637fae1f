#include "fake_symbol_service.h"

#include <gtest/gtest.h>

namespace dzt {

namespace {

void PutLe32(std::vector<uint8_t>* out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

FakeSymbolService::FakeSymbolService()
{
    Device().Reset();
    Device().responder = [this](const DeviceCall& call) { return Answer(call); };
}

FakeSymbolService::~FakeSymbolService()
{
    Device().responder = nullptr;
}

FakeSymbol* FakeSymbolService::ByName(const std::vector<uint8_t>& name)
{
    for (FakeSymbol& s : m_symbols) {
        if (Bytes(s.name) == name) return &s;
    }
    return nullptr;
}

FakeSymbol* FakeSymbolService::ByHandle(uint32_t handle)
{
    for (FakeSymbol& s : m_symbols) {
        if (s.handle == handle) return &s;
    }
    return nullptr;
}

Reply FakeSymbolService::Answer(const DeviceCall& call)
{
    Reply r = Play(call);
    r.leaveCount = m_leaveCounts;
    return r;
}

Reply FakeSymbolService::Play(const DeviceCall& call)
{
    Reply r;
    if (Device().calls.size() - 1 == m_failIndex) {
        r.hr = m_failHr;
        r.bytes = m_failBytes;
        r.fillOnFailure = true;
        return r;
    }
    if (call.op == Op::ReadWrite && call.offset == 0 && (call.group == 0xF003 || call.group == 0xF009)) {
        FakeSymbol* s = ByName(call.data);
        if (!s) {
            r.hr = kUnknownSymbolHr;
        } else if (call.group == 0xF003) {
            r.bytes.assign(4, 0);
            PutLe32(&r.bytes, 0, s->handle);
        } else {
            // Bytes the object must not read are 0xAB.
            r.bytes.assign(s->infoLength, 0xAB);
            if (s->infoLength >= 16) PutLe32(&r.bytes, 12, s->size);
            if (s->infoLength >= 20) PutLe32(&r.bytes, 16, s->dataType);
        }
        return r;
    }
    if (call.group == 0xF005 && (call.op == Op::Read || call.op == Op::Write)) {
        FakeSymbol* s = ByHandle(call.offset);
        if (!s) {
            ADD_FAILURE() << "value access with an unknown handle: " << Describe(call);
            r.hr = E_UNEXPECTED;
        } else if (call.op == Op::Read) {
            r.bytes = s->value;
        } else {
            if (s->value.size() < call.data.size()) s->value.resize(call.data.size());
            std::copy(call.data.begin(), call.data.end(), s->value.begin());
        }
        return r;
    }
    if (call.op == Op::Write && call.group == 0xF006 && call.offset == 0 && call.data.size() == 4) {
        return r;
    }
    ADD_FAILURE() << "unexpected device call: " << Describe(call);
    r.hr = E_UNEXPECTED;
    return r;
}

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

DeviceCall HandleRequest(const std::string& name)
{
    return ReadWriteCall(0xF003, 0, 4, Bytes(name));
}

DeviceCall InfoRequest(const std::string& name)
{
    return ReadWriteCall(0xF009, 0, 65535, Bytes(name));
}

DeviceCall ValueRead(uint32_t handle, uint32_t length)
{
    return ReadCall(0xF005, handle, length);
}

DeviceCall ValueWrite(uint32_t handle, std::vector<uint8_t> bytes)
{
    return WriteCall(0xF005, handle, std::move(bytes));
}

DeviceCall ReleaseRequest(uint32_t handle)
{
    return WriteCall(0xF006, 0,
                     {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                      static_cast<uint8_t>(handle >> 16), static_cast<uint8_t>(handle >> 24)});
}

}  // namespace dzt
