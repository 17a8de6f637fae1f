/*
 * Supplies both ends of a uniform method run: prepared arguments with a table of calls, and the
 * replies a controller would give. A CallArgs owns the strings, arrays and VARIANTs; the table's
 * lambdas pass them to the interface and leave results in the same object. On the other side,
 * PlayedController::Answer sends symbol groups through dz::symbol::answer with a table of one
 * variable, and gives the remaining reads pattern bytes or a fixed state. The method table and the
 * code list are built on first use and then shared.
 */
#include "tests/reliability/method_table.h"

#include <algorithm>

#include "examples/sample_values.h"
#include "common/symbol_answerer.h"
#include "common/symbol_protocol.h"

namespace dzt {

namespace {

// Returns a zero-based vector that the caller must destroy, or null when it cannot be created. For
// a count of three the numbers are 1000, 2000, 3000 and the Booleans false, true, false. Types
// other than VT_BOOL are stored through the VT_I4 member, so a new element type needs its own
// branch.
SAFEARRAY* ArrayOf(VARTYPE vt, int count)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
    VARIANT* data = nullptr;
    if (psa && SUCCEEDED(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)))) {
        for (int i = 0; i < count; ++i) {
            V_VT(&data[i]) = vt;
            if (vt == VT_BOOL) V_BOOL(&data[i]) = (i % 2) ? VARIANT_TRUE : VARIANT_FALSE;
            else V_I4(&data[i]) = 1000 * (i + 1);
        }
        // Ends the lock that the access took; SafeArrayDestroy refuses a locked array, so without
        // this the array could not be freed.
        SafeArrayUnaccessData(psa);
    }
    return psa;
}

// The played symbol service as the answerer's table: whatever name is asked
// for is its one variable, and whatever handle comes back names it.
class PlayedSymbols final : public dz::symbol::SymbolTable, public dz::symbol::HandleSet {
public:
    // Keeps a reference, so the controller must outlive this object; Answer ensures that by
    // creating it on its own stack.
    explicit PlayedSymbols(const PlayedController& c) : m_c(c) {}

    int size() const override { return 1; }
    int find(const std::string&) const override { return 0; }
    // Size and type code are taken from the controller at each call, so a test changes the
    // variable by setting those two fields.
    dz::symbol::Entry describe(int) const override { return {"", 0, 0, m_c.size, m_c.dataType, 1}; }
    // Fills exactly `length` bytes, so `out` needs room for that many. The index is ignored, and
    // the bytes equal those of a plain read of the same length.
    int32_t read(int, uint32_t length, uint8_t* out) override
    {
        const std::vector<uint8_t> bytes = PlayedController::ValueBytes(length);
        std::copy(bytes.begin(), bytes.end(), out);
        return 0;
    }
    // Accepts the data and drops it: a later read still returns the pattern, not what was written.
    int32_t write(int, uint32_t, const uint8_t*) override { return 0; }

    // No handle is recorded. Repeated opens give the same number, and close succeeds whether or
    // not an open came before it.
    bool open(int, uint32_t* handle) override
    {
        *handle = kPlayedHandle;
        return true;
    }
    int index_of(uint32_t) const override { return 0; }
    bool close(uint32_t) override { return true; }

private:
    const PlayedController& m_c;
};

// The information reply: the record's first 24 bytes.
const size_t kPlayedInfoLength = 24;

// Shared by the scalar, array and command rows of the table; the command row uses the group only.
const LONG kGroup = kSampleVarArea;
const LONG kOffset = 16;

}  // namespace

CallArgs::CallArgs()
{
    netId = SysAllocString(L"5.12.34.56.1.1");
    name = SysAllocString(L"Line.nValue");
    // A VARIANT has no constructor of its own. Without this, its type would be a stray value, and
    // the destructor's VariantClear could free a stray pointer.
    VariantInit(&value);
    V_VT(&value) = VT_I4;
    V_I4(&value) = 7;
    numbers = ArrayOf(VT_I4, 3);
    bools = ArrayOf(VT_BOOL, 3);
    VariantInit(&numberArray);
    V_VT(&numberArray) = VT_ARRAY | VT_VARIANT;
    // Only the pointer is copied: `numbers` remains the owner, and this VARIANT borrows the array.
    // The same holds for boolArray and `bools`.
    V_ARRAY(&numberArray) = numbers;
    VariantInit(&boolArray);
    V_VT(&boolArray) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&boolArray) = bools;
    VariantInit(&out);
}

// numberArray and boolArray are not cleared here, because VariantClear would destroy the arrays
// that `numbers` and `bools` own and the calls below would then destroy them again.
CallArgs::~CallArgs()
{
    VariantClear(&out);
    VariantClear(&value);
    if (numbers) SafeArrayDestroy(numbers);
    if (bools) SafeArrayDestroy(bools);
    SysFreeString(name);
    SysFreeString(netId);
}

