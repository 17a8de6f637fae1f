// The six array reads against the recording fake router: request lengths,
// the elements built from the device bytes, the array's shape, and what is
// left in *pValue (and in memory) when a call fails.
#include <string>

#include "tests/access/access_fixture.h"
#include "tests/support/task_spy.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;

using ReadArrayFn = HRESULT (STDMETHODCALLTYPE IDaZozozoSync::*)(LONG, LONG, LONG, VARIANT*);

// One row per array read, so that each test can run the same checks over them. The width is the
// bytes of one element on the device, not in the VARIANT: a boolean takes 1 byte there but 2 as
// VT_BOOL.
struct ReadMethod {
    const char* name;
    ReadArrayFn fn;
    uint32_t width;
    VARTYPE vt;
};

// kCases refers to these rows by position, so a row inserted or moved here means renumbering the
// cases.
const ReadMethod kReadMethods[] = {
    {"ReadArrayOfBool", &IDaZozozoSync::ReadArrayOfBool, 1, VT_BOOL},
    {"ReadArrayOfInt8", &IDaZozozoSync::ReadArrayOfInt8, 1, VT_UI1},
    {"ReadArrayOfInt16", &IDaZozozoSync::ReadArrayOfInt16, 2, VT_I2},
    {"ReadArrayOfInt32", &IDaZozozoSync::ReadArrayOfInt32, 4, VT_I4},
    {"ReadArrayOfReal32", &IDaZozozoSync::ReadArrayOfReal32, 4, VT_R4},
    {"ReadArrayOfReal64", &IDaZozozoSync::ReadArrayOfReal64, 8, VT_R8},
};

// Checks that *v is VT_ARRAY|VT_VARIANT of one dimension, lower bound 0,
// holding exactly `expected`.
::testing::AssertionResult HoldsArray(const VARIANT& v, const std::vector<VARIANT>& expected)
{
    if (V_VT(&v) != (VT_ARRAY | VT_VARIANT)) return ::testing::AssertionFailure() << "vt " << V_VT(&v);
    SAFEARRAY* psa = V_ARRAY(&v);
    if (!psa) return ::testing::AssertionFailure() << "null array";
    VARTYPE vt = VT_EMPTY;
    // Neither bound starts at a value that the check below accepts, so a bound that was never
    // stored cannot pass for a right one.
    LONG lower = -5, upper = -5;
    if (SafeArrayGetDim(psa) != 1 || FAILED(SafeArrayGetVartype(psa, &vt)) || vt != VT_VARIANT ||
        FAILED(SafeArrayGetLBound(psa, 1, &lower)) || FAILED(SafeArrayGetUBound(psa, 1, &upper)))
        return ::testing::AssertionFailure() << "not a one-dimensional array of VARIANTs";
    // An empty array has upper bound -1, which is what 0 expected elements give here.
    if (lower != 0 || upper != static_cast<LONG>(expected.size()) - 1)
        return ::testing::AssertionFailure() << "bounds " << lower << ".." << upper;
    // The VARIANT of the client's bitness: 16 bytes, or 24 in a 64-bit process.
    const ULONG variantBytes = sizeof(void*) == 8 ? 24 : 16;
    if (psa->cbElements != variantBytes)
        return ::testing::AssertionFailure() << "elements of " << psa->cbElements << " bytes";
    // Elements are compared by type and by bits, so a NaN matches only the same NaN.
    const VARIANT* data = static_cast<const VARIANT*>(psa->pvData);
    for (size_t i = 0; i < expected.size(); ++i) {
        ::testing::AssertionResult same = SameValue(expected[i], data[i]);
        if (!same) return same << " at element " << i;
    }
    return ::testing::AssertionSuccess();
}

struct ReadArrayCase {
    size_t method;  // index into kReadMethods
    LONG count;
    std::vector<uint8_t> device;
    std::vector<VARIANT> expected;
};

// The bytes are little-endian and chosen at the edges of each conversion: FE FF is 0xFFFE, which
// is -2 as VT_I2; 0x80 is 128 as VT_UI1, not negative; a nonzero boolean byte such as 0x01 or 0x80
// becomes -1. The pattern 0x7F800001 is a signalling NaN, which turns into a different one if it
// is handled as a real on the way.
const ReadArrayCase kCases[] = {
    {0, 4, {0x00, 0x01, 0x80, 0xFF}, {VBool(0), VBool(-1), VBool(-1), VBool(-1)}},
    {1, 1, {0xFF}, {VUi1(255)}},
    {1, 3, {0x00, 0x7F, 0x80}, {VUi1(0), VUi1(127), VUi1(128)}},
    {2, 2, {0xFE, 0xFF, 0x01, 0x00}, {VI2(-2), VI2(1)}},
    {3, 2, {0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF}, {VI4(0x12345678), VI4(-2)}},
    {4, 2, {0x00, 0x00, 0x80, 0x3F, 0x01, 0x00, 0x80, 0x7F}, {VR4(1.0f), VR4Bits(0x7F800001)}},
    {5, 3, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {VR8(1.0), VR8(0.0), VR8(0.0)}},
};

