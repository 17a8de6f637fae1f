// The scalar reads and writes, the run state and the bare command, early-
// and late-bound, against the recording fake router.
#include <functional>
#include <string>

#include "tests/access/access_fixture.h"
#include "tests/access/real_bits.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;

using Sync = IDaZozozoSync2;

// Two addresses per case: an ordinary one, and -1 as both numbers, which
// must reach the port with all bits set.
struct Address {
    // Signed here, as the interface takes LONG, but recorded by the router as unsigned 32 bits.
    // The tests therefore cast before they compare: -1 becomes 0xFFFFFFFF, with no clipping and no
    // error.
    LONG group;
    LONG offset;
};
const Address kAddresses[] = {{kSampleVarArea, 0x10}, {-1, -1}};

// One write and the bytes it must put on the wire. The call takes the address as parameters, so
// that the same case can run at each entry of kAddresses.
struct WriteCase {
    const char* name;
    std::function<HRESULT(Sync*, LONG, LONG)> call;
    std::vector<uint8_t> bytes;  // what reaches the port; its size is the length
};

const WriteCase kWrites[] = {
    {"WriteBool VARIANT_TRUE", [](Sync* s, LONG g, LONG o) { return s->WriteBool(g, o, VARIANT_TRUE); }, {0x01}},
    {"WriteBool 0", [](Sync* s, LONG g, LONG o) { return s->WriteBool(g, o, 0); }, {0x00}},
    {"WriteBool 1", [](Sync* s, LONG g, LONG o) { return s->WriteBool(g, o, 1); }, {0x01}},
    {"WriteBool 0x0100", [](Sync* s, LONG g, LONG o) { return s->WriteBool(g, o, 0x0100); }, {0x01}},
    {"WriteInt8 255", [](Sync* s, LONG g, LONG o) { return s->WriteInt8(g, o, 0xFF); }, {0xFF}},
    {"WriteInt16 -2", [](Sync* s, LONG g, LONG o) { return s->WriteInt16(g, o, -2); }, {0xFE, 0xFF}},
    {"WriteInt16 0x1234", [](Sync* s, LONG g, LONG o) { return s->WriteInt16(g, o, 0x1234); }, {0x34, 0x12}},
    {"WriteInt32 1", [](Sync* s, LONG g, LONG o) { return s->WriteInt32(g, o, 1); }, {0x01, 0x00, 0x00, 0x00}},
    {"WriteInt32 -2", [](Sync* s, LONG g, LONG o) { return s->WriteInt32(g, o, -2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
    {"WriteReal32 1.0", [](Sync* s, LONG g, LONG o) { return s->WriteReal32(g, o, 1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
    {"WriteReal64 1.0", [](Sync* s, LONG g, LONG o) { return s->WriteReal64(g, o, 1.0); },
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
    {"WriteReal64 -0.0", [](Sync* s, LONG g, LONG o) { return s->WriteReal64(g, o, -0.0); },
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
    // Signalling NaNs, given by their bits so that the test itself never
    // holds them as reals, reach the port as they are.
    {"WriteReal32 signalling NaN", [](Sync* s, LONG g, LONG o) { return dzt_WriteReal32Bits(s, g, o, 0x7F800001); },
     {0x01, 0x00, 0x80, 0x7F}},
    {"WriteReal32 negative signalling NaN",
     [](Sync* s, LONG g, LONG o) { return dzt_WriteReal32Bits(s, g, o, 0xFFA00055); }, {0x55, 0x00, 0xA0, 0xFF}},
    {"WriteReal64 signalling NaN",
     [](Sync* s, LONG g, LONG o) { return dzt_WriteReal64Bits(s, g, o, 0x7FF0000000000001ull); },
     {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x7F}},
    {"WriteReal64 negative signalling NaN",
     [](Sync* s, LONG g, LONG o) { return dzt_WriteReal64Bits(s, g, o, 0xFFF4000000000055ull); },
     {0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0xFF}},
};

// No reply is queued here, so the S_OK each write returns is the router's own answer when it has
// nothing queued. The cast of the address turns the -1 pair into 0xFFFFFFFF for both numbers.
TEST_F(ConnectedTest, EachWriteSendsItsBytesWithItsLengthToTheAddress)
{
    for (const WriteCase& c : kWrites) {
        for (const Address& a : kAddresses) {
            SCOPED_TRACE(std::string(c.name) + " at group " + std::to_string(a.group));
            // CallsAre compares the whole record, so the calls of the previous round must go first
            // or the single expected call would not match.
            Device().calls.clear();
            EXPECT_EQ(c.call(m_sync, a.group, a.offset), S_OK);
            EXPECT_TRUE(CallsAre({WriteCall(static_cast<uint32_t>(a.group), static_cast<uint32_t>(a.offset), c.bytes)}));
        }
    }
}

struct ReadCase {
    const char* name;
    std::vector<uint8_t> device;  // the element's bytes; their count is the length asked
    // Its type does double duty: it picks the read method in ReadInto, and it is the type the
    // result must have. A new row therefore needs no method named, only a value of the right type.
    VARIANT expected;
};

// Reads the method for `expected`'s type into a VARIANT of that type.
HRESULT ReadInto(Sync* s, LONG g, LONG o, VARTYPE vt, VARIANT* out)
{
    *out = V(vt);
    // Each read writes straight into the union member that belongs to the type set above, so the
    // tag and the value agree without a conversion. A type that has no read method ends in
    // E_UNEXPECTED, which fails the S_OK check of the calling test.
    switch (vt) {
    case VT_BOOL: return s->ReadBool(g, o, &V_BOOL(out));
    case VT_UI1: return s->ReadInt8(g, o, &V_UI1(out));
    case VT_I2: return s->ReadInt16(g, o, &V_I2(out));
    case VT_I4: return s->ReadInt32(g, o, &V_I4(out));
    case VT_R4: return s->ReadReal32(g, o, &V_R4(out));
    case VT_R8: return s->ReadReal64(g, o, &V_R8(out));
    default: return E_UNEXPECTED;
    }
}

// Bytes are in little-endian order: FE FF is 0xFFFE, which as a short is -2, and 78 56 34 12 is
// 0x12345678. For a boolean any nonzero byte counts, so 01, 80 and FF all give VARIANT_TRUE and
// not their own value. Int8 is unsigned: FF is 255, not -1.
const ReadCase kReads[] = {
    {"ReadBool 01", {0x01}, VBool(VARIANT_TRUE)},
    {"ReadBool 80", {0x80}, VBool(VARIANT_TRUE)},
    {"ReadBool FF", {0xFF}, VBool(VARIANT_TRUE)},
    {"ReadBool 00", {0x00}, VBool(VARIANT_FALSE)},
    {"ReadInt8 FF", {0xFF}, VUi1(255)},
    {"ReadInt16 FE FF", {0xFE, 0xFF}, VI2(-2)},
    {"ReadInt32 78 56 34 12", {0x78, 0x56, 0x34, 0x12}, VI4(0x12345678)},
    {"ReadInt32 FE FF FF FF", {0xFE, 0xFF, 0xFF, 0xFF}, VI4(-2)},
    {"ReadReal32 1.0", {0x00, 0x00, 0x80, 0x3F}, VR4(1.0f)},
    {"ReadReal32 signalling NaN", {0x01, 0x00, 0x80, 0x7F}, VR4Bits(0x7F800001)},
    {"ReadReal64 1.0", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}, VR8(1.0)},
    {"ReadReal64 signalling NaN", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x7F}, VR8Bits(0x7FF0000000000001ull)},
};

// The device's bytes are queued before the call, and the length the method asks for is checked
// against their count. ReadInt16 must ask for 2 bytes and ReadReal64 for 8, or the recorded call
// differs.
TEST_F(ConnectedTest, EachReadAsksForItsLengthAndHandsOutTheConvertedValue)
{
    for (const ReadCase& c : kReads) {
        for (const Address& a : kAddresses) {
            SCOPED_TRACE(std::string(c.name) + " at group " + std::to_string(a.group));
            Device().calls.clear();
            Device().replies.push_back(Answer(S_OK, c.device));
            VARIANT got;
            // `got` needs no initial value, since ReadInto sets it to an empty VARIANT of the
            // wanted type before it reads.
            EXPECT_EQ(ReadInto(m_sync, a.group, a.offset, V_VT(&c.expected), &got), S_OK);
            // A plain == on the real members would not do here, because a NaN never compares
            // equal, not even to itself.
            EXPECT_TRUE(SameValue(c.expected, got));
            EXPECT_TRUE(CallsAre({ReadCall(static_cast<uint32_t>(a.group), static_cast<uint32_t>(a.offset),
                                           static_cast<uint32_t>(c.device.size()))}));
        }
    }
}

// Every method of this area with ordinary arguments; `out` is an 8-byte
// buffer for the reads (or null).
struct Method {
    const char* name;
    // The device operation the method must end in, compared with the recorded call. ReadQelState
    // and WriteQelState have operations of their own, while WriteCommand is an ordinary write.
    Op op;
    // Marks the methods with an out-parameter. The null pointer test skips the others, whose
    // lambdas ignore `out`.
    bool isRead;
    std::function<HRESULT(Sync*, void* out)> call;
};

// The methods that take an address use group 1 and offset 2. A method added to this table is
// covered by the three tests below that loop over it: not connected, null out pointer and
// unchanged port result.
const Method kMethods[] = {
    {"WriteBool", Op::Write, false, [](Sync* s, void*) { return s->WriteBool(1, 2, VARIANT_TRUE); }},
    {"WriteInt8", Op::Write, false, [](Sync* s, void*) { return s->WriteInt8(1, 2, 7); }},
    {"WriteInt16", Op::Write, false, [](Sync* s, void*) { return s->WriteInt16(1, 2, 7); }},
    {"WriteInt32", Op::Write, false, [](Sync* s, void*) { return s->WriteInt32(1, 2, 7); }},
    {"WriteReal32", Op::Write, false, [](Sync* s, void*) { return s->WriteReal32(1, 2, 7.0f); }},
    {"WriteReal64", Op::Write, false, [](Sync* s, void*) { return s->WriteReal64(1, 2, 7.0); }},
    {"ReadBool", Op::Read, true, [](Sync* s, void* p) { return s->ReadBool(1, 2, static_cast<VARIANT_BOOL*>(p)); }},
    {"ReadInt8", Op::Read, true, [](Sync* s, void* p) { return s->ReadInt8(1, 2, static_cast<BYTE*>(p)); }},
    {"ReadInt16", Op::Read, true, [](Sync* s, void* p) { return s->ReadInt16(1, 2, static_cast<SHORT*>(p)); }},
    {"ReadInt32", Op::Read, true, [](Sync* s, void* p) { return s->ReadInt32(1, 2, static_cast<LONG*>(p)); }},
    {"ReadReal32", Op::Read, true, [](Sync* s, void* p) { return s->ReadReal32(1, 2, static_cast<FLOAT*>(p)); }},
    {"ReadReal64", Op::Read, true, [](Sync* s, void* p) { return s->ReadReal64(1, 2, static_cast<DOUBLE*>(p)); }},
    {"ReadQelState", Op::ReadState, true, [](Sync* s, void* p) { return s->ReadQelState(static_cast<LONG*>(p)); }},
    {"WriteQelState", Op::WriteControl, false, [](Sync* s, void*) { return s->WriteQelState(5); }},
    {"WriteCommand", Op::Write, false, [](Sync* s, void*) { return s->WriteCommand(1, 2); }},
};

// A nonzero fill, so that a method which clears its out-parameter before it fails is noticed as
// well as one that stores a value.
const uint8_t kUntouched[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};

// Runs on AccessTest, which leaves the object unconnected until a test calls Connect. Each method
// must then fail with E_POINTER and leave the caller's memory alone.
TEST_F(AccessTest, EveryMethodBeforeConnectToFailsWithEPointerAndNoDeviceCall)
{
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        uint8_t out[8];
        // Filled again for each method, so that a stray write is reported under the name of the
        // method that made it.
        std::memcpy(out, kUntouched, 8);
        EXPECT_EQ(m.call(m_sync, out), E_POINTER);
        // Compares all eight bytes, not just the width of the type read: a ReadInt8 that touched
        // the second byte would fail too.
        EXPECT_EQ(std::memcmp(out, kUntouched, 8), 0) << "the out-parameter was written";
    }
    EXPECT_TRUE(CallsAre({}));
}

// Here the object is connected, so E_POINTER can come only from the null argument. It must be
// found before the port is asked, as the empty call record shows.
TEST_F(ConnectedTest, EveryReadWithANullOutPointerFailsWithEPointerAndNoDeviceCall)
{
    for (const Method& m : kMethods) {
        if (!m.isRead) continue;
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.call(m_sync, nullptr), E_POINTER);
    }
    EXPECT_TRUE(CallsAre({}));
}

// Success codes other than failure matter as much as errors: a method that folded its result into
// S_OK or E_FAIL would pass the simple tests but fail here.
TEST_F(ConnectedTest, ThePortResultComesBackUnchangedFromEveryMethod)
{
    for (HRESULT hr : {kPortFailure, kPortSuccess, E_ACCESSDENIED}) {
        for (const Method& m : kMethods) {
            SCOPED_TRACE(std::string(m.name) + " " + Hr(hr));
            Device().calls.clear();
            // Eight bytes are enough for the widest read, a double, so one reply serves the whole
            // table. The writes get the same reply and make no use of the data.
            Device().replies.push_back(Answer(hr, {1, 2, 3, 4, 5, 6, 7, 8}));
            uint8_t out[8] = {};
            EXPECT_EQ(m.call(m_sync, out), hr);
            // Stops the test when the count is wrong, because the next lines index the first call.
            // It also shows that one queued reply is used up per method, so none is left over for
            // the next.
            ASSERT_EQ(Device().calls.size(), 1u);
            EXPECT_EQ(Device().calls[0].op, m.op);
            EXPECT_FALSE(Device().calls[0].bufferNull || Device().calls[0].countNull)
                << "a read gives the port its receive buffer and its count variable";
        }
    }
}

// ---- run state and command -----------------------------------------------------

TEST_F(ConnectedTest, WriteQelStatePassesAnyValueWithDeviceStateZeroAndNoData)
{
    const LONG values[] = {0, 5, -1, INT32_MIN, INT32_MAX};
    std::vector<DeviceCall> expected;
    for (LONG v : values) {
        EXPECT_EQ(m_sync->WriteQelState(v), S_OK);
        DeviceCall c;
        c.op = Op::WriteControl;
        // The signed value goes through with its bits unchanged: -1 is recorded as 0xFFFFFFFF and
        // INT32_MIN as 0x80000000.
        c.group = static_cast<uint32_t>(v);  // run state
        c.offset = 0;                        // device state
        c.length = 0;                        // and a non-null data address
        expected.push_back(c);
    }
    EXPECT_TRUE(CallsAre(expected));
}

TEST_F(ConnectedTest, ReadQelStateHandsOutTheFirstOutputOnly)
{
    // Each row gives the two outputs different values, so a method that handed out the second one
    // would fail. The first is taken as signed: 0xFFFFFFFE gives -2 and 0x80000000 gives
    // INT32_MIN.
    struct {
        uint32_t runState, deviceState;
        LONG expected;
    } const cases[] = {{5, 7, 5}, {0xFFFFFFFE, 0x1234, -2}, {0x80000000, 0, INT32_MIN}, {0, 0xFFFFFFFF, 0}};
    for (const auto& c : cases) {
        Reply r;
        r.runState = c.runState;
        r.deviceState = c.deviceState;
        Device().replies.push_back(r);
        // None of the rows expects 99, so a call that returned S_OK without storing anything would
        // show.
        LONG state = 99;
        EXPECT_EQ(m_sync->ReadQelState(&state), S_OK);
        EXPECT_EQ(state, c.expected);
    }
    ASSERT_EQ(Device().calls.size(), 4u);
    for (const DeviceCall& c : Device().calls) {
        EXPECT_EQ(c.op, Op::ReadState);
        // The device state is dropped by the method, yet the port still needs somewhere to put it,
        // so its address must not be null.
        EXPECT_FALSE(c.countNull) << "both outputs must be given";
    }
}

TEST_F(ConnectedTest, WriteCommandWritesLengthZeroWithADataAddress)
{
    // 0xF0F0 fits a LONG as a positive number and stays 0x0000F0F0, while the offset of -1 arrives
    // with all bits set. The next call swaps the roles.
    EXPECT_EQ(m_sync->WriteCommand(0xF0F0, -1), S_OK);
    EXPECT_EQ(m_sync->WriteCommand(-1, 0), S_OK);
    EXPECT_TRUE(CallsAre({WriteCall(0xF0F0, 0xFFFFFFFF, {}), WriteCall(0xFFFFFFFF, 0, {})}));
}

TEST_F(AccessTest, WriteCommandIsDeclaredOnlyOnTheSecondInterface)
{
    ITypeLib* lib = nullptr;
    // Loads version 1.0 of the type library through the registry, so the library must be
    // registered before this point.
    ASSERT_EQ(LoadRegTypeLib(LIBID_DAZOZOZOLib, 1, 0, LOCALE_NEUTRAL, &lib), S_OK);
    OLECHAR name[] = L"WriteCommand";
    LPOLESTR names[] = {name};
    struct {
        const IID* iid;
        HRESULT hr;
        DISPID id;
    } const cases[] = {{&IID_IDaZozozoSync, DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}, {&IID_IDaZozozoSync2, S_OK, 30}};
    for (const auto& c : cases) {
        ITypeInfo* info = nullptr;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(*c.iid, &info), S_OK);
        // The dual interface's dispatch half names every member a script reaches.
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), c.hr);
        // On the base interface the lookup fails and must report DISPID_UNKNOWN. On the second it
        // gives 30, the number the late-bound test below invokes.
        EXPECT_EQ(id, c.id);
        info->Release();
    }
    lib->Release();

    // The early-bound path: the object answers IDaZozozoSync2, and the call
    // through it reaches the port.
    IDaZozozoSync2* second = nullptr;
    ASSERT_EQ(m_sync->QueryInterface(IID_IDaZozozoSync2, reinterpret_cast<void**>(&second)), S_OK);
    // Connected after the query and not through `second`, yet the call through `second` reaches
    // the port. Both pointers therefore share the state of one object.
    Connect();
    EXPECT_EQ(second->WriteCommand(3, 4), S_OK);
    second->Release();
    EXPECT_TRUE(CallsAre({WriteCall(3, 4, {})}));
}

// ---- late-bound ----------------------------------------------------------------

TEST_F(ConnectedTest, LateBoundReadsHandTheValueOutAsTheResult)
{
    // Numbers 12 to 17 are the six scalar reads in order of type: bool, int8, int16, int32,
    // real32, real64.
    struct {
        DISPID id;
        std::vector<uint8_t> device;
        VARIANT expected;
    } const cases[] = {
        {12, {0x80}, VBool(VARIANT_TRUE)},
        {13, {0xFF}, VUi1(255)},
        {14, {0xFE, 0xFF}, VI2(-2)},
        {15, {0xFE, 0xFF, 0xFF, 0xFF}, VI4(-2)},
        {16, {0x00, 0x00, 0x80, 0x3F}, VR4(1.0f)},
        {17, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}, VR8(1.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Device().calls.clear();
        Device().replies.push_back(Answer(S_OK, c.device));
        VARIANT result;
        VariantInit(&result);
        // Group and offset are listed in declaration order. The out-parameter is not among them:
        // through dispatch it comes back as the call's result, with its own type.
        EXPECT_EQ(InvokeMethod(m_sync, c.id, {VI4(kSampleVarArea), VI4(-1)}, &result), S_OK);
        EXPECT_TRUE(SameValue(c.expected, result));
        EXPECT_TRUE(CallsAre({ReadCall(kSampleVarArea, 0xFFFFFFFF, static_cast<uint32_t>(c.device.size()))}));
    }
}

TEST_F(ConnectedTest, LateBoundArgumentsAreConvertedByTheDispatchLayer)
{
    // A script's number literal is a double; WriteInt16 sees a short.
    EXPECT_EQ(InvokeMethod(m_sync, 7, {VI4(1), VI4(2), VR8(300.7)}, nullptr), S_OK);
    // Group and offset given as doubles and a short reach the port as VT_I4.
    EXPECT_EQ(InvokeMethod(m_sync, 8, {VR8(8192.0), VI2(-1), VR8(-2.0)}, nullptr), S_OK);
    // Number 5 is WriteBool. The long 1 becomes a VARIANT_BOOL on the way, and the device gets the
    // single byte 01.
    EXPECT_EQ(InvokeMethod(m_sync, 5, {VI4(1), VI4(2), VI4(1)}, nullptr), S_OK);
    // 300.7 is rounded to 301, which is 0x012D and goes out as 2D 01. The dispatch layer does this
    // before the method runs, unlike the array writes, where the method truncates its elements
    // itself and 2.9 becomes 2.
    EXPECT_TRUE(CallsAre({WriteCall(1, 2, {0x2D, 0x01}), WriteCall(kSampleVarArea, 0xFFFFFFFF, {0xFE, 0xFF, 0xFF, 0xFF}),
                          WriteCall(1, 2, {0x01})}));
}

TEST_F(ConnectedTest, LateBoundStateAndCommand)
{
    Reply r;
    r.runState = 5;
    // Differs from the run state, so the result of 5 shows which of the two was handed out.
    r.deviceState = 9;
    Device().replies.push_back(r);
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(InvokeMethod(m_sync, 2, {}, &result), S_OK);
    EXPECT_TRUE(SameValue(VI4(5), result));
    EXPECT_EQ(InvokeMethod(m_sync, 3, {VI4(-7)}, nullptr), S_OK);
    EXPECT_EQ(InvokeMethod(m_sync, 30, {VI4(kSampleVarArea), VI4(3)}, nullptr), S_OK);
    ASSERT_EQ(Device().calls.size(), 3u);
    EXPECT_EQ(Device().calls[0].op, Op::ReadState);
    EXPECT_EQ(Device().calls[1].op, Op::WriteControl);
    // -7 as unsigned 32 bits. The run state travels in the group field of the recorded call and
    // the device state, zero, in the offset field.
    EXPECT_EQ(Device().calls[1].group, 0xFFFFFFF9u);
    EXPECT_EQ(Device().calls[1].offset, 0u);
    EXPECT_EQ(Device().calls[1].length, 0u);
    EXPECT_FALSE(Device().calls[1].dataNull);
    EXPECT_TRUE(Device().calls[2].op == Op::Write && Device().calls[2].group == kSampleVarArea &&
                Device().calls[2].offset == 3 && Device().calls[2].length == 0 && !Device().calls[2].dataNull);
}

TEST_F(ConnectedTest, LateBoundPortFailureComesBackThroughTheDispatchLayer)
{
    Device().replies.push_back(Answer(kPortFailure));
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    // A failed method does not come back as its own HRESULT here: Invoke returns DISP_E_EXCEPTION
    // and the port's code is found in scode.
    EXPECT_EQ(InvokeMethod(m_sync, 14, {VI4(1), VI4(2)}, &result, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, kPortFailure);
    // The caller of Invoke owns these three strings. Those left unset are null from the
    // initialiser above, which SysFreeString accepts.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    VariantClear(&result);
}

}  // namespace
