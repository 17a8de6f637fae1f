#include "method_table.h"
#include "sample_values.h"

namespace dzt {

namespace {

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
        SafeArrayUnaccessData(psa);
    }
    return psa;
}

void PutLe32(std::vector<uint8_t>* out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

const LONG kGroup = kSampleVarArea;
const LONG kOffset = 16;

}  // namespace

CallArgs::CallArgs()
{
    netId = SysAllocString(L"5.12.34.56.1.1");
    name = SysAllocString(L"Line.nValue");
    VariantInit(&value);
    V_VT(&value) = VT_I4;
    V_I4(&value) = 7;
    numbers = ArrayOf(VT_I4, 3);
    bools = ArrayOf(VT_BOOL, 3);
    VariantInit(&numberArray);
    V_VT(&numberArray) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&numberArray) = numbers;
    VariantInit(&boolArray);
    V_VT(&boolArray) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&boolArray) = bools;
    VariantInit(&out);
}

CallArgs::~CallArgs()
{
    VariantClear(&out);
    VariantClear(&value);
    if (numbers) SafeArrayDestroy(numbers);
    if (bools) SafeArrayDestroy(bools);
    SysFreeString(name);
    SysFreeString(netId);
}

void CallArgs::ClearOut()
{
    VariantClear(&out);
    VariantInit(&out);
}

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
    for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(0x41 + i % 26);
    if (length) bytes[length - 1] = 0;  // a string field ends with its zero byte
    return bytes;
}

Reply PlayedController::Answer(const DeviceCall& call) const
{
    Reply r;
    r.hr = kPlayedSuccess;
    switch (call.op) {
    case Op::Read: r.bytes = ValueBytes(call.length); break;
    case Op::ReadState: r.runState = 5; r.deviceState = 0; break;
    case Op::ReadWrite:
        if (call.group == 0xF003) {
            r.bytes.assign(4, 0);
            PutLe32(&r.bytes, 0, kPlayedHandle);
        } else if (call.group == 0xF009) {
            r.bytes.assign(24, 0);
            PutLe32(&r.bytes, 12, size);
            PutLe32(&r.bytes, 16, dataType);
        } else {
            r.bytes = ValueBytes(call.readLength);
        }
        break;
    default: break;
    }
    return r;
}

const std::vector<uint32_t>& SymbolCodes()
{
    static const std::vector<uint32_t> codes = {2, 3, 4, 5, 16, 17, 18, 19, 30, 33, 65};
    return codes;
}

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
