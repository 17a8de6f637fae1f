// Access by name against a symbol service played on the recording fake
// router: the request sequence and the name bytes, ReadVar and WriteVar
// over the ten data-type codes, the failure paths, and late binding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fake_router.h"
#include "tests/symbols/fake_symbol_service.h"
#include "tests/support/sync_module.h"
#include "tests/support/variant_text.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;

// The top bit is set, so FAILED holds for it. Tests that inject this code expect exactly the same
// value back from the object.
const HRESULT kPortFailure = static_cast<HRESULT>(0x98110745L);
const HRESULT kNoRoom = static_cast<HRESULT>(0x8007007AL);       // ERROR_INSUFFICIENT_BUFFER

// An out-parameter VARIANT that holds no valid value: the object must
// neither read nor free it.
VARIANT Garbage()
{
    VARIANT v;
    std::memset(&v, 0xCD, sizeof v);
    return v;
}

// Compares the whole structure, reserved words included, with a fresh pattern. Even a VariantInit
// by the object, which sets just the type, would count as a touch.
bool Untouched(const VARIANT& v)
{
    const VARIANT g = Garbage();
    return std::memcmp(&v, &g, sizeof v) == 0;
}

// The members are built before SetUp runs, so the router is registered and m_service is answering
// when the object is created. Some tests add symbols to m_service; others build a local
// FakeSymbolService, which takes over as responder and leaves none behind when it goes.
class SymbolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_registration.Status(), S_OK);
        m_sync = CreateSync();
        ASSERT_NE(m_sync, nullptr);
        Bstr address(L"1.2.3.4.5.6");
        ASSERT_EQ(m_sync->ConnectTo(address.Get(), kSampleTargetPort), S_OK);
        // Connecting must not reach the device: the tests compare the whole record of calls, so
        // one made here would shift every expected sequence.
        ASSERT_TRUE(Device().calls.empty());
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an assertion in SetUp failed, so the pointer may
        // still be null here.
        if (m_sync) m_sync->Release();
    }

    // Sequence of a successful access to `name` with `valueCall` in the middle.
    static std::vector<DeviceCall> Sequence(const std::string& name, uint32_t handle, const DeviceCall& valueCall)
    {
        // The release stands last because the value call still addresses the variable by this
        // handle.
        return {HandleRequest(name), InfoRequest(name), valueCall, ReleaseRequest(handle)};
    }

    // TearDown releases the object before these members are destroyed, so the registration is
    // still in place at that moment.
    FakeRouterRegistration m_registration;
    FakeSymbolService m_service;
    IDaZozozoSync2* m_sync = nullptr;
};

// ---- name bytes and the request sequence ---------------------------------

char DefaultChar()
{
    CPINFO info{};
    // Asks the system which byte replaces a character that the ANSI code page lacks, often a
    // question mark, so the expected name follows the machine's setting.
    EXPECT_TRUE(GetCPInfo(CP_ACP, &info));
    return static_cast<char>(info.DefaultChar[0]);
}