// Call it between two reads that use the same arguments: by COM convention an out parameter is
// overwritten without being freed, so the earlier array or string would be lost.
void CallArgs::ClearOut()
{
    VariantClear(&out);
    VariantInit(&out);
}

// Rows stand in DISPID order without gaps, so the row at index i has DISPID i + 1: WriteInt16, at
// index 6, has 7. The lambdas must capture nothing, or they would not convert to the plain
// function pointer in Method.
const std::vector<Method>& Methods()
{
    // clang-format off
    static const std::vector<Method> methods = {
        {"ConnectTo", 1, Family::Connect, 0, [](IDaZozozoSync2* s, CallArgs& a) { return s->ConnectTo(a.netId, kTestPort); }},
        {"ReadQelState", 2, Family::State, 0, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadQelState(&a.scalar.i4); }},
        {"WriteQelState", 3, Family::State, 0, [](IDaZozozoSync2* s, CallArgs&) { return s->WriteQelState(5); }},
        {"WriteVar", 4, Family::WriteVar, 0, [](IDaZozozoSync2* s, CallArgs& a) { return s->WriteVar(a.name, a.value); }},
        {"WriteBool", 5, Family::ScalarWrite, 1, [](IDaZozozoSync2* s, CallArgs&) { return s->WriteBool(kGroup, kOffset, VARIANT_TRUE); }},
        {"WriteInt8", 6, Family::ScalarWrite, 1, [](IDaZozozoSync2* s, CallArgs&) { return s->WriteInt8(kGroup, kOffset, 0xFE); }},
        {"WriteInt16", 7, Family::ScalarWrite, 2, [](IDaZozozoSync2* s, CallArgs&) { return s->WriteInt16(kGroup, kOffset, -2); }},
        {"WriteInt32", 8, Family::ScalarWrite, 4, [](IDaZozozoSync2* s, CallArgs&) { return s->WriteInt32(kGroup, kOffset, -3); }},
        {"WriteReal32", 9, Family::ScalarWrite, 4, [](IDaZozozoSync2* s, CallArgs&) { return s->WriteReal32(kGroup, kOffset, 1.5f); }},
        {"WriteReal64", 10, Family::ScalarWrite, 8, [](IDaZozozoSync2* s, CallArgs&) { return s->WriteReal64(kGroup, kOffset, 2.5); }},
        {"ReadVar", 11, Family::ReadVar, 0, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadVar(a.name, &a.out); }},
        {"ReadBool", 12, Family::ScalarRead, 1, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadBool(kGroup, kOffset, &a.scalar.b); }},
        {"ReadInt8", 13, Family::ScalarRead, 1, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadInt8(kGroup, kOffset, &a.scalar.u1); }},
        {"ReadInt16", 14, Family::ScalarRead, 2, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadInt16(kGroup, kOffset, &a.scalar.i2); }},
        {"ReadInt32", 15, Family::ScalarRead, 4, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadInt32(kGroup, kOffset, &a.scalar.i4); }},
        {"ReadReal32", 16, Family::ScalarRead, 4, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadReal32(kGroup, kOffset, &a.scalar.r4); }},
        {"ReadReal64", 17, Family::ScalarRead, 8, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadReal64(kGroup, kOffset, &a.scalar.r8); }},
        {"ReadArrayOfBool", 18, Family::ArrayRead, 1, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadArrayOfBool(kGroup, kOffset, a.count, &a.out); }},
        {"ReadArrayOfInt8", 19, Family::ArrayRead, 1, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadArrayOfInt8(kGroup, kOffset, a.count, &a.out); }},
        {"ReadArrayOfInt16", 20, Family::ArrayRead, 2, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadArrayOfInt16(kGroup, kOffset, a.count, &a.out); }},
        {"ReadArrayOfInt32", 21, Family::ArrayRead, 4, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadArrayOfInt32(kGroup, kOffset, a.count, &a.out); }},
        {"ReadArrayOfReal32", 22, Family::ArrayRead, 4, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadArrayOfReal32(kGroup, kOffset, a.count, &a.out); }},
        {"ReadArrayOfReal64", 23, Family::ArrayRead, 8, [](IDaZozozoSync2* s, CallArgs& a) { return s->ReadArrayOfReal64(kGroup, kOffset, a.count, &a.out); }},
        {"WriteArrayOfBool", 24, Family::ArrayWrite, 1, [](IDaZozozoSync2* s, CallArgs& a) { return s->WriteArrayOfBool(kGroup, kOffset, &a.boolArray); }},
        {"WriteArrayOfInt8", 25, Family::ArrayWrite, 1, [](IDaZozozoSync2* s, CallArgs& a) { return s->WriteArrayOfInt8(kGroup, kOffset, &a.numberArray); }},
        {"WriteArrayOfInt16", 26, Family::ArrayWrite, 2, [](IDaZozozoSync2* s, CallArgs& a) { return s->WriteArrayOfInt16(kGroup, kOffset, &a.numberArray); }},
        {"WriteArrayOfInt32", 27, Family::ArrayWrite, 4, [](IDaZozozoSync2* s, CallArgs& a) { return s->WriteArrayOfInt32(kGroup, kOffset, &a.numberArray); }},
        {"WriteArrayOfReal32", 28, Family::ArrayWrite, 4, [](IDaZozozoSync2* s, CallArgs& a) { return s->WriteArrayOfReal32(kGroup, kOffset, &a.numberArray); }},
        {"WriteArrayOfReal64", 29, Family::ArrayWrite, 8, [](IDaZozozoSync2* s, CallArgs& a) { return s->WriteArrayOfReal64(kGroup, kOffset, &a.numberArray); }},
        {"WriteCommand", 30, Family::Command, 0, [](IDaZozozoSync2* s, CallArgs&) { return s->WriteCommand(kGroup, 0x77); }},
    };
    // clang-format on
    return methods;
}

