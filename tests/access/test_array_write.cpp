// The six array writes against the recording fake router: the element
// conversions, refused elements and arguments, the array forms accepted,
// and that the caller's array keeps its values and its lock count.
#include <cmath>
#include <limits>
#include <string>

#include "tests/access/access_fixture.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;

using WriteArrayFn = HRESULT (STDMETHODCALLTYPE IDaZozozoSync::*)(LONG, LONG, VARIANT*);

struct WriteMethod {
    const char* name;
    WriteArrayFn fn;
};

const WriteMethod kBool{"WriteArrayOfBool", &IDaZozozoSync::WriteArrayOfBool};
const WriteMethod kInt8{"WriteArrayOfInt8", &IDaZozozoSync::WriteArrayOfInt8};
const WriteMethod kInt16{"WriteArrayOfInt16", &IDaZozozoSync::WriteArrayOfInt16};
const WriteMethod kInt32{"WriteArrayOfInt32", &IDaZozozoSync::WriteArrayOfInt32};
const WriteMethod kReal32{"WriteArrayOfReal32", &IDaZozozoSync::WriteArrayOfReal32};
const WriteMethod kReal64{"WriteArrayOfReal64", &IDaZozozoSync::WriteArrayOfReal64};
const WriteMethod kAllMethods[] = {kBool, kInt8, kInt16, kInt32, kReal32, kReal64};
const WriteMethod kNumericMethods[] = {kInt8, kInt16, kInt32, kReal32, kReal64};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Calls the method on `value` and checks that the caller's array kept its
// element values and its lock count.
class ArrayWriteTest : public ConnectedTest {
protected:
    HRESULT Write(const WriteMethod& m, TestArray& array, VARIANT value, LONG group = kSampleVarArea, LONG offset = 0x10)
    {
        const std::vector<uint8_t> before = array.Snapshot();
        const ULONG locks = array.Get()->cLocks;
        const HRESULT hr = (m_sync->*m.fn)(group, offset, &value);
        EXPECT_EQ(array.Snapshot(), before) << "the caller's elements changed";
        EXPECT_EQ(array.Get()->cLocks, locks) << "the lock count changed";
        return hr;
    }
};

struct ConversionCase {
    const WriteMethod* method;
    std::vector<VARIANT> elements;
    std::vector<uint8_t> bytes;
};