TEST_F(SymbolTest, NameTravelsAsItsAnsiBytesWithoutZeroByte)
{
    struct Case {
        const char* what;
        std::wstring text;  // may hold a zero character
        bool null;
        std::string sent;
    };
    // The explicit length 5 keeps the characters after the embedded zero in the string; built from
    // the pointer alone it would end at "ab". The literal with the missing character is split
    // because b is a hexadecimal digit and would otherwise be taken into the escape.
    const Case cases[] = {
        {"13 characters", L"Line.nCounter", false, "Line.nCounter"},
        {"cut at an embedded zero", std::wstring(L"ab\0cd", 5), false, "ab"},
        {"empty", L"", false, ""},
        {"null", L"", true, ""},
        {"missing character", L"a\x4E2D" L"b", false, std::string("a") + DefaultChar() + "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device().calls.clear();
        // The handle follows from the length sent: 13 characters give 0x100D. Symbols pile up in
        // m_service over the cases. The empty and the null case add the same name and handle
        // twice, which does no harm because the first match answers and both hold the same bytes.
        m_service.Add({c.sent, 0x1000 + static_cast<uint32_t>(c.sent.size()), 3, 4, {1, 2, 3, 4}});
        Bstr name(c.text);
        VARIANT v = Garbage();
        EXPECT_EQ(m_sync->ReadVar(c.null ? nullptr : name.Get(), &v), S_OK);
        // The bytes 1, 2, 3, 4 in little-endian order are 0x04030201, which is 67305985.
        EXPECT_EQ(Show(v), "I4 67305985");
        const uint32_t h = 0x1000 + static_cast<uint32_t>(c.sent.size());
        EXPECT_TRUE(CallsAre(Sequence(c.sent, h, ValueRead(h, 4))));
        // This check is fatal because the next line indexes the record.
        ASSERT_EQ(Device().calls.size(), 4u);
        EXPECT_FALSE(Device().calls[0].dataNull);  // the bytes have an address even when L is 0
    }
}

TEST_F(SymbolTest, UnknownNameEndsWithTheHandleRequestsFailure)
{
    Bstr name(L"nobody");
    VARIANT v = Garbage();
    EXPECT_EQ(Hr(m_sync->ReadVar(name.Get(), &v)), Hr(kUnknownSymbolHr));
    EXPECT_TRUE(Untouched(v));
    VARIANT x;
    V_VT(&x) = VT_I4;
    V_I4(&x) = 1;
    EXPECT_EQ(Hr(m_sync->WriteVar(name.Get(), x)), Hr(kUnknownSymbolHr));
    // The record is not cleared between the two accesses, so it holds one handle request from
    // ReadVar and one from WriteVar. Without a handle there is nothing to ask information for and
    // nothing to release.
    EXPECT_TRUE(CallsAre({HandleRequest("nobody"), HandleRequest("nobody")}));
}

TEST_F(SymbolTest, HandleZeroIsUsedButNotReleased)
{
    m_service.Add({"zero", 0, 2, 2, {0x05, 0x00}});
    Bstr name(L"zero");
    VARIANT v = Garbage();
    EXPECT_EQ(m_sync->ReadVar(name.Get(), &v), S_OK);
    EXPECT_EQ(Show(v), "I2 5");
    // Zero counts as no handle at the release alone: the value read still goes out with handle 0,
    // and no fourth call follows.
    EXPECT_TRUE(CallsAre({HandleRequest("zero"), InfoRequest("zero"), ValueRead(0, 2)}));
}

// ---- ReadVar over the data-type codes ------------------------------------

TEST_F(SymbolTest, ReadVarHandsOutEachCodeInItsAutomationType)
{
    // The information reply reports size, while device is what the value read can deliver; the two
    // may differ. The object must ask for readLength bytes, which the code fixes for the numeric
    // and Boolean kinds and which equals size for strings, code 30.
    struct Case {
        uint32_t code;
        uint32_t size;
        std::vector<uint8_t> device;
        uint32_t readLength;
        const char* expected;
    };
    // Code 18 is handed out as a signed 16-bit number: 40 9C is 0x9C40, or 40000, and shows as
    // 40000 - 65536 = -25536. A string ends at its first zero byte, so the 6 bytes that answer the
    // 81 asked for give 'ABC'. A Boolean is -1 for any byte that is not zero, here 2.
    const Case cases[] = {
        {2, 2, {0xFE, 0xFF}, 2, "I2 -2"},
        {18, 2, {0x40, 0x9C}, 2, "I2 -25536"},
        {2, 4, {0x01, 0x00, 0xFF, 0xFF}, 2, "I2 1"},  // the code decides, not nSize
        {3, 4, {0x78, 0x56, 0x34, 0x12}, 4, "I4 305419896"},
        {19, 4, {0xFF, 0xFF, 0xFF, 0xFF}, 4, "I4 -1"},
        {4, 4, {0x00, 0x00, 0x80, 0x3F}, 4, "R4 1"},
        {5, 8, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 8, "R8 1"},
        // Signalling NaNs keep their bits: they are never loaded as reals.
        {4, 4, {0x01, 0x00, 0x80, 0x7F}, 4, "R4 nan 7F800001"},
        {4, 4, {0x55, 0x00, 0xA0, 0xFF}, 4, "R4 nan FFA00055"},
        {5, 8, {0x01, 0, 0, 0, 0, 0, 0xF0, 0x7F}, 8, "R8 nan 7FF0000000000001"},
        {5, 8, {0x55, 0, 0, 0, 0, 0, 0xF4, 0xFF}, 8, "R8 nan FFF4000000000055"},
        {16, 1, {0xFF}, 1, "UI1 255"},
        {17, 1, {0xFF}, 1, "UI1 255"},
        {33, 1, {0x02}, 1, "BOOL -1"},
        {33, 1, {0x00}, 1, "BOOL 0"},
        {30, 81, {0x41, 0x42, 0x43, 0x00, 0x58, 0x59}, 81, "BSTR 'ABC'"},
        {30, 4, {0x00, 0x41, 0x42, 0x43}, 4, "BSTR ''"},
        {30, 4, {0x41, 0x42, 0x43, 0x44, 0x45}, 4, "BSTR 'ABCD'"},  // no zero byte: the nSize bytes
        {30, 3, {}, 3, "BSTR ''"},  // a port that fills nothing: no heap bytes show
        {30, 0, {}, 0, "BSTR ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << ", expected " << c.expected);
        // A new service per case starts with an empty record and just this one symbol, so name and
        // handle 0x2A can be reused without meeting those of an earlier case.
        FakeSymbolService service;
        service.Add({"Line.v", 0x2A, c.code, c.size, c.device});
        Bstr name(L"Line.v");
        VARIANT v = Garbage();
        EXPECT_EQ(m_sync->ReadVar(name.Get(), &v), S_OK);
        EXPECT_EQ(Show(v), c.expected);
        EXPECT_TRUE(CallsAre(Sequence("Line.v", 0x2A, ValueRead(0x2A, c.readLength))));
        // The result belongs to the caller after a successful read; for the string cases this
        // frees the BSTR.
        VariantClear(&v);
    }
}

// ---- WriteVar over the data-type codes -----------------------------------

struct Arg {
    // The tables fill these fields by position: {VT_R4, 0, nullptr, 0x7F800001} reaches bits, and
    // {VT_NULL} leaves the rest at their defaults. Changing the order changes the meaning of the
    // tables.
    VARTYPE vt = VT_EMPTY;
    double number = 0;
    const wchar_t* text = nullptr;  // VT_BSTR: null gives a null bstrVal
    uint64_t bits = 0;              // VT_R4, VT_R8: when not 0, the real by its bit pattern
};

// Builds the argument; VT_ARRAY|VT_I4 is a two-element array.
void MakeArg(const Arg& a, VARIANT* v)
{
    VariantInit(v);
    V_VT(v) = a.vt;
    switch (a.vt) {
    case VT_I1: V_I1(v) = static_cast<CHAR>(a.number); break;
    case VT_UI1: V_UI1(v) = static_cast<BYTE>(a.number); break;
    case VT_I2: V_I2(v) = static_cast<SHORT>(a.number); break;
    // The step through long long keeps the conversion defined for values beyond LONG. For VT_UI4
    // below it does the same for negative numbers, which a direct cast from double to an unsigned
    // type does not allow.
    case VT_I4: V_I4(v) = static_cast<LONG>(static_cast<long long>(a.number)); break;
    case VT_UI4: V_UI4(v) = static_cast<ULONG>(static_cast<long long>(a.number)); break;
    case VT_R4:
        if (a.bits) {
            const uint32_t bits = static_cast<uint32_t>(a.bits);
            // The bits go straight into the VARIANT. Passing a signalling NaN through a float
            // value could set its quiet bit and turn 7F800001 into 7FC00001, and the case would no
            // longer test what it names.
            std::memcpy(&V_R4(v), &bits, 4);
        } else {
            V_R4(v) = static_cast<float>(a.number);
        }
        break;
    case VT_R8:
        if (a.bits) std::memcpy(&V_R8(v), &a.bits, 8); else V_R8(v) = a.number;
        break;
    // The number is stored as given, so 1 stays 1 although VARIANT_TRUE is -1. One case relies on
    // this to show that a nonzero Boolean other than -1 is sent as 01.
    case VT_BOOL: V_BOOL(v) = static_cast<VARIANT_BOOL>(a.number); break;
    // The string, like the array below, belongs to the VARIANT, so whoever calls MakeArg must
    // clear it.
    case VT_BSTR: V_BSTR(v) = a.text ? SysAllocString(a.text) : nullptr; break;
    case VT_ARRAY | VT_I4: V_ARRAY(v) = SafeArrayCreateVector(VT_I4, 0, 2); break;
    // VT_NULL ends here: its type says everything and it has no value to fill in.
    default: break;
    }
}

struct WriteCase {
    uint32_t code;
    uint32_t size;
    Arg arg;
    HRESULT hr;
    std::vector<uint8_t> written;  // empty: no value write
};

// Integer arguments are cut to the variable's low-order bytes, reals are checked for range: 300 as
// VT_I2 is 0x012C and sends 2C to a one-byte variable, while 300.0 as VT_R8 overflows. A string
// always keeps room for its zero byte: size 6 takes five characters of "ABCDEFGHIJ", size 1 takes
// the zero byte alone, and size 0 has no room even for that and is refused.
const WriteCase kWriteCases[] = {
    {2, 2, {VT_I2, -2}, S_OK, {0xFE, 0xFF}},
    {2, 2, {VT_R8, 2.0}, S_OK, {0x02, 0x00}},
    {2, 2, {VT_BSTR, 0, L"12"}, S_OK, {0x0C, 0x00}},
    {2, 2, {VT_I4, 0x9C40}, S_OK, {0x40, 0x9C}},  // out of range: the low-order bytes
    {18, 2, {VT_I4, 0x9C40}, S_OK, {0x40, 0x9C}},
    {3, 4, {VT_I4, 0x12345678}, S_OK, {0x78, 0x56, 0x34, 0x12}},
    {3, 4, {VT_UI4, 4294967295.0}, S_OK, {0xFF, 0xFF, 0xFF, 0xFF}},
    {19, 4, {VT_I4, -1}, S_OK, {0xFF, 0xFF, 0xFF, 0xFF}},
    {16, 1, {VT_I2, -1}, S_OK, {0xFF}},
    {16, 1, {VT_I1, -128}, S_OK, {0x80}},
    {17, 1, {VT_I2, 300}, S_OK, {0x2C}},
    {4, 4, {VT_I4, 1}, S_OK, {0x00, 0x00, 0x80, 0x3F}},
    {5, 8, {VT_R4, 0.5}, S_OK, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
    // Signalling NaNs of the variable's own type pass as their bytes.
    {4, 4, {VT_R4, 0, nullptr, 0x7F800001}, S_OK, {0x01, 0x00, 0x80, 0x7F}},
    {4, 4, {VT_R4, 0, nullptr, 0xFFA00055}, S_OK, {0x55, 0x00, 0xA0, 0xFF}},
    {5, 8, {VT_R8, 0, nullptr, 0x7FF0000000000001ull}, S_OK, {0x01, 0, 0, 0, 0, 0, 0xF0, 0x7F}},
    {5, 8, {VT_R8, 0, nullptr, 0xFFF4000000000055ull}, S_OK, {0x55, 0, 0, 0, 0, 0, 0xF4, 0xFF}},
    {33, 1, {VT_BOOL, -1}, S_OK, {0x01}},
    {33, 1, {VT_BOOL, 1}, S_OK, {0x01}},
    {33, 1, {VT_BOOL, 0}, S_OK, {0x00}},
    {33, 1, {VT_I4, 7}, S_OK, {0x01}},
    {30, 81, {VT_BSTR, 0, L"ABC"}, S_OK, {0x41, 0x42, 0x43, 0x00}},
    {30, 6, {VT_BSTR, 0, L"ABCDEFGHIJ"}, S_OK, {0x41, 0x42, 0x43, 0x44, 0x45, 0x00}},
    {30, 1, {VT_BSTR, 0, L"ABC"}, S_OK, {0x00}},
    {30, 81, {VT_BSTR, 0, nullptr}, S_OK, {0x00}},
    {30, 81, {VT_I4, 12}, S_OK, {0x31, 0x32, 0x00}},
    {30, 0xFFFFFFFF, {VT_BSTR, 0, L"AB"}, S_OK, {0x41, 0x42, 0x00}},  // a huge field takes it all
    // Refused: nothing is written and the conversion's failure comes back.
    {30, 0, {VT_BSTR, 0, L"AB"}, kNoRoom, {}},
    {2, 2, {VT_BSTR, 0, L"abc"}, DISP_E_TYPEMISMATCH, {}},
    {3, 4, {VT_NULL}, DISP_E_TYPEMISMATCH, {}},
    {2, 2, {VT_R8, 1e10}, DISP_E_OVERFLOW, {}},
    {17, 1, {VT_R8, 300.0}, DISP_E_OVERFLOW, {}},  // a real is no integer argument
    {4, 4, {VT_R8, 1e300}, DISP_E_OVERFLOW, {}},
    {33, 1, {VT_BSTR, 0, L"abc"}, DISP_E_TYPEMISMATCH, {}},
    {3, 4, {VT_ARRAY | VT_I4}, DISP_E_TYPEMISMATCH, {}},
    {30, 81, {VT_ARRAY | VT_I4}, DISP_E_TYPEMISMATCH, {}},
};

std::string ShowCase(const WriteCase& c)
{
    char b[96];
    // The bit pattern is printed next to the number because the NaN cases all carry number 0 and
    // would otherwise be hard to tell apart in a failure message.
    std::snprintf(b, sizeof b, "code %u, size %u, arg vt 0x%X %g bits %llX", c.code, c.size, c.arg.vt,
                  c.arg.number, static_cast<unsigned long long>(c.arg.bits));
    return b;
}

TEST_F(SymbolTest, WriteVarSendsEachCodesBytesAndLeavesTheArgumentAlone)
{
    for (bool byRef : {false, true}) {
        for (const WriteCase& c : kWriteCases) {
            SCOPED_TRACE(ShowCase(c) + (byRef ? ", by reference" : ", by value"));
            FakeSymbolService service;
            service.Add({"Line.w", 0x77, c.code, c.size, {}});
            Bstr name(L"Line.w");
            VARIANT arg;
            MakeArg(c.arg, &arg);
            // A plain copy of the structure, so a string pointer is copied but not the string. The
            // memcmp below shows that type and pointer stayed as they were; comparing the Show
            // texts covers the characters behind the pointer.
            const VARIANT before = arg;
            const std::string shown = Show(arg);
            // By value, passed shares its string or array with arg. Clearing arg at the end frees
            // it once; passed must not be cleared as well.
            VARIANT passed = arg;
            if (byRef) {
                // How a script engine passes a variable.
                VariantInit(&passed);
                V_VT(&passed) = VT_BYREF | VT_VARIANT;
                V_VARIANTREF(&passed) = &arg;
            }
            EXPECT_EQ(Hr(m_sync->WriteVar(name.Get(), passed)), Hr(c.hr));
            // A refused value still costs the handle and information requests, since the
            // variable's code decides what the value is converted to. The handle is open by then,
            // so the release must follow although nothing was written.
            if (c.written.empty()) {
                EXPECT_TRUE(CallsAre({HandleRequest("Line.w"), InfoRequest("Line.w"), ReleaseRequest(0x77)}));
            } else {
                EXPECT_TRUE(CallsAre(Sequence("Line.w", 0x77, ValueWrite(0x77, c.written))));
            }
            EXPECT_EQ(std::memcmp(&arg, &before, sizeof arg), 0);
            EXPECT_EQ(Show(arg), shown);  // a string argument is still whole and valid
            VariantClear(&arg);
        }
    }
}

// ---- codes outside the table, short information, no connection -------------

TEST_F(SymbolTest, CodeOutsideTheTableFailsAfterThreeRequests)
{
    // None of these is among the ten codes in the read and write tables above; 20 and 31 come
    // right after the served 19 and 30. The code is known only once the handle is open, so the
    // release is expected here too.
    for (uint32_t code : {0u, 8u, 20u, 31u}) {
        SCOPED_TRACE(code);
        FakeSymbolService service;
        service.Add({"odd", 9, code, 4, {1, 2, 3, 4}});
        Bstr name(L"odd");
        VARIANT v = Garbage();
        EXPECT_EQ(Hr(m_sync->ReadVar(name.Get(), &v)), Hr(DISP_E_BADVARTYPE));
        EXPECT_TRUE(Untouched(v));
        EXPECT_TRUE(CallsAre({HandleRequest("odd"), InfoRequest("odd"), ReleaseRequest(9)}));
        // Clearing the record lets the write be compared on its own, against the same three calls.
        Device().calls.clear();
        VARIANT x;
        V_VT(&x) = VT_I4;
        V_I4(&x) = 5;
        EXPECT_EQ(Hr(m_sync->WriteVar(name.Get(), x)), Hr(DISP_E_BADVARTYPE));
        EXPECT_TRUE(CallsAre({HandleRequest("odd"), InfoRequest("odd"), ReleaseRequest(9)}));
    }
}

// The count of bytes that the port reports is never examined, so a router
// that leaves it alone serves as well as one that sets it. A reply shorter
// than the information's 20 bytes reads as zero bytes where nothing came
// (data-type code 0, outside the table), never as what the buffer held: a
// full reply for a code-3 variable just before leaves its bytes in the heap
// block that the next information request is likely to be given.
TEST_F(SymbolTest, TheCountIsNeverExaminedAndAShortInformationReplyReadsAsCodeZero)
{
    struct Case {
        size_t infoLength;
        HRESULT hr;
    };
    // The code field ends with byte 20, so 20 is the shortest reply that still works. At 19 the
    // fake fills the three code bytes that do arrive with 0xAB, which gives a code outside the
    // table. At 16 and below nothing of the field arrives and the code is 0.
    const Case cases[] = {
        {24, S_OK}, {20, S_OK}, {19, DISP_E_BADVARTYPE}, {16, DISP_E_BADVARTYPE},
        {12, DISP_E_BADVARTYPE}, {0, DISP_E_BADVARTYPE},
    };
    for (bool leaveCounts : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.infoLength << " bytes of information"
                                            << (leaveCounts ? ", count left alone" : ", count set"));
            FakeSymbolService service;
            if (leaveCounts) service.LeaveCounts();
            // This variable is read first and must succeed, because its full information reply is
            // what could linger in the heap. Its code 3 would make a short reply look valid if the
            // object took stale bytes for its own.
            service.Add({"Line.full", 4, 3, 4, {7, 0, 0, 0}});
            FakeSymbol s{"Line.short", 3, 3, 4, {1, 0, 0, 0}};
            s.infoLength = c.infoLength;
            service.Add(s);
            Bstr full(L"Line.full");
            Bstr name(L"Line.short");
            VARIANT v = Garbage();
            ASSERT_EQ(Hr(m_sync->ReadVar(full.Get(), &v)), Hr(S_OK));
            EXPECT_EQ(Show(v), "I4 7");
            // Drops the calls made for Line.full; the expected lists below cover the accesses to
            // Line.short alone.
            Device().calls.clear();

            // Overwriting without VariantClear loses nothing here, as an I4 owns no memory.
            v = Garbage();
            EXPECT_EQ(Hr(m_sync->ReadVar(name.Get(), &v)), Hr(c.hr));
            VARIANT x;
            V_VT(&x) = VT_I4;
            V_I4(&x) = 5;
            EXPECT_EQ(Hr(m_sync->WriteVar(name.Get(), x)), Hr(c.hr));
            if (SUCCEEDED(c.hr)) {
                EXPECT_EQ(Show(v), "I4 1");
                std::vector<DeviceCall> both = Sequence("Line.short", 3, ValueRead(3, 4));
                const std::vector<DeviceCall> write = Sequence("Line.short", 3, ValueWrite(3, {5, 0, 0, 0}));
                // Read and write share one record, so the expected list is the read's four calls
                // followed by the write's four. In the failing branch it is three and three.
                both.insert(both.end(), write.begin(), write.end());
                EXPECT_TRUE(CallsAre(both));
            } else {
                EXPECT_TRUE(Untouched(v));
                const std::vector<DeviceCall> one = {HandleRequest("Line.short"), InfoRequest("Line.short"),
                                                     ReleaseRequest(3)};
                std::vector<DeviceCall> both = one;
                both.insert(both.end(), one.begin(), one.end());
                EXPECT_TRUE(CallsAre(both));
            }
        }
    }
}

TEST_F(SymbolTest, NoConnectionOrNoOutPointerMeansNoDeviceCall)
{
    // This object is created without ConnectTo, unlike m_sync. The calls on it must fail before a
    // request goes out, and the out-parameter must stay as it was.
    IDaZozozoSync2* fresh = CreateSync();
    ASSERT_NE(fresh, nullptr);
    Bstr name(L"Line.v");
    VARIANT v = Garbage();
    EXPECT_EQ(Hr(fresh->ReadVar(name.Get(), &v)), Hr(E_POINTER));
    EXPECT_TRUE(Untouched(v));
    VARIANT x;
    V_VT(&x) = VT_I4;
    V_I4(&x) = 5;
    EXPECT_EQ(Hr(fresh->WriteVar(name.Get(), x)), Hr(E_POINTER));
    EXPECT_EQ(Hr(fresh->ReadVar(name.Get(), nullptr)), Hr(E_POINTER));
    fresh->Release();
    // With a connection in place, the missing out-pointer is the one reason left to refuse.
    EXPECT_EQ(Hr(m_sync->ReadVar(name.Get(), nullptr)), Hr(E_POINTER));
    // Both objects use the same fake device, so one empty record speaks for the four calls above.
    EXPECT_TRUE(CallsAre({}));
}

// ---- failing each device call in turn --------------------------------------

TEST_F(SymbolTest, EachFailingRequestEndsTheCallAndTheHandleIsReleasedOnce)
{
    struct Variable {
        uint32_t code;
        uint32_t size;
        std::vector<uint8_t> value;
        const char* read;        // what ReadVar hands out
        // Null means that the VARIANT stays untouched. After a failed value read a number or
        // Boolean is still handed out as zero, but a string is not handed out at all.
        const char* failedRead;  // what it hands out when the value read fails
        uint32_t readLength;
    };
    const Variable variables[] = {
        {3, 4, {0x2A, 0, 0, 0}, "I4 42", "I4 0", 4},
        {33, 1, {0x01}, "BOOL -1", "BOOL 0", 1},
        {30, 8, {'h', 'i', 0}, "BSTR 'hi'", nullptr, 8},
    };
    for (const Variable& var : variables) {
        // The index runs through the order of Sequence: 0 is the handle request, 1 the information
        // request, 2 the value call and 3 the release.
        for (size_t failing = 0; failing < 4; ++failing) {
            SCOPED_TRACE(testing::Message() << "code " << var.code << ", call " << failing << " fails");
            const std::vector<DeviceCall> all = Sequence("Line.f", 0x51, ValueRead(0x51, var.readLength));
            // The handle request failing leaves no handle: nothing follows it.
            const std::vector<DeviceCall> expected =
                failing == 0 ? std::vector<DeviceCall>{all[0]}
                : failing == 1 ? std::vector<DeviceCall>{all[0], all[1], all[3]}
                               : all;
            const HRESULT hr = failing == 3 ? S_OK : kPortFailure;  // a failed release changes nothing

            FakeSymbolService service;
            service.Add({"Line.f", 0x51, var.code, var.size, var.value});
            service.FailCall(failing, kPortFailure);
            Bstr name(L"Line.f");
            VARIANT v = Garbage();
            EXPECT_EQ(Hr(m_sync->ReadVar(name.Get(), &v)), Hr(hr));
            EXPECT_TRUE(CallsAre(expected));
            if (failing == 3) {
                EXPECT_EQ(Show(v), var.read);
            } else if (failing == 2 && var.failedRead) {
                EXPECT_EQ(Show(v), var.failedRead);
            } else {
                EXPECT_TRUE(Untouched(v)) << Show(v);
            }
            // An untouched VARIANT still holds the 0xCD pattern, whose type is not valid, so it
            // must not reach VariantClear.
            if (!Untouched(v)) VariantClear(&v);

            // The new service resets the device and becomes its responder, so the failing index
            // counts from the write's first call. The first service is still alive but no longer
            // answers.
            FakeSymbolService writeService;
            writeService.Add({"Line.f", 0x51, var.code, var.size, {}});
            writeService.FailCall(failing, kPortFailure);
            VARIANT x;
            V_VT(&x) = VT_I4;
            V_I4(&x) = 1;
            EXPECT_EQ(Hr(m_sync->WriteVar(name.Get(), x)), Hr(hr));
            // The same argument, the number 1, takes the form of each code: four little-endian
            // bytes for 3, a single 01 for 33, and the text "1" with its zero byte for 30.
            std::vector<uint8_t> bytes = var.code == 3 ? std::vector<uint8_t>{1, 0, 0, 0}
                                       : var.code == 33 ? std::vector<uint8_t>{1}
                                                        : std::vector<uint8_t>{'1', 0};
            std::vector<DeviceCall> expectedWrite = expected;
            // Position 2 holds the value call only when the access got that far. With failing 1 it
            // holds the release, and with failing 0 the list ends after one call.
            if (failing >= 2) expectedWrite[2] = ValueWrite(0x51, bytes);
            EXPECT_TRUE(CallsAre(expectedWrite));
        }
    }
}

// A failing handle request whose reply still reached the handle: the
// failure ends the call, and a handle that is not 0 is given back.
TEST_F(SymbolTest, AFailingHandleRequestThatLeftAHandleIsFollowedByItsRelease)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> left;  // what the failing request put into the handle
        uint32_t released;          // 0: no release
    };
    // The handle to release is the one the reply left, not the symbol's own 0x51. The bytes 34 12
    // 00 80 read as 0x80001234. Half a handle gives 0x1234, which holds only if the object's
    // handle was zero before the request went out.
    const Case cases[] = {
        {"nothing", {}, 0},
        {"a zero handle", {0, 0, 0, 0}, 0},
        {"a handle", {0x34, 0x12, 0x00, 0x80}, 0x80001234},
        {"half a handle", {0x34, 0x12}, 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DeviceCall> expected = {HandleRequest("Line.h")};
        if (c.released) expected.push_back(ReleaseRequest(c.released));

        FakeSymbolService service;
        service.Add({"Line.h", 0x51, 3, 4, {1, 0, 0, 0}});
        // The failure replaces the first call's answer, so the symbol added above is not even
        // looked up.
        service.FailCall(0, kPortFailure, c.left);
        Bstr name(L"Line.h");
        VARIANT v = Garbage();
        EXPECT_EQ(Hr(m_sync->ReadVar(name.Get(), &v)), Hr(kPortFailure));
        EXPECT_TRUE(Untouched(v));
        EXPECT_TRUE(CallsAre(expected));

        FakeSymbolService writeService;
        writeService.Add({"Line.h", 0x51, 3, 4, {}});
        writeService.FailCall(0, kPortFailure, c.left);
        VARIANT x;
        V_VT(&x) = VT_I4;
        V_I4(&x) = 1;
        EXPECT_EQ(Hr(m_sync->WriteVar(name.Get(), x)), Hr(kPortFailure));
        EXPECT_TRUE(CallsAre(expected));
    }
}