TEST_F(ConnectedTest, ArrayReadsAskForCountTimesWidthAndBuildTypedElements)
{
    for (const ReadArrayCase& c : kCases) {
        const ReadMethod& m = kReadMethods[c.method];
        SCOPED_TRACE(m.name);
        // Calls add up in the shared router, so they are emptied for each case to let CallsAre see
        // just one request.
        Device().calls.clear();
        Device().replies.push_back(Answer(S_OK, c.device));
        VARIANT v;
        VariantInit(&v);
        // Offset -1 checks that the signed argument reaches the port with its bits unchanged, as
        // 0xFFFFFFFF.
        EXPECT_EQ((m_sync->*m.fn)(kSampleVarArea, -1, c.count, &v), S_OK);
        EXPECT_TRUE(HoldsArray(v, c.expected));
        // The request is in bytes: three Real64 elements ask for 3 * 8 = 24.
        EXPECT_TRUE(CallsAre({ReadCall(kSampleVarArea, 0xFFFFFFFF, static_cast<uint32_t>(c.count) * m.width)}));
        VariantClear(&v);
    }
}

// A count of 0 is not short-circuited: the request still goes out with length 0, and the caller
// gets a real array without elements rather than an empty VARIANT.
TEST_F(ConnectedTest, ArrayReadOfCountZeroReadsLengthZeroAndGivesAnEmptyArray)
{
    for (const ReadMethod& m : kReadMethods) {
        SCOPED_TRACE(m.name);
        Device().calls.clear();
        VARIANT v;
        VariantInit(&v);
        EXPECT_EQ((m_sync->*m.fn)(7, 8, 0, &v), S_OK);
        EXPECT_TRUE(HoldsArray(v, {}));
        EXPECT_TRUE(CallsAre({ReadCall(7, 8, 0)}));
        VariantClear(&v);
    }
}

// The value 42 put into the VARIANT beforehand shows that a failed read does not touch it, and the
// unchanged allocation count shows that the array is made only after the port has answered with
// success.
TEST_F(ConnectedTest, ArrayReadPortFailureLeavesTheVariantAndNoArray)
{
    ScopedTaskSpy spy;
    ASSERT_EQ(spy.Status(), S_OK);
    for (const ReadMethod& m : kReadMethods) {
        SCOPED_TRACE(m.name);
        Device().replies.push_back(Answer(kPortFailure));
        VARIANT v = VI4(42);
        const long before = spy.Allocations();
        EXPECT_EQ((m_sync->*m.fn)(1, 2, 3, &v), kPortFailure);
        EXPECT_EQ(spy.Allocations(), before) << "an array was created for a failed read";
        EXPECT_TRUE(SameValue(VI4(42), v));
    }
    // One request per row; the calls are not cleared inside the loop, so they add up to six.
    EXPECT_EQ(Device().calls.size(), 6u);
    EXPECT_EQ(spy.Outstanding(), 0);
}

// A success code other than S_OK must reach the caller as it is, together with a complete array,
// so the code under test may not treat it as a failure or replace it with S_OK.
TEST_F(ConnectedTest, ArrayReadSuccessCodeComesBackWithTheArrayAndLeavesNothingBehind)
{
    ScopedTaskSpy spy;
    ASSERT_EQ(spy.Status(), S_OK);
    for (const ReadMethod& m : kReadMethods) {
        SCOPED_TRACE(m.name);
        // Two elements' worth of zero bytes, matching the count of 2 in the call, so the expected
        // elements are zeros of the row's type.
        Device().replies.push_back(Answer(kPortSuccess, std::vector<uint8_t>(2 * m.width, 0)));
        VARIANT v;
        VariantInit(&v);
        const long before = spy.Allocations();
        EXPECT_EQ((m_sync->*m.fn)(1, 2, 2, &v), kPortSuccess);
        EXPECT_GT(spy.Allocations(), before) << "the array is made by the task allocator";
        VARIANT zero = V(m.vt);
        EXPECT_TRUE(HoldsArray(v, {zero, zero}));
        // Destroying the array here is what lets the outstanding count after the loop come back to
        // 0.
        VariantClear(&v);
    }
    EXPECT_EQ(spy.Outstanding(), 0);
}

