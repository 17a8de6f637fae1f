/*
 * Plays the device side of symbol access for the tests. The constructor installs the service as
 * the responder of the shared fake device, and each call it receives goes through Answer to Play.
 * Play applies an injected failure first, then turns away calls of other kinds, then translates
 * the call for the symbol answerer and shapes the answer's bytes into a Reply. Table and Handles
 * are built anew per call but refer to the service's one symbol vector, so bytes written by one
 * call are there for a later read.
 */
#include "tests/symbols/fake_symbol_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"
#include "common/symbol_answerer.h"
#include "common/symbol_protocol.h"

namespace dzt {

namespace {

const uint32_t kNotToBeRead = 0xABABABABu;

}  // namespace

// The symbols as the answerer's table. A read takes what the symbol's bytes
// hold of the length asked for and notes how much that was.
class FakeSymbolService::Table final : public dz::symbol::SymbolTable {
public:
    explicit Table(std::vector<FakeSymbol>& symbols) : m_symbols(symbols) {}

    int size() const override { return static_cast<int>(m_symbols.size()); }
    int find(const std::string& name) const override
    {
        for (size_t i = 0; i < m_symbols.size(); ++i)
            if (m_symbols[i].name == name) return static_cast<int>(i);
        return -1;
    }
    dz::symbol::Entry describe(int index) const override
    {
        const FakeSymbol& s = m_symbols[static_cast<size_t>(index)];
        return {s.name, kNotToBeRead, kNotToBeRead, s.size, s.dataType, kNotToBeRead};
    }
    int32_t read(int index, uint32_t length, uint8_t* out) override
    {
        const std::vector<uint8_t>& v = m_symbols[static_cast<size_t>(index)].value;
        // Play cuts the reply to this count: 81 bytes asked of a 6-byte value copy 6, and the
        // reply ends there.
        filled = std::min<size_t>(length, v.size());
        if (filled) std::memcpy(out, v.data(), filled);
        return 0;
    }
    int32_t write(int index, uint32_t length, const uint8_t* data) override
    {
        std::vector<uint8_t>& v = m_symbols[static_cast<size_t>(index)].value;
        // The value grows but never shrinks: writing 2 bytes over a 4-byte value leaves its last 2
        // bytes as they were.
        if (v.size() < length) v.resize(length);
        if (length) std::memcpy(v.data(), data, length);
        return 0;
    }

    // SIZE_MAX means that no read took place, so Play's last trim leaves replies to other requests
    // at their length.
    size_t filled = SIZE_MAX;

private:
    std::vector<FakeSymbol>& m_symbols;
};

// Each symbol's fixed handle; a release is accepted whatever it names.
class FakeSymbolService::Handles final : public dz::symbol::HandleSet {
public:
    explicit Handles(const std::vector<FakeSymbol>& symbols) : m_symbols(symbols) {}

    bool open(int index, uint32_t* handle) override
    {
        *handle = m_symbols[static_cast<size_t>(index)].handle;  // 0 too, as a hostile device may
        return true;
    }
    int index_of(uint32_t handle) const override
    {
        for (size_t i = 0; i < m_symbols.size(); ++i)
            if (m_symbols[i].handle == handle) return static_cast<int>(i);
        return -1;
    }
    bool close(uint32_t) override { return true; }

private:
    const std::vector<FakeSymbol>& m_symbols;
};

FakeSymbolService::FakeSymbolService()
{
    Device().Reset();
    Device().responder = [this](const DeviceCall& call) { return Answer(call); };
}

FakeSymbolService::~FakeSymbolService()
{
    // The responder captures this, so it must not outlive the service. An earlier service that is
    // still alive is not put back.
    Device().responder = nullptr;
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
    // The call being answered is already in the record, hence the minus one. Clearing the record
    // restarts the numbering, and the default SIZE_MAX matches no recorded call.
    if (Device().calls.size() - 1 == m_failIndex) {
        r.hr = m_failHr;
        r.bytes = m_failBytes;
        r.fillOnFailure = true;
        return r;
    }
    const bool symbolCall = dz::symbol::is_symbol_group(call.group) &&
                            (call.op == Op::Read || call.op == Op::Write || call.op == Op::ReadWrite);
    if (!symbolCall) {
        ADD_FAILURE() << "unexpected device call: " << Describe(call);
        r.hr = E_UNEXPECTED;
        return r;
    }
    dz::symbol::Request q;
    q.op = call.op == Op::Read ? dz::symbol::Op::Read
           : call.op == Op::Write ? dz::symbol::Op::Write
                                  : dz::symbol::Op::ReadWrite;
    q.group = call.group;
    q.offset = call.offset;
    q.read_length = call.op == Op::Read ? call.length : call.readLength;
    q.data = call.data.empty() ? nullptr : call.data.data();
    q.data_length = static_cast<uint32_t>(call.data.size());

    Table table(m_symbols);
    Handles handles(m_symbols);
    dz::symbol::Answer a = dz::symbol::answer(table, handles, q);
    // Tests provoke an unknown name on purpose, so it is answered without failing the test. The
    // other refusals below mean a malformed request and do fail it.
    if (a.status == dz::wire::kHrUnknownSymbol) {
        r.hr = kUnknownSymbolHr;
        return r;
    }
    if (a.status != 0) {
        ADD_FAILURE() << "device call refused (" << dz::wire::hresult_name(a.status) << "): " << Describe(call);
        r.hr = E_UNEXPECTED;
        return r;
    }
    r.bytes = std::move(a.bytes);
    if (call.group == dz::symbol::kIndexGroupSymbolInfo) {
        const FakeSymbol& s = m_symbols[static_cast<size_t>(table.find(dz::symbol::name_of(q.data, q.data_length)))];
        if (r.bytes.size() > s.infoLength) r.bytes.resize(s.infoLength);
        // A field that the reply's end cuts holds no value: its bytes play as 0xAB.
        const size_t n = r.bytes.size(), field = n / 4 * 4;
        if (field < dz::symbol::kInfoNameLengthAt && n % 4) std::fill(r.bytes.begin() + field, r.bytes.end(), 0xAB);
    }
    if (table.filled < r.bytes.size()) r.bytes.resize(table.filled);
    return r;
}

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

DeviceCall HandleRequest(const std::string& name)
{
    return ReadWriteCall(dz::symbol::kIndexGroupSymbolHandle, 0, dz::symbol::kHandleSize, Bytes(name));
}

DeviceCall InfoRequest(const std::string& name)
{
    return ReadWriteCall(dz::symbol::kIndexGroupSymbolInfo, 0, 65535, Bytes(name));
}

DeviceCall ValueRead(uint32_t handle, uint32_t length)
{
    return ReadCall(dz::symbol::kIndexGroupSymbolValue, handle, length);
}

DeviceCall ValueWrite(uint32_t handle, std::vector<uint8_t> bytes)
{
    return WriteCall(dz::symbol::kIndexGroupSymbolValue, handle, std::move(bytes));
}

DeviceCall ReleaseRequest(uint32_t handle)
{
    std::vector<uint8_t> bytes(dz::symbol::kHandleSize);
    // The handle travels as the request's data in little-endian order: 0x51 becomes 51 00 00 00.
    dz::put_u32(bytes.data(), handle);
    return WriteCall(dz::symbol::kIndexGroupFreeHandle, 0, std::move(bytes));
}

}  // namespace dzt