// WriteVar looks at its value only after the handle and information
// requests: a value that cannot be copied (a by-reference one whose pointer
// is null, or a variable nested in a variable) gets those requests and the
// release, writes nothing and fails with E_INVALIDARG; a variable whose code
// is outside the table, or a name the controller does not know, fails as
// it does for any value, and the value is never looked at.
TEST_F(SymbolTest, WriteVarLooksAtItsValueOnlyAfterTheRequests)
{
    LONG number = 0x0102;
    VARIANT byRefNumber;
    V_VT(&byRefNumber) = VT_BYREF | VT_I4;
    V_I4REF(&byRefNumber) = &number;
    VARIANT nullNumber;
    V_VT(&nullNumber) = VT_BYREF | VT_I4;
    V_I4REF(&nullNumber) = nullptr;
    VARIANT variable;  // a script variable holding a by-reference number
    V_VT(&variable) = VT_BYREF | VT_VARIANT;
    // This is the deepest chain that WriteVar accepts: a variable that leads to a by-reference
    // number, and from there to the number. A VARIANT that refers to this one, as nested does
    // below, is refused.
    V_VARIANTREF(&variable) = &byRefNumber;
    VARIANT variableOfNull;
    V_VT(&variableOfNull) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&variableOfNull) = &nullNumber;
    VARIANT nullVariable;
    V_VT(&nullVariable) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&nullVariable) = nullptr;
    VARIANT nested;  // a variable of a variable
    V_VT(&nested) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&nested) = &variable;
    VARIANT nullString;
    V_VT(&nullString) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&nullString) = nullptr;

    struct Case {
        const char* what;
        const VARIANT* value;
        const char* name;  // Line.i4 (code 3), Line.odd (code 8) or Line.none (unknown)
        HRESULT hr;
        bool written;
    };
    // The table shows which check comes first. The same null reference fails with E_INVALIDARG on
    // Line.i4, with DISP_E_BADVARTYPE on Line.odd and with the unknown-name code on Line.none,
    // because name and code are settled before the value is looked at.
    const Case cases[] = {
        {"by-reference number", &byRefNumber, "Line.i4", S_OK, true},
        {"variable of a by-reference number", &variable, "Line.i4", S_OK, true},
        {"by-reference number, null", &nullNumber, "Line.i4", E_INVALIDARG, false},
        {"variable, null", &nullVariable, "Line.i4", E_INVALIDARG, false},
        {"variable of a null by-reference number", &variableOfNull, "Line.i4", E_INVALIDARG, false},
        {"by-reference string, null", &nullString, "Line.i4", E_INVALIDARG, false},
        {"variable of a variable", &nested, "Line.i4", E_INVALIDARG, false},
        {"null by-reference number, code outside the table", &nullNumber, "Line.odd", DISP_E_BADVARTYPE, false},
        {"variable of a variable, code outside the table", &nested, "Line.odd", DISP_E_BADVARTYPE, false},
        {"null by-reference number, unknown name", &nullNumber, "Line.none", kUnknownSymbolHr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSymbolService service;
        service.Add({"Line.i4", 0x33, 3, 4, {}});
        service.Add({"Line.odd", 0x34, 8, 4, {}});
        const VARIANT before = *c.value;
        const std::string name = c.name;
        const std::wstring wide(name.begin(), name.end());
        Bstr bstr(wide);
        EXPECT_EQ(Hr(m_sync->WriteVar(bstr.Get(), *c.value)), Hr(c.hr));
        // For Line.none this picks 0x34 as well, but that branch expects just the handle request
        // and does not use it.
        const uint32_t handle = name == "Line.i4" ? 0x33 : 0x34;
        if (name == "Line.none") {
            EXPECT_TRUE(CallsAre({HandleRequest(name)}));
        } else if (c.written) {
            // The number 0x0102 reaches the four-byte variable as 02 01 00 00, whether it came
            // directly or through the variable.
            EXPECT_TRUE(CallsAre(Sequence(name, handle, ValueWrite(handle, {0x02, 0x01, 0x00, 0x00}))));
        } else {
            EXPECT_TRUE(CallsAre({HandleRequest(name), InfoRequest(name), ReleaseRequest(handle)}));
        }
        // This covers the outer VARIANT alone; the check after the loop covers the number behind
        // the references.
        EXPECT_EQ(std::memcmp(c.value, &before, sizeof before), 0);
    }
    EXPECT_EQ(number, 0x0102);
}