TEST_F(ConnectedTest, ArrayReadOfAShortReplyGivesZeroForTheBytesNotFilled)
{
    // Three of the six requested bytes: 05 00 gives 5, the lone 07 is completed by a zero byte to
    // 0x0007, and the third element is zero throughout. This holds only if the receiving buffer is
    // zeroed before the read.
    Device().replies.push_back(Answer(S_OK, {0x05, 0x00, 0x07}));
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(m_sync->ReadArrayOfInt16(1, 2, 3, &v), S_OK);
    EXPECT_TRUE(HoldsArray(v, {VI2(5), VI2(7), VI2(0)}));
    VariantClear(&v);
}

// This uses the fixture that does not connect, so the object exists without a port.
TEST_F(AccessTest, ArrayReadsBeforeConnectToFailWithEPointerAndLeaveTheVariant)
{
    for (const ReadMethod& m : kReadMethods) {
        // Count 0 is included because it must fail too, although there would be nothing to read.
        for (LONG count : {0, 3}) {
            SCOPED_TRACE(std::string(m.name) + " count " + std::to_string(count));
            VARIANT v = VI4(42);
            EXPECT_EQ((m_sync->*m.fn)(1, 2, count, &v), E_POINTER);
            EXPECT_TRUE(SameValue(VI4(42), v));
        }
    }
    EXPECT_TRUE(CallsAre({}));
}

// The null pointer has to be noticed before the port is used, as the empty call list confirms.
TEST_F(ConnectedTest, ArrayReadsWithANullOutPointerFailWithEPointer)
{
    for (const ReadMethod& m : kReadMethods) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ((m_sync->*m.fn)(1, 2, 3, nullptr), E_POINTER);
    }
    EXPECT_TRUE(CallsAre({}));
}

TEST_F(ConnectedTest, ArrayReadCountsThatCannotBeServedMakeNoRequest)
{
    // Negative counts, and counts whose VARIANTs (16 bytes each in a 32-bit
    // process, 24 in a 64-bit one) or bytes exceed 32 bits: refused as
    // arguments. The first count over is 0x10000000 and 0x0AAAAAAB.
    const LONG firstCountOver = static_cast<LONG>(UINT32_MAX / sizeof(VARIANT) + 1);
    for (const ReadMethod& m : kReadMethods) {
        // On a 32-bit target firstCountOver is 0x10000000 again; in a 64-bit process it is the
        // smaller 0x0AAAAAAB, the exact edge of the limit there.
        for (LONG count : std::initializer_list<LONG>{-1, INT32_MIN, 0x10000000, firstCountOver, INT32_MAX}) {
            SCOPED_TRACE(std::string(m.name) + " count " + std::to_string(count));
            VARIANT v = VI4(42);
            EXPECT_EQ((m_sync->*m.fn)(1, 2, count, &v), E_INVALIDARG);
            EXPECT_TRUE(SameValue(VI4(42), v));
        }
    }
    // 2 GiB - 8 bytes fit the 32 bits, but no 32-bit process can have the
    // block: out of memory, still without a request. (A 64-bit process may
    // well have it; there the same count's VARIANTs are refused above.)
    if (sizeof(void*) == 4) {
        VARIANT v = VI4(42);
        // 0x0FFFFFFF elements need 0x7FFFFFF8 device bytes and 0xFFFFFFF0 bytes of 16-byte
        // VARIANTs. Both fit 32 bits, so the argument check lets the count through and the
        // allocation is what fails.
        EXPECT_EQ(m_sync->ReadArrayOfReal64(1, 2, 0x0FFFFFFF, &v), E_OUTOFMEMORY);
        EXPECT_TRUE(SameValue(VI4(42), v));
    } else {
        VARIANT v = VI4(42);
        // With 24-byte VARIANTs the same count needs 0x17FFFFFE8 bytes, which is over 32 bits, so
        // it is refused as an argument.
        EXPECT_EQ(m_sync->ReadArrayOfReal64(1, 2, 0x0FFFFFFF, &v), E_INVALIDARG);
        EXPECT_TRUE(SameValue(VI4(42), v));
    }
    EXPECT_TRUE(CallsAre({}));
}

// Only the three inputs are passed; the out parameter of the method comes back through Invoke's
// result, which the caller then owns and has to clear.
TEST_F(ConnectedTest, LateBoundArrayReadHandsTheArrayOutAsTheResult)
{
    Device().replies.push_back(Answer(S_OK, {0xFE, 0xFF, 0x01, 0x00}));
    VARIANT result;
    VariantInit(&result);
    // A script passes its numbers as doubles or shorts; the dispatch layer makes them longs.
    EXPECT_EQ(InvokeMethod(m_sync, 20, {VR8(8192.0), VI2(4), VI2(2)}, &result), S_OK);
    EXPECT_TRUE(HoldsArray(result, {VI2(-2), VI2(1)}));
    // The arguments arrive as offset 4 and count 2, and two 2-byte elements make the length 4.
    EXPECT_TRUE(CallsAre({ReadCall(kSampleVarArea, 4, 4)}));
    VariantClear(&result);
}

}  // namespace