const ConversionCase kConversions[] = {
    // Booleans: all 16 bits count.
    {&kBool, {VBool(-1), VBool(0), VBool(1), VBool(0x0100)}, {0x01, 0x00, 0x01, 0x01}},
    // Int8: low 8 bits, reals truncated toward zero first.
    {&kInt8, {VUi1(0xAB), VI2(300), VI2(-1), VI4(0x12345678), VR4(2.9f), VR8(-2.9)},
     {0xAB, 0x2C, 0xFF, 0x78, 0x02, 0xFE}},
    // Int16: the mixed row, then zero extension and the low 16 bits.
    {&kInt16, {VI2(1), VI4(0x00011170), VR8(2.9), VR8(-2.9)}, {0x01, 0x00, 0x70, 0x11, 0x02, 0x00, 0xFE, 0xFF}},
    {&kInt16, {VUi1(255), VI4(-65536), VR4(-32769.5f)}, {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x7F}},
    // Int32: sign and zero extension, truncation at both ends of the range.
    {&kInt32, {VI2(-2), VUi1(255), VI4(INT32_MIN), VR4(-2.9f), VR8(2147483647.9), VR8(-2147483648.9)},
     {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFE, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80}},
    // Real32: I4 and doubles rounded to nearest, ties to even; a single's
    // four bytes pass as they are, a signalling NaN included.
    {&kReal32, {VI4(16777217), VI4(16777219), VR8(1.0), VUi1(255), VI2(-2)},
     {0x00, 0x00, 0x80, 0x4B, 0x02, 0x00, 0x80, 0x4B, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x7F, 0x43,
      0x00, 0x00, 0x00, 0xC0}},
    {&kReal32, {VR8(1.0 + std::ldexp(1.0, -24)), VR8(1.0 + 3 * std::ldexp(1.0, -24)), VR4Bits(0x7F800001)},
     {0x00, 0x00, 0x80, 0x3F, 0x02, 0x00, 0x80, 0x3F, 0x01, 0x00, 0x80, 0x7F}},
    // Real64: everything exact; a double's eight bytes pass as they are.
    {&kReal64, {VR4(0.5f), VI4(-2), VUi1(255)},
     {0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 0, 0, 0, 0, 0, 0, 0x00, 0xC0, 0, 0, 0, 0, 0, 0xE0, 0x6F, 0x40}},
    {&kReal64, {VR8Bits(0x7FF0000000000001ull), VI2(1)},
     {0x01, 0, 0, 0, 0, 0, 0xF0, 0x7F, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    // A real whose truncation does not fit 32 bits or an infinity gives
    // the integer indefinite 0x80000000, then its low bits.
    {&kInt32, {VR8(1e10), VR8(2147483648.0), VR8(-2147483649.0), VR4(float(kInf)), VR8(-kInf)},
     {0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80}},
    {&kInt16, {VR8(1e10), VR8(-65537.0)}, {0x00, 0x00, 0xFF, 0xFF}},
    {&kInt8, {VR4(float(kInf)), VR8(-1e300)}, {0x00, 0x00}},
    // A real's NaN is its bits.
    {&kReal64, {VR8(kNaN)}, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}},
    {&kReal32, {VR8(kNaN)}, {0x00, 0x00, 0xC0, 0x7F}},
};

// A NaN has no integer value: an integer array that holds one, as a double
// or a single, anywhere in the run, is refused with the overflow and
// nothing is sent.
TEST_F(ArrayWriteTest, ANaNForAnIntegerElementIsRefusedAndNothingIsSent)
{
    const float kNaNSingle = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<VARIANT>> runs = {
        {VR8(kNaN), VI2(7)},
        {VI2(7), VR4(kNaNSingle)},
        {VR8(1.0), VR8(-kNaN), VR8(2.0)},
        {VR8Bits(0x7FF0000000000001ull)},  // a signalling NaN
    };
    for (const WriteMethod* m : {&kInt8, &kInt16, &kInt32}) {
        for (const std::vector<VARIANT>& run : runs) {
            SCOPED_TRACE(std::string(m->name) + " with " + std::to_string(run.size()) + " elements");
            Device().calls.clear();
            TestArray array(run);
            EXPECT_EQ(Write(*m, array, array.AsArray()), DISP_E_OVERFLOW);
            EXPECT_TRUE(CallsAre({}));
        }
    }
}

TEST_F(ArrayWriteTest, ElementsAreConvertedByTheirTypeIntoOneRequest)
{
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(std::string(c.method->name) + " with " + std::to_string(c.elements.size()) + " elements");
        Device().calls.clear();
        TestArray array(c.elements);
        EXPECT_EQ(Write(*c.method, array, array.AsArray(), kSampleVarArea, -1), S_OK);
        EXPECT_TRUE(CallsAre({WriteCall(kSampleVarArea, 0xFFFFFFFF, c.bytes)}));
    }
}

TEST_F(ArrayWriteTest, TheArrayByReferenceIsWrittenLikeTheArray)
{
    TestArray array({VI2(1), VI2(-2)});
    EXPECT_EQ(Write(kInt16, array, array.AsArrayRef()), S_OK);
    EXPECT_TRUE(CallsAre({WriteCall(kSampleVarArea, 0x10, {0x01, 0x00, 0xFE, 0xFF})}));
}

TEST_F(ArrayWriteTest, TheLowerBoundPlaysNoPart)
{
    TestArray array({VI2(1), VI2(2), VI2(3)}, 1);
    EXPECT_EQ(Write(kInt16, array, array.AsArray()), S_OK);
    EXPECT_TRUE(CallsAre({WriteCall(kSampleVarArea, 0x10, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00})}));
}

TEST_F(ArrayWriteTest, AnEmptyArrayWritesLengthZeroAndReturnsThePortResult)
{
    for (const WriteMethod& m : kAllMethods) {
        SCOPED_TRACE(m.name);
        Device().calls.clear();
        Device().replies.push_back(Answer(kPortSuccess));
        TestArray array({});
        EXPECT_EQ(Write(m, array, array.AsArray()), kPortSuccess);
        ASSERT_EQ(Device().calls.size(), 1u);
        EXPECT_EQ(Device().calls[0].length, 0u);
        EXPECT_FALSE(Device().calls[0].dataNull);
    }
}

TEST_F(ArrayWriteTest, ThePortFailureComesBackAndTheArrayIsUnlocked)
{
    for (const WriteMethod& m : kAllMethods) {
        SCOPED_TRACE(m.name);
        Device().replies.push_back(Answer(kPortFailure));
        TestArray array({m.fn == kBool.fn ? VBool(-1) : VI2(1)});
        EXPECT_EQ(Write(m, array, array.AsArray()), kPortFailure);
    }
    EXPECT_EQ(Device().calls.size(), 6u);
}