// ---- late binding ----------------------------------------------------------

class LateBoundTest : public SymbolTest {
protected:
    DISPID Id(const wchar_t* method)
    {
        // GetIDsOfNames takes an array of non-const strings although it only reads the name, hence
        // the cast.
        LPOLESTR names[1] = {const_cast<LPOLESTR>(method)};
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(m_sync->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        return id;
    }
    // IDispatch expects positional arguments in reverse, so the vector starts with the method's
    // last one: WriteVar(name, value) is passed as {value, name}. The vector holds plain copies of
    // the VARIANT structures, and strings inside them still belong to the caller.
    HRESULT Invoke(DISPID id, std::vector<VARIANT> argsLastFirst, VARIANT* result)
    {
        DISPPARAMS params{argsLastFirst.data(), nullptr, static_cast<UINT>(argsLastFirst.size()), 0};
        EXCEPINFO info{};
        UINT argErr = 0;
        return m_sync->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, &info,
                              &argErr);
    }
};

TEST_F(LateBoundTest, ScriptReadsAndWritesEachKindThroughIDispatch)
{
    // Callers that stored these numbers depend on them staying fixed, and the Invoke calls below
    // use 4 and 11 directly.
    EXPECT_EQ(Id(L"ReadVar"), 11);
    EXPECT_EQ(Id(L"WriteVar"), 4);
    struct Case {
        const char* name;
        uint32_t code;
        uint32_t size;
        Arg value;
        std::vector<uint8_t> written;
        const char* readBack;
    };
    // Line.n shows that a value need not come back as it went in: 40000 is sent as 40 9C and read
    // back as the signed number -25536.
    const Case cases[] = {
        {"Line.n", 18, 2, {VT_I4, 40000}, {0x40, 0x9C}, "I2 -25536"},
        {"Line.f", 5, 8, {VT_R8, 1.5}, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, "R8 1.5"},
        {"Line.b", 33, 1, {VT_BOOL, -1}, {0x01}, "BOOL -1"},
        {"Line.s", 30, 81, {VT_BSTR, 0, L"Hello"}, {'H', 'e', 'l', 'l', 'o', 0}, "BSTR 'Hello'"},
    };
    for (bool byRef : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (byRef ? " as a variable" : " as a literal"));
            FakeSymbolService service;
            service.Add({c.name, 0x61, c.code, c.size, {}});
            const std::wstring wide(c.name, c.name + std::strlen(c.name));

            VARIANT value;
            MakeArg(c.value, &value);
            VARIANT args[2];
            VariantInit(&args[0]);
            if (byRef) {
                V_VT(&args[0]) = VT_BYREF | VT_VARIANT;
                V_VARIANTREF(&args[0]) = &value;
            } else {
                // A plain copy that shares its string with value. Just value is cleared at the
                // end; clearing args[0] too would free the string twice.
                args[0] = value;
            }
            V_VT(&args[1]) = VT_BSTR;
            V_BSTR(&args[1]) = SysAllocString(wide.c_str());
            VARIANT ignored;
            VariantInit(&ignored);
            EXPECT_EQ(Hr(Invoke(4, {args[0], args[1]}, &ignored)), Hr(S_OK));
            EXPECT_TRUE(CallsAre(Sequence(c.name, 0x61, ValueWrite(0x61, c.written))));
            VariantClear(&ignored);

            // The service stays and so do the bytes just written, which the read below must
            // return; only the record starts afresh.
            Device().calls.clear();
            VARIANT result;
            VariantInit(&result);
            // The out-parameter of ReadVar comes back through result, so a script passes the name
            // alone.
            EXPECT_EQ(Hr(Invoke(11, {args[1]}, &result)), Hr(S_OK));
            EXPECT_EQ(Show(result), c.readBack);
            // A string is asked for with its full declared size, 81 bytes, though the write stored
            // just 6; the short reply must still give 'Hello'. For the other codes the read is as
            // long as the write was.
            const uint32_t length = c.code == 30 ? c.size : static_cast<uint32_t>(c.written.size());
            EXPECT_TRUE(CallsAre(Sequence(c.name, 0x61, ValueRead(0x61, length))));
            VariantClear(&result);
            VariantClear(&args[1]);
            VariantClear(&value);
        }
    }
}

}  // namespace