std::vector<uint8_t> PlayedController::ValueBytes(uint32_t length)
{
    std::vector<uint8_t> bytes(length);
    // The letters repeat after 26: index 25 gives 0x5A and index 26 gives 0x41 again.
    for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(0x41 + i % 26);
    // A length of 4 gives 41 42 43 00, and a length of 1 gives a single zero. The test for zero
    // matters because length - 1 would wrap round.
    if (length) bytes[length - 1] = 0;  // a string field ends with its zero byte
    return bytes;
}

Reply PlayedController::Answer(const DeviceCall& call) const
{
    Reply r;
    r.hr = kPlayedSuccess;
    // Operations outside these three skip the symbol branch, whatever their group field holds.
    const bool access = call.op == Op::Read || call.op == Op::Write || call.op == Op::ReadWrite;
    if (access && dz::symbol::is_symbol_group(call.group)) {
        dz::symbol::Request q;
        // The two Op enumerations are separate types, so the value is mapped by name. After the
        // test above, the last alternative can only be ReadWrite.
        q.op = call.op == Op::Read ? dz::symbol::Op::Read
               : call.op == Op::Write ? dz::symbol::Op::Write
                                      : dz::symbol::Op::ReadWrite;
        q.group = call.group;
        q.offset = call.offset;
        q.read_length = call.op == Op::Read ? call.length : call.readLength;
        // Points into the call's own buffer without copying, so `call` must stay alive until the
        // answer is made.
        q.data = call.data.empty() ? nullptr : call.data.data();
        q.data_length = static_cast<uint32_t>(call.data.size());
        PlayedSymbols symbols(*this);
        // Passed twice because the one object serves both as the symbol table and as the set of
        // open handles.
        dz::symbol::Answer a = dz::symbol::answer(symbols, symbols, q);
        // A zero status leaves kPlayedSuccess in place, so symbol requests succeed with the same
        // code as plain ones; another status replaces it.
        if (a.status != 0) r.hr = a.status;
        r.bytes = std::move(a.bytes);
        if (call.group == dz::symbol::kIndexGroupSymbolInfo && r.bytes.size() > kPlayedInfoLength)
            r.bytes.resize(kPlayedInfoLength);
        return r;
    }
    switch (call.op) {
    case Op::Read: r.bytes = ValueBytes(call.length); break;
    case Op::ReadState: r.runState = 5; r.deviceState = 0; break;
    case Op::ReadWrite: r.bytes = ValueBytes(call.readLength); break;
    // Writes and the remaining operations need only the success code, so their reply carries no
    // bytes.
    default: break;
    }
    return r;
}

const std::vector<uint32_t>& SymbolCodes()
{
    static const std::vector<uint32_t> codes = {2, 3, 4, 5, 16, 17, 18, 19, 30, 33, 65};
    return codes;
}

// Codes 16, 17, 33 and 65 of the list take the default of one byte. A code added to SymbolCodes
// needs a case here unless it is one byte wide. Code 3 gives 4, which matches the defaults of
// PlayedController.
uint32_t SizeOfCode(uint32_t code)
{
    switch (code) {
    case 2: case 18: return 2;
    case 3: case 4: case 19: return 4;
    case 5: return 8;
    case 30: return 16;
    default: return 1;
    }
}

}  // namespace dzt