// Elements that each method refuses; put last, after accepted ones, they
// must stop the call before anything is sent.
std::vector<VARIANT> RefusedFor(const WriteMethod& m)
{
    static SHORT shared = 5;
    VARIANT byRef = V(VT_BYREF | VT_I2);
    V_I2REF(&byRef) = &shared;
    VARIANT i1 = V(VT_I1);
    VARIANT ui2 = V(VT_UI2);
    VARIANT ui4 = V(VT_UI4);
    VARIANT intv = V(VT_INT);
    VARIANT boolRef = V(VT_BYREF | VT_BOOL);
    static VARIANT_BOOL sharedBool = VARIANT_TRUE;
    V_BOOLREF(&boolRef) = &sharedBool;
    std::vector<VARIANT> refused = {V(VT_EMPTY), V(VT_NULL), i1, ui2, ui4, intv, V(VT_DISPATCH)};
    if (m.fn == kBool.fn) {
        for (VARIANT v : {VI2(1), VUi1(1), VI4(1), VR4(1.0f), VR8(1.0), boolRef}) refused.push_back(v);
    } else {
        for (VARIANT v : {VBool(-1), byRef}) refused.push_back(v);
    }
    return refused;
}

TEST_F(ArrayWriteTest, ARefusedElementGivesEInvalidArgAndSendsNothing)
{
    BSTR text = SysAllocString(L"12");
    for (const WriteMethod& m : kAllMethods) {
        std::vector<VARIANT> refused = RefusedFor(m);
        VARIANT bstr = V(VT_BSTR);
        V_BSTR(&bstr) = text;
        refused.push_back(bstr);
        const VARIANT good = m.fn == kBool.fn ? VBool(-1) : VI2(1);
        for (const VARIANT& bad : refused) {
            SCOPED_TRACE(std::string(m.name) + " refusing vt " + std::to_string(V_VT(&bad)));
            TestArray last({good, good, bad});
            EXPECT_EQ(Write(m, last, last.AsArray()), E_INVALIDARG);
            TestArray first({bad, good});
            EXPECT_EQ(Write(m, first, first.AsArrayRef()), E_INVALIDARG);
        }
    }
    SysFreeString(text);
    EXPECT_TRUE(CallsAre({}));
}

TEST_F(ArrayWriteTest, ArgumentsThatAreNotAnArrayOfVariantsAreRefusedUnlocked)
{
    // A lock count at its ceiling makes SafeArrayLock fail with E_UNEXPECTED,
    // so an argument refused with E_INVALIDARG was refused before locking.
    auto atCeiling = [](SAFEARRAY* psa) { psa->cLocks = 0xFFFF; };
    auto restore = [](SAFEARRAY* psa) { psa->cLocks = 0; };

    SAFEARRAY* typed = SafeArrayCreateVector(VT_I2, 0, 2);
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    SAFEARRAY* twoDims = SafeArrayCreate(VT_VARIANT, 2, bounds);
    ASSERT_TRUE(typed && twoDims);
    atCeiling(typed);
    atCeiling(twoDims);

    VARIANT typedArray = V(VT_ARRAY | VT_I2);
    V_ARRAY(&typedArray) = typed;
    VARIANT elementsNotVariants = V(VT_ARRAY | VT_VARIANT);  // mislabelled: 2-byte elements
    V_ARRAY(&elementsNotVariants) = typed;
    VARIANT twoDimensional = V(VT_ARRAY | VT_VARIANT);
    V_ARRAY(&twoDimensional) = twoDims;
    VARIANT inner = VI2(1);
    VARIANT byRefVariant = V(VT_BYREF | VT_VARIANT);
    V_VARIANTREF(&byRefVariant) = &inner;
    VARIANT nullArray = V(VT_ARRAY | VT_VARIANT);
    VARIANT nullRef = V(VT_BYREF | VT_ARRAY | VT_VARIANT);
    SAFEARRAY* nothing = nullptr;
    VARIANT refToNull = V(VT_BYREF | VT_ARRAY | VT_VARIANT);
    V_ARRAYREF(&refToNull) = &nothing;

    struct {
        const char* name;
        VARIANT value;
    } const cases[] = {
        {"VT_EMPTY", V(VT_EMPTY)},
        {"VT_I2", VI2(1)},
        {"VT_ARRAY|VT_I2", typedArray},
        {"VT_ARRAY|VT_VARIANT over 2-byte elements", elementsNotVariants},
        {"two dimensions", twoDimensional},
        {"VT_BYREF|VT_VARIANT", byRefVariant},
        {"null parray", nullArray},
        {"null pparray", nullRef},
        {"pparray to null", refToNull},
    };
    for (const auto& c : cases) {
        for (const WriteMethod& m : kAllMethods) {
            SCOPED_TRACE(std::string(m.name) + " with " + c.name);
            VARIANT value = c.value;
            EXPECT_EQ((m_sync->*m.fn)(1, 2, &value), E_INVALIDARG);
        }
    }
    EXPECT_EQ(typed->cLocks, 0xFFFFu);
    EXPECT_EQ(twoDims->cLocks, 0xFFFFu);
    for (const WriteMethod& m : kAllMethods) EXPECT_EQ((m_sync->*m.fn)(1, 2, nullptr), E_POINTER);
    EXPECT_TRUE(CallsAre({}));
    restore(typed);
    restore(twoDims);
    SafeArrayDestroy(typed);
    SafeArrayDestroy(twoDims);
}

TEST_F(ArrayWriteTest, AnArrayThatCannotBeLockedGivesTheLockResult)
{
    TestArray array({VI2(1)});
    array.Get()->cLocks = 0xFFFF;
    VARIANT value = array.AsArray();
    EXPECT_EQ(m_sync->WriteArrayOfInt16(1, 2, &value), E_UNEXPECTED);
    EXPECT_EQ(array.Get()->cLocks, 0xFFFFu);
    array.Get()->cLocks = 0;
    EXPECT_TRUE(CallsAre({}));
}

TEST_F(ArrayWriteTest, AnArrayDescriptorWithoutDataOrTooLargeIsRefused)
{
    // Hand-made descriptors, as a careless caller might pass them: elements
    // claimed but no data, or more VARIANTs than 32 bits can size.
    for (ULONG count : {5ul, 0x20000000ul}) {
        SCOPED_TRACE(count);
        SAFEARRAY* psa = nullptr;
        ASSERT_EQ(SafeArrayAllocDescriptor(1, &psa), S_OK);
        psa->cbElements = sizeof(VARIANT);
        psa->fFeatures = FADF_VARIANT;
        psa->rgsabound[0].cElements = count;
        psa->pvData = nullptr;
        VARIANT value = V(VT_ARRAY | VT_VARIANT);
        V_ARRAY(&value) = psa;
        EXPECT_EQ(m_sync->WriteArrayOfReal64(1, 2, &value), E_INVALIDARG);
        EXPECT_EQ(psa->cLocks, 0u);
        SafeArrayDestroyDescriptor(psa);
    }
    EXPECT_TRUE(CallsAre({}));
}

TEST_F(AccessTest, ArrayWritesBeforeConnectToTestTheArgumentFirst)
{
    for (const WriteMethod& m : kAllMethods) {
        SCOPED_TRACE(m.name);
        TestArray good({m.fn == kBool.fn ? VBool(-1) : VI2(1)});
        TestArray bad({m.fn == kBool.fn ? VI2(1) : VBool(-1)});
        VARIANT goodValue = good.AsArray();
        VARIANT badValue = bad.AsArray();
        EXPECT_EQ((m_sync->*m.fn)(1, 2, &goodValue), E_POINTER);
        EXPECT_EQ((m_sync->*m.fn)(1, 2, &badValue), E_INVALIDARG);
        EXPECT_EQ(good.Get()->cLocks, 0u);
        EXPECT_EQ(bad.Get()->cLocks, 0u);
    }
    EXPECT_TRUE(CallsAre({}));
}

TEST_F(ArrayWriteTest, LateBoundWritesTakeTheArraysScriptsPass)
{
    TestArray array({VI2(1), VR8(2.9), VUi1(3)});
    const std::vector<uint8_t> bytes = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00};
    // A script variable: a reference to the script's VARIANT that holds the array.
    VARIANT scriptVariable = array.AsArray();
    VARIANT byRef = V(VT_BYREF | VT_VARIANT);
    V_VARIANTREF(&byRef) = &scriptVariable;
    // A fixed-size script array: the array by reference.
    VARIANT fixed = array.AsArrayRef();
    struct {
        const char* name;
        VARIANT arg;
    } const cases[] = {{"variable", byRef}, {"array", array.AsArray()}, {"fixed-size array", fixed}};
    std::vector<DeviceCall> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> before = array.Snapshot();
        EXPECT_EQ(InvokeMethod(m_sync, 26, {VR8(8192.0), VI4(7), c.arg}, nullptr), S_OK);
        EXPECT_EQ(array.Snapshot(), before);
        EXPECT_EQ(array.Get()->cLocks, 0u);
        expected.push_back(WriteCall(kSampleVarArea, 7, bytes));
    }
    EXPECT_TRUE(CallsAre(expected));
    EXPECT_EQ(V_VT(&scriptVariable), VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(V_ARRAY(&scriptVariable), array.Get());
}

}  // namespace
