// DaZozozoList against a controller played on the recording fake router.
// Most cases run twice, with the port's batch interface and without it
// (one request per item): the results must not differ, only the number of
// exchanges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DaZozozoList.h"
#include "tests/support/expect.h"
#include "common/little_endian.h"
#include "common/symbol_browse.h"
#include "common/symbol_protocol.h"
#include "tests/list/fake_controller.h"
#include "tests/support/fake_router.h"
#include "examples/sample_values.h"
#include "common/status.h"
#include "tests/support/task_spy.h"
#include "tests/support/variant_text.h"

namespace {

using namespace dzt;

HMODULE ListModule()
{
    static HMODULE h = LoadLibraryW(L"DaZozozoList.dll");
    return h;
}

HRESULT CreateList(IUnknown* pOuter, REFIID riid, void** ppv)
{
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(ListModule(), "DllGetClassObject")));
    if (!get) return E_FAIL;
    IClassFactory* factory = nullptr;
    HRESULT hr = get(CLSID_DaZozozoList, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pOuter, riid, ppv);
    factory->Release();
    return hr;
}

HRESULT CanUnloadList()
{
    using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
    auto f = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(ListModule(), "DllCanUnloadNow")));
    return f ? f() : E_FAIL;
}

// The thread's error object: its description and source, and whether it
// names IDaZozozoList; taken, so that the next call starts without one.
struct ErrorObject {
    bool present = false;
    std::wstring description, source;
    bool listGuid = false;
};

ErrorObject TakeErrorInfo()
{
    ErrorObject out;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return out;
    out.present = true;
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text) out.description = text;
    SysFreeString(text);
    text = nullptr;
    if (SUCCEEDED(info->GetSource(&text)) && text) out.source = text;
    SysFreeString(text);
    GUID guid{};
    out.listGuid = SUCCEEDED(info->GetGUID(&guid)) && IsEqualGUID(guid, IID_IDaZozozoList);
    info->Release();
    return out;
}

std::wstring Wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }
std::string Narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// An owned VARIANT for a test.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

VARIANT I4(LONG n) { VARIANT v; VariantInit(&v); V_VT(&v) = VT_I4; V_I4(&v) = n; return v; }
VARIANT R8(double d) { VARIANT v; VariantInit(&v); V_VT(&v) = VT_R8; V_R8(&v) = d; return v; }
VARIANT Boolean(bool b) { VARIANT v; VariantInit(&v); V_VT(&v) = VT_BOOL; V_BOOL(&v) = b ? VARIANT_TRUE : VARIANT_FALSE; return v; }
VARIANT Text(const wchar_t* s) { VARIANT v; VariantInit(&v); V_VT(&v) = VT_BSTR; V_BSTR(&v) = SysAllocString(s); return v; }

// A VT_ARRAY|VT_VARIANT of `elements`, which it takes over.
VARIANT ArrayOf(std::vector<VARIANT> elements)
{
    SAFEARRAYBOUND bound{static_cast<ULONG>(elements.size()), 0};
    SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 1, &bound);
    VARIANT* data = nullptr;
    SafeArrayAccessData(psa, reinterpret_cast<void**>(&data));
    for (size_t i = 0; i < elements.size(); ++i) data[i] = elements[i];
    SafeArrayUnaccessData(psa);
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&v) = psa;
    return v;
}

std::vector<std::string> Elements(const VARIANT& v)
{
    std::vector<std::string> out;
    if (V_VT(&v) != (VT_ARRAY | VT_VARIANT)) return {"not an array: " + Show(v)};
    SAFEARRAY* psa = V_ARRAY(&v);
    VARIANT* data = nullptr;
    SafeArrayAccessData(psa, reinterpret_cast<void**>(&data));
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) out.push_back(Show(data[i]));
    SafeArrayUnaccessData(psa);
    return out;
}

std::vector<uint8_t> Le(uint64_t v, size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

std::vector<uint8_t> Le64(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return Le(bits, 8);
}

const uint32_t kArea = kSampleFreeArea;

class ListTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_registration.Status(), S_OK);
        Device().offerBatch = Batch();
        m_controller.AddVar({"Line1.counter", 3, 4, Le(1234, 4)});
        m_controller.AddVar({"Tank.level", 5, 8, Le64(2.5)});
        m_controller.AddVar({"Tank.name", 30, 8, {'T', 'a', 'n', 'k', 0, 'x', 'x', 'x'}});
        m_controller.AddVar({"Pump.on", 33, 1, {7}});
        m_controller.AddVar({"Flow.raw", 18, 2, Le(40000, 2)});
        m_controller.AddVar({"Tank.id", 16, 1, {0xFF}});
        m_controller.AddMemory(kArea, 64);
        ASSERT_EQ(CreateList(nullptr, IID_IDaZozozoList, reinterpret_cast<void**>(&m_list)), S_OK);
        Bstr address(L"1.2.3.4.5.6");
        ASSERT_EQ(m_list->ConnectTo(address.Get(), kSampleTargetPort), S_OK);
        Device().calls.clear();
    }
    void TearDown() override
    {
        if (m_list) m_list->Release();
        EXPECT_EQ(m_controller.OpenHandles(), 0u) << "handles not given back";
        EXPECT_EQ(Device().livePorts, 0);
        EXPECT_EQ(Device().liveRouters, 0);
    }
    bool Batch() const { return GetParam(); }

    LONG AddVar(const wchar_t* name, HRESULT expected = S_OK)
    {
        Bstr s(name);
        LONG index = -1;
        EXPECT_EQ(m_list->AddVar(s.Get(), &index), expected) << Hr(expected) << " " << (index >= 0 ? Hr(ResultOf(index)) : "");
        return index;
    }
    LONG AddArea(uint32_t group, uint32_t offset, LONG type, LONG count)
    {
        LONG index = -1;
        EXPECT_EQ(m_list->AddArea(static_cast<LONG>(group), static_cast<LONG>(offset), type, count, &index), S_OK);
        return index;
    }
    HRESULT ResultOf(LONG i)
    {
        LONG r = 0;
        EXPECT_EQ(m_list->Result(i, &r), S_OK);
        return r;
    }
    size_t ValueReads() const
    {
        size_t n = 0;
        for (const DeviceCall& c : Device().calls) n += c.op == Op::Read && c.group == 0xF005;
        return n;
    }

    FakeRouterRegistration m_registration;
    FakeController m_controller;
    IDaZozozoList* m_list = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Port, ListTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithBatch" : "OneByOne";
                         });

// Values of mixed types come back as the object's methods give them (but an
// unsigned 16-bit one as the number it is), one bad name among them failing
// only its own item.
TEST_P(ListTest, ReadAllGivesEachItemItsValueAndResult)
{
    m_controller.Memory(kArea)[0] = 0xFE;  // Int16 -2, then 3, then 0x0102
    m_controller.Memory(kArea)[1] = 0xFF;
    m_controller.Memory(kArea)[2] = 3;
    m_controller.Memory(kArea)[4] = 2;
    m_controller.Memory(kArea)[5] = 1;
    m_controller.Memory(kArea)[8] = 1;
    EXPECT_EQ(AddVar(L"Line1.counter"), 0);
    EXPECT_EQ(AddVar(L"Tank.level"), 1);
    EXPECT_EQ(AddVar(L"No.such", S_FALSE), 2);
    EXPECT_EQ(AddVar(L"Tank.name"), 3);
    EXPECT_EQ(AddVar(L"Pump.on"), 4);
    EXPECT_EQ(AddVar(L"Flow.raw"), 5);
    EXPECT_EQ(AddVar(L"Tank.id"), 6);
    EXPECT_EQ(AddArea(kArea, 0, 2, 3), 7);
    EXPECT_EQ(AddArea(kArea, 8, 33, 2), 8);
    EXPECT_EQ(AddArea(kArea, 60, 3, 2), 9);  // runs past the memory
    EXPECT_EQ(ResultOf(2), kUnknownSymbol);

    Device().transfers.clear();
    Var values;
    EXPECT_EQ(m_list->ReadAll(&values.v), S_FALSE);
    const std::vector<std::string> expected = {
        "I4 1234", "R8 2.5", "EMPTY", "BSTR 'Tank'", "BOOL -1", "I4 40000", "UI1 255",
        "[I2 -2, I2 3, I2 258]", "[BOOL -1, BOOL 0]", "EMPTY"};
    EXPECT_EQ(Elements(values.v), expected);
    const HRESULT results[] = {S_OK, S_OK, kUnknownSymbol, S_OK, S_OK, S_OK, S_OK, S_OK, S_OK, kOutOfRange};
    LONG count = 0;
    ASSERT_EQ(m_list->get_Count(&count), S_OK);
    ASSERT_EQ(count, 10);
    for (LONG i = 0; i < count; ++i) {
        EXPECT_EQ(ResultOf(i), results[i]) << "item " << i;
        Var item;
        ASSERT_EQ(m_list->Item(i, &item.v), S_OK);
        EXPECT_EQ(Show(item.v), expected[static_cast<size_t>(i)]) << "item " << i;
    }
    // The bad name is looked up again (one exchange), then one exchange
    // reads the other nine.
    if (Batch()) {
        EXPECT_EQ(Device().transfers, (std::vector<size_t>{2, 9}));
    } else {
        EXPECT_TRUE(Device().transfers.empty());
    }
}

// Handles are taken once per variable and given back by Clear; the next
// reads take no handle again.
TEST_P(ListTest, HandlesTakenOnceAndGivenBackOnClear)
{
    AddVar(L"Line1.counter");
    AddVar(L"Tank.level");
    EXPECT_EQ(m_controller.OpenHandles(), 2u);
    for (int i = 0; i < 3; ++i) {
        Var values;
        EXPECT_EQ(m_list->ReadAll(&values.v), S_OK);
    }
    EXPECT_EQ(m_controller.HandleRequests(), 2u);
    EXPECT_EQ(ValueReads(), 6u);
    EXPECT_EQ(m_list->Clear(), S_OK);
    EXPECT_EQ(m_controller.OpenHandles(), 0u);
    LONG count = -1;
    EXPECT_EQ(m_list->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    Var values;
    EXPECT_EQ(m_list->ReadAll(&values.v), S_OK);
    EXPECT_TRUE(Elements(values.v).empty());
}

// Releasing the list gives its handles back before the port goes.
TEST_P(ListTest, ReleaseGivesHandlesBack)
{
    AddVar(L"Line1.counter");
    AddVar(L"Pump.on");
    EXPECT_EQ(m_controller.OpenHandles(), 2u);
    Device().onRelease = [this](const char* what) {
        if (std::string(what) == "port") {
            EXPECT_EQ(m_controller.OpenHandles(), 0u);
        }
    };
    m_list->Release();
    m_list = nullptr;
    Device().onRelease = nullptr;
    EXPECT_EQ(CanUnloadList(), S_OK);
}

// A handle the controller no longer knows is taken anew once; a second
// refusal is the item's result.
TEST_P(ListTest, InvalidHandleIsTakenAgainOnce)
{
    AddVar(L"Line1.counter");
    AddVar(L"Tank.level");
    m_controller.Restart();
    Var values;
    EXPECT_EQ(m_list->ReadAll(&values.v), S_OK);
    EXPECT_EQ(Elements(values.v), (std::vector<std::string>{"I4 1234", "R8 2.5"}));
    EXPECT_EQ(m_controller.HandleRequests(), 4u);
    EXPECT_EQ(ValueReads(), 4u);

    Device().calls.clear();
    m_controller.restartOnRead = true;
    Var again;
    EXPECT_EQ(m_list->ReadAll(&again.v), S_FALSE);
    EXPECT_EQ(Elements(again.v), (std::vector<std::string>{"EMPTY", "EMPTY"}));
    EXPECT_EQ(ResultOf(0), kInvalidHandle);
    EXPECT_EQ(ResultOf(1), kInvalidHandle);
    EXPECT_EQ(ValueReads(), 4u) << "one retry per item, no more";
    m_controller.restartOnRead = false;

    // Writes take a handle anew the same way.
    m_controller.Restart();
    Var pair;
    pair.v = ArrayOf({I4(7), R8(0.5)});
    EXPECT_EQ(m_list->WriteAll(&pair.v), S_OK);
    EXPECT_EQ(m_controller.Var("Line1.counter")->bytes, Le(7, 4));
    EXPECT_EQ(m_controller.Var("Tank.level")->bytes, Le64(0.5));
}

// WriteAll converts each value as WriteVar (by name) and the array writes
// (areas) do, and writes all items in one exchange.
TEST_P(ListTest, WriteAllWritesEachItemAsTheObjectWould)
{
    AddVar(L"Line1.counter");
    AddVar(L"Flow.raw");
    AddVar(L"Tank.name");
    AddVar(L"Pump.on");
    AddArea(kArea, 4, 3, 3);
    AddArea(kArea, 16, 17, 2);
    Device().calls.clear();
    Device().transfers.clear();
    Var values;
    values.v = ArrayOf({Text(L"12"), I4(40000), Text(L"LongerThanEight"), I4(1),
                        ArrayOf({I4(-1), R8(2.9), Boolean(true)}), ArrayOf({I4(300), R8(-1.5)})});
    // VT_BOOL is not an element the Int32 array write accepts.
    EXPECT_EQ(m_list->WriteAll(&values.v), E_INVALIDARG);
    EXPECT_EQ(ResultOf(4), E_INVALIDARG);
    EXPECT_TRUE(Device().calls.empty()) << "nothing written when a value is refused";

    Var good;
    good.v = ArrayOf({Text(L"12"), I4(40000), Text(L"LongerThanEight"), I4(1),
                      ArrayOf({I4(-1), R8(2.9), R8(-2.9)}), ArrayOf({I4(300), R8(-1.5)})});
    EXPECT_EQ(m_list->WriteAll(&good.v), S_OK);
    EXPECT_EQ(m_controller.Var("Line1.counter")->bytes, Le(12, 4));
    EXPECT_EQ(m_controller.Var("Flow.raw")->bytes, Le(40000, 2));
    EXPECT_EQ(m_controller.Var("Tank.name")->bytes, (std::vector<uint8_t>{'L', 'o', 'n', 'g', 'e', 'r', 'T', 0}));
    EXPECT_EQ(m_controller.Var("Pump.on")->bytes, (std::vector<uint8_t>{1}));
    const std::vector<uint8_t>& m = m_controller.Memory(kArea);
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 4, m.begin() + 16),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(m[16], 0x2C);  // 300's low byte
    EXPECT_EQ(m[17], 0xFF);  // -1.5 truncated to -1
    for (LONG i = 0; i < 6; ++i) EXPECT_EQ(ResultOf(i), S_OK) << "item " << i;
    if (Batch()) {
        EXPECT_EQ(Device().transfers, (std::vector<size_t>{6}));
    }
}

// A values array of the wrong size, or no array at all, is refused before
// anything is sent; so is an area value of the wrong length.
TEST_P(ListTest, WriteAllRefusesValuesThatDoNotFit)
{
    AddVar(L"Line1.counter");
    AddArea(kArea, 0, 2, 2);
    Device().calls.clear();
    struct Case {
        const char* what;
        VARIANT value;
        HRESULT hr;
    };
    Case cases[] = {
        {"one value for two items", ArrayOf({I4(1)}), E_INVALIDARG},
        {"three values for two items", ArrayOf({I4(1), ArrayOf({I4(1), I4(2)}), I4(3)}), E_INVALIDARG},
        {"not an array", I4(5), E_INVALIDARG},
        {"area value of one element", ArrayOf({I4(1), ArrayOf({I4(1)})}), E_INVALIDARG},
        {"area value not an array", ArrayOf({I4(1), I4(2)}), E_INVALIDARG},
        {"text that is no number", ArrayOf({Text(L"abc"), ArrayOf({I4(1), I4(2)})}), DISP_E_TYPEMISMATCH},
    };
    for (Case& c : cases) {
        EXPECT_EQ(m_list->WriteAll(&c.value), c.hr) << c.what;
        VariantClear(&c.value);
    }
    EXPECT_TRUE(CallsAre({}));
    EXPECT_EQ(m_list->WriteAll(nullptr), E_POINTER);
}

// A frame that fails as a whole (here a time-out) fails every item alike;
// one by one, the requests after the failing one are not sent.
TEST_P(ListTest, ExchangeFailureFailsTheRemainingItems)
{
    AddVar(L"Line1.counter");
    AddVar(L"Tank.level");
    AddArea(kArea, 0, 2, 1);
    Device().calls.clear();
    if (Batch()) {
        Device().transferHr = kTimeout;
    } else {
        m_controller.failIndex = 0;
        m_controller.failHr = kTimeout;
    }
    Var values;
    EXPECT_EQ(m_list->ReadAll(&values.v), S_FALSE);
    EXPECT_EQ(Elements(values.v), (std::vector<std::string>{"EMPTY", "EMPTY", "EMPTY"}));
    for (LONG i = 0; i < 3; ++i) EXPECT_EQ(ResultOf(i), kTimeout) << "item " << i;
    EXPECT_LE(Device().calls.size(), 1u);
    Device().transferHr = S_OK;
}

// A request too long for one frame, which the port refuses a whole
// Transfer for, fails only its own item: the others are read and written
// as one by one.
TEST_P(ListTest, RequestTooLongForAFrameFailsOnlyItsItem)
{
    Device().transferMaxLength = 32;
    AddVar(L"Line1.counter");
    AddArea(kArea, 40, 16, 40);  // 40 bytes: more than a frame here, and past the memory
    AddArea(kArea, 4, 2, 2);
    m_controller.Memory(kArea)[4] = 7;
    Var values;
    EXPECT_EQ(m_list->ReadAll(&values.v), S_FALSE);
    EXPECT_EQ(Elements(values.v), (std::vector<std::string>{"I4 1234", "EMPTY", "[I2 7, I2 0]"}));
    EXPECT_EQ(ResultOf(0), S_OK);
    EXPECT_EQ(ResultOf(1), kOutOfRange);
    EXPECT_EQ(ResultOf(2), S_OK);

    std::vector<VARIANT> run;
    for (int i = 0; i < 40; ++i) run.push_back(I4(i));
    Var in;
    in.v = ArrayOf({I4(99), ArrayOf(run), ArrayOf({I4(5), I4(6)})});
    EXPECT_EQ(m_list->WriteAll(&in.v), dz::wire::kHrItemsNotWritten);
    EXPECT_EQ(ResultOf(0), S_OK);
    EXPECT_EQ(ResultOf(1), kOutOfRange);
    EXPECT_EQ(ResultOf(2), S_OK);
    EXPECT_EQ(m_controller.Var("Line1.counter")->bytes, Le(99, 4));
    EXPECT_EQ(m_controller.Memory(kArea)[4], 5);
    EXPECT_EQ(m_controller.Memory(kArea)[6], 6);
}

// WriteAll makes every write it can and then fails with
// DZ_E_ITEMS_NOT_WRITTEN when any item failed, so that a script that checks
// nothing still stops; Result(i) tells which, Failed counts them, and the
// error object names the first failure. A dead server fails every item.
TEST_P(ListTest, WriteAllFailsWhenAnyItemWasNotWritten)
{
    AddVar(L"Line1.counter");
    AddArea(kArea, 62, 3, 1);  // runs past the memory
    AddVar(L"Tank.level");
    Var values;
    values.v = ArrayOf({I4(77), ArrayOf({I4(5)}), R8(7.5)});
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(m_list->WriteAll(&values.v), dz::wire::kHrItemsNotWritten);
    EXPECT_EQ(m_controller.Var("Line1.counter")->bytes, Le(77, 4)) << "the writes that could be made were made";
    EXPECT_EQ(m_controller.Var("Tank.level")->bytes, Le64(7.5));
    EXPECT_EQ(ResultOf(0), S_OK);
    EXPECT_EQ(ResultOf(1), kOutOfRange);
    EXPECT_EQ(ResultOf(2), S_OK);
    LONG failed = -1;
    EXPECT_EQ(m_list->get_Failed(&failed), S_OK);
    EXPECT_EQ(failed, 1);
    ErrorObject e = TakeErrorInfo();
    ASSERT_TRUE(e.present);
    EXPECT_EQ(e.source, L"DaZozozo.DaZozozoList");
    EXPECT_TRUE(e.listGuid);
    EXPECT_EQ(e.description.rfind(L"WriteAll: 1 of 3 items were not written", 0), 0u) << Narrow(e.description);
    EXPECT_NE(e.description.find(L"item 1: DZ_E_OUT_OF_RANGE (0x80040802)"), std::wstring::npos)
        << Narrow(e.description);

    // All written: S_OK, nothing failed.
    ASSERT_EQ(m_list->Clear(), S_OK);
    AddVar(L"Line1.counter");
    AddVar(L"Tank.level");
    Var two;
    two.v = ArrayOf({I4(78), R8(1.0)});
    EXPECT_EQ(m_list->WriteAll(&two.v), S_OK);
    EXPECT_EQ(m_list->get_Failed(&failed), S_OK);
    EXPECT_EQ(failed, 0);

    // The server gone: every item fails with the exchange's failure.
    const HRESULT unreachable = dz::wire::kHrUnreachable;
    Device().calls.clear();
    if (Batch()) {
        Device().transferHr = unreachable;
    } else {
        m_controller.failIndex = 0;
        m_controller.failHr = unreachable;
    }
    EXPECT_EQ(m_list->WriteAll(&two.v), dz::wire::kHrItemsNotWritten);
    EXPECT_EQ(ResultOf(0), unreachable);
    EXPECT_EQ(ResultOf(1), unreachable);
    EXPECT_EQ(m_list->get_Failed(&failed), S_OK);
    EXPECT_EQ(failed, 2);
    e = TakeErrorInfo();
    EXPECT_EQ(e.description.rfind(L"WriteAll: 2 of 2 items were not written", 0), 0u) << Narrow(e.description);
    EXPECT_NE(e.description.find(L"item 0: DZ_E_UNREACHABLE"), std::wstring::npos) << Narrow(e.description);
    Device().transferHr = S_OK;
    m_controller.failIndex = SIZE_MAX;
    EXPECT_EQ(m_list->get_Failed(nullptr), E_POINTER);
}

// ReadAll keeps S_FALSE for items that failed (their values Empty); Failed
// counts them.
TEST_P(ListTest, FailedCountsTheItemsOfTheLastCall)
{
    AddVar(L"Line1.counter");
    AddVar(L"No.such", S_FALSE);
    AddArea(kArea, 62, 3, 1);
    Var values;
    EXPECT_EQ(m_list->ReadAll(&values.v), S_FALSE);
    LONG failed = -1;
    EXPECT_EQ(m_list->get_Failed(&failed), S_OK);
    EXPECT_EQ(failed, 2);
}

// The unsigned 16- and 32-bit types read as the numbers they are, by name
// and in areas: Long and Double. Those values write back to the same
// bytes; a negative integer still writes its low-order bits, and a real
// out of range is refused as WriteVar refuses it.
TEST_P(ListTest, UnsignedValuesReadAsTheNumbersTheyAre)
{
    m_controller.AddVar({"Meter.total", 19, 4, Le(4000000000u, 4)});
    const std::vector<uint8_t> area = {0xFF, 0xFF, 0x40, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80};
    std::copy(area.begin(), area.end(), m_controller.Memory(kArea).begin());
    AddVar(L"Flow.raw");
    AddVar(L"Meter.total");
    AddArea(kArea, 0, 18, 2);
    AddArea(kArea, 4, 19, 2);
    Var values;
    ASSERT_EQ(m_list->ReadAll(&values.v), S_OK);
    EXPECT_EQ(Elements(values.v), (std::vector<std::string>{"I4 40000", "R8 4e+09", "[I4 65535, I4 40000]",
                                                            "[R8 4.29497e+09, R8 2.14748e+09]"}));
    // The reals exactly.
    Var total, run;
    ASSERT_EQ(m_list->Item(1, &total.v), S_OK);
    EXPECT_EQ(V_R8(&total.v), 4000000000.0);
    ASSERT_EQ(m_list->Item(3, &run.v), S_OK);
    VARIANT* element = nullptr;
    ASSERT_EQ(SafeArrayAccessData(V_ARRAY(&run.v), reinterpret_cast<void**>(&element)), S_OK);
    EXPECT_EQ(V_R8(&element[0]), 4294967295.0);
    EXPECT_EQ(V_R8(&element[1]), 2147483648.0);
    SafeArrayUnaccessData(V_ARRAY(&run.v));

    // What was read writes back unchanged.
    m_controller.Var("Flow.raw")->bytes = Le(0, 2);
    m_controller.Var("Meter.total")->bytes = Le(0, 4);
    std::fill(m_controller.Memory(kArea).begin(), m_controller.Memory(kArea).begin() + 12, 0);
    EXPECT_EQ(m_list->WriteAll(&values.v), S_OK);
    EXPECT_EQ(m_controller.Var("Flow.raw")->bytes, Le(40000, 2));
    EXPECT_EQ(m_controller.Var("Meter.total")->bytes, Le(4000000000u, 4));
    EXPECT_EQ(std::vector<uint8_t>(m_controller.Memory(kArea).begin(), m_controller.Memory(kArea).begin() + 12), area);

    Var negative;
    negative.v = ArrayOf({I4(-1), I4(-2), ArrayOf({I4(-1), I4(1)}), ArrayOf({I4(-1), R8(1.0)})});
    EXPECT_EQ(m_list->WriteAll(&negative.v), S_OK);
    EXPECT_EQ(m_controller.Var("Flow.raw")->bytes, Le(0xFFFF, 2));
    EXPECT_EQ(m_controller.Var("Meter.total")->bytes, Le(0xFFFFFFFEu, 4));

    const struct {
        const char* what;
        VARIANT value;
        HRESULT hr;
    } refused[] = {
        {"70000.0 for UInt16", R8(70000.0), DISP_E_OVERFLOW},
        {"4294967296.0 for UInt32", R8(4294967296.0), DISP_E_OVERFLOW},
        {"text for UInt16", Text(L"abc"), DISP_E_TYPEMISMATCH},
    };
    for (const auto& c : refused) {
        Var one;
        const bool u16 = std::strstr(c.what, "UInt16") != nullptr;
        one.v = ArrayOf({u16 ? c.value : I4(1), u16 ? I4(1) : c.value, ArrayOf({I4(0), I4(0)}),
                         ArrayOf({I4(0), I4(0)})});
        EXPECT_EQ(m_list->WriteAll(&one.v), c.hr) << c.what;
    }
}

// Areas longer than any reply can carry (16 MiB), up to counts near the
// largest that AddArea takes in either bitness (their VARIANTs fill 32
// bits), fail alone: no buffer is taken for them, the other items are read.
TEST_P(ListTest, AreaLongerThanAnyReplyFailsOnlyItself)
{
    AddVar(L"Line1.counter");
    AddArea(kArea, 0, 17, 0x1000001);  // UInt8: 16 MiB and one byte
    AddArea(kArea, 0, 5, 0x0AAAAAAA);  // Real64: 4/3 GiB
    AddArea(kArea, 0, 3, 0x0AAAAAAA);  // Int32: 2/3 GiB, the three together past 2 GiB
    AddArea(kArea, 4, 2, 1);
    m_controller.Memory(kArea)[4] = 9;
    Var values;
    EXPECT_EQ(m_list->ReadAll(&values.v), S_FALSE);
    EXPECT_EQ(Elements(values.v), (std::vector<std::string>{"I4 1234", "EMPTY", "EMPTY", "EMPTY", "[I2 9]"}));
    const HRESULT results[] = {S_OK, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG, S_OK};
    for (LONG i = 0; i < 5; ++i) EXPECT_EQ(ResultOf(i), results[i]) << "item " << i;
}

// Every device call of a ReadAll failed in turn: no handle is left behind
// and nothing leaks.
TEST_P(ListTest, FailingEachCallInTurnLeavesNoHandle)
{
    const LONG ports = Device().livePorts;  // the fixture's own list holds one
    for (size_t n = 0; n < 12; ++n) {  // every call before the final releases
        IDaZozozoList* list = nullptr;
        ASSERT_EQ(CreateList(nullptr, IID_IDaZozozoList, reinterpret_cast<void**>(&list)), S_OK);
        Bstr address(L"1.2.3.4.5.6");
        ASSERT_EQ(list->ConnectTo(address.Get(), kSampleTargetPort), S_OK);
        Device().calls.clear();
        m_controller.failIndex = n;
        m_controller.failHr = static_cast<HRESULT>(0x80040809L);
        LONG i = 0;
        Bstr a(L"Line1.counter"), b(L"Tank.name");
        EXPECT_TRUE(SUCCEEDED(list->AddVar(a.Get(), &i)));
        EXPECT_TRUE(SUCCEEDED(list->AddVar(b.Get(), &i)));
        m_controller.Restart();  // the reads take the handles anew
        Var values;
        EXPECT_TRUE(SUCCEEDED(list->ReadAll(&values.v)));
        list->Release();
        m_controller.failIndex = SIZE_MAX;
        EXPECT_EQ(m_controller.OpenHandles(), 0u) << "call " << n << " failed";
        EXPECT_EQ(Device().livePorts, ports);
    }
}

// Every task allocation (the arrays and strings handed out, the working
// copies of values) refused in turn, in ReadAll, Item and WriteAll: each
// call fails cleanly or succeeds, and once the items are gone nothing of
// the allocator is left behind.
TEST_P(ListTest, EveryTaskAllocationRefusedInTurnLeavesNothingBehind)
{
    Var values;
    values.v = ArrayOf({Text(L"abc"), I4(5), ArrayOf({Boolean(true), Boolean(false), Boolean(true)})});
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        AddVar(L"Tank.name");
        AddVar(L"Line1.counter");
        AddArea(kArea, 0, 33, 3);
        TaskSpy spy;
        spy.refuseAt = n;
        ASSERT_EQ(CoRegisterMallocSpy(&spy), S_OK);
        {
            Var read;
            const HRESULT hrRead = m_list->ReadAll(&read.v);
            EXPECT_TRUE(hrRead == S_OK || hrRead == S_FALSE || hrRead == E_OUTOFMEMORY) << Hr(hrRead);
            Var item;
            const HRESULT hrItem = m_list->Item(2, &item.v);
            EXPECT_TRUE(hrItem == S_OK || hrItem == E_OUTOFMEMORY) << Hr(hrItem);
            const HRESULT hrWrite = m_list->WriteAll(&values.v);
            EXPECT_TRUE(hrWrite == S_OK || hrWrite == dz::wire::kHrItemsNotWritten || hrWrite == E_OUTOFMEMORY)
                << Hr(hrWrite);
        }
        EXPECT_EQ(m_list->Clear(), S_OK);
        SetErrorInfo(0, nullptr);  // the thread's error object, if a call failed, is the caller's
        EXPECT_EQ(CoRevokeMallocSpy(), S_OK);
        EXPECT_EQ(spy.Outstanding(), 0) << "allocation " << n << " refused";
        if (!spy.refused) break;
        ASSERT_LT(n, 200) << "no end to the allocations";
    }
}

// The same work with and without the batch interface leaves the same log,
// the same values and the same results.
TEST(ListFallback, OneByOneGivesTheSameAsBatch)
{
    FakeRouterRegistration registration;
    ASSERT_EQ(registration.Status(), S_OK);
    struct Run {
        std::vector<std::string> calls, values;
        std::vector<LONG> results;
        size_t transfers = 0;
    };
    auto run = [](bool batch, bool refuse) {
        Run out;
        FakeController controller;
        controller.AddVar({"Line1.counter", 3, 4, Le(1234, 4)});
        controller.AddVar({"Tank.name", 30, 6, {'a', 'b', 0, 0, 0, 0}});
        controller.AddMemory(kArea, 16);
        Device().offerBatch = batch;
        if (refuse) Device().transferHr = kUnsupported;  // a controller that lacks Batch
        IDaZozozoList* list = nullptr;
        EXPECT_EQ(CreateList(nullptr, IID_IDaZozozoList, reinterpret_cast<void**>(&list)), S_OK);
        if (!list) return out;
        Bstr address(L"1.2.3.4.5.6");
        EXPECT_EQ(list->ConnectTo(address.Get(), kSampleTargetPort), S_OK);
        Device().calls.clear();
        LONG i = 0;
        Bstr a(L"Line1.counter"), b(L"Nope"), c(L"Tank.name");
        list->AddVar(a.Get(), &i);
        list->AddVar(b.Get(), &i);
        list->AddVar(c.Get(), &i);
        list->AddArea(kArea, 2, 18, 2, &i);
        Var w;
        w.v = ArrayOf({I4(-5), I4(0), Text(L"xyz"), ArrayOf({I4(65535), I4(7)})});
        list->WriteAll(&w.v);
        controller.Restart();
        Var values;
        list->ReadAll(&values.v);
        out.values = Elements(values.v);
        for (LONG k = 0; k < 4; ++k) {
            LONG r = 0;
            list->Result(k, &r);
            out.results.push_back(r);
        }
        list->Release();
        for (const DeviceCall& call : Device().calls) out.calls.push_back(Describe(call));
        out.transfers = Device().transfers.size();
        Device().transferHr = S_OK;
        return out;
    };
    const Run batch = run(true, false);
    const Run single = run(false, false);
    const Run refused = run(true, true);
    EXPECT_EQ(batch.values, (std::vector<std::string>{"I4 -5", "EMPTY", "BSTR 'xyz'", "[I4 65535, I4 7]"}));
    EXPECT_EQ(batch.results, (std::vector<LONG>{S_OK, kUnknownSymbol, S_OK, S_OK}));
    EXPECT_EQ(single.calls, batch.calls);
    EXPECT_EQ(single.values, batch.values);
    EXPECT_EQ(single.results, batch.results);
    EXPECT_EQ(single.transfers, 0u);
    // A refused Batch is tried once, then the list goes one by one.
    EXPECT_EQ(refused.calls, batch.calls);
    EXPECT_EQ(refused.values, batch.values);
    EXPECT_EQ(refused.results, batch.results);
    EXPECT_EQ(refused.transfers, 1u);
}

TEST(ListArguments, BadArgumentsHaveTheirOwnResult)
{
    FakeRouterRegistration registration;
    FakeController controller;
    IDaZozozoList* list = nullptr;
    ASSERT_EQ(CreateList(nullptr, IID_IDaZozozoList, reinterpret_cast<void**>(&list)), S_OK);
    LONG index = 0;
    Bstr name(L"Line1.counter");
    Var values;
    // Before ConnectTo: what needs the controller is E_POINTER.
    EXPECT_EQ(list->AddVar(name.Get(), &index), E_POINTER);
    EXPECT_EQ(list->ReadAll(&values.v), E_POINTER);
    Var none;
    none.v = ArrayOf({});
    EXPECT_EQ(list->WriteAll(&none.v), E_POINTER);
    EXPECT_EQ(list->AddArea(0x2040, 0, 2, 4, &index), S_OK);  // needs no controller
    EXPECT_EQ(index, 0);
    EXPECT_EQ(list->WriteAll(&none.v), E_INVALIDARG) << "the size is looked at first";

    struct AreaCase {
        LONG type, count;
    } areas[] = {{30, 1}, {0, 1}, {1, 1}, {6, 1}, {99, 1}, {2, -1}, {5, 0x20000000}};
    for (const AreaCase& a : areas) {
        EXPECT_EQ(list->AddArea(0x2040, 0, a.type, a.count, &index), E_INVALIDARG) << a.type << " x " << a.count;
    }
    EXPECT_EQ(list->AddArea(0x2040, 0, 2, 1, nullptr), E_POINTER);
    EXPECT_EQ(list->AddVar(name.Get(), nullptr), E_POINTER);
    EXPECT_EQ(list->ReadAll(nullptr), E_POINTER);
    EXPECT_EQ(list->Item(0, nullptr), E_POINTER);
    EXPECT_EQ(list->Result(0, nullptr), E_POINTER);
    EXPECT_EQ(list->get_Count(nullptr), E_POINTER);
    LONG r = 0;
    EXPECT_EQ(list->Result(1, &r), DISP_E_BADINDEX);
    EXPECT_EQ(list->Result(-1, &r), DISP_E_BADINDEX);
    EXPECT_EQ(list->Item(1, &values.v), DISP_E_BADINDEX);
    EXPECT_TRUE(CallsAre({}));
    list->Release();

    IUnknown* outer = reinterpret_cast<IUnknown*>(list);  // never called
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateList(outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
}

// On a thread of its own: whether another thread holds the connection
// mutex (a zero-time wait, so the answer is at once).
DWORD WINAPI ProbeMutex(void* p)
{
    HANDLE m = CreateMutexW(nullptr, FALSE, L"Global\\daZozozoConnectCount");
    const DWORD w = WaitForSingleObject(m, 0);
    if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) ReleaseMutex(m);
    *static_cast<bool*>(p) = w == WAIT_TIMEOUT;
    CloseHandle(m);
    return 0;
}

// The list takes no connection mutex: it connects while another thread
// holds the mutex (as a DaZozozoSync connected elsewhere does), and holds it
// at no time, connected, reconnected or after a failed ConnectTo.
DWORD WINAPI HoldMutexUntil(void* p)
{
    HANDLE* events = static_cast<HANDLE*>(p);  // [0] set when held, [1] to let go
    HANDLE m = CreateMutexW(nullptr, FALSE, L"Global\\daZozozoConnectCount");
    WaitForSingleObject(m, INFINITE);
    SetEvent(events[0]);
    WaitForSingleObject(events[1], INFINITE);
    ReleaseMutex(m);
    CloseHandle(m);
    return 0;
}

TEST(ListConnection, ConnectsWithoutTheConnectionMutex)
{
    FakeRouterRegistration registration;
    FakeController controller;
    auto heldElsewhere = []() {
        bool held = false;
        HANDLE t = CreateThread(nullptr, 0, &ProbeMutex, &held, 0, nullptr);
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        return held;
    };
    IDaZozozoList* list = nullptr;
    ASSERT_EQ(CreateList(nullptr, IID_IDaZozozoList, reinterpret_cast<void**>(&list)), S_OK);
    Bstr address(L"1.2.3.4.5.6");
    ASSERT_EQ(list->ConnectTo(address.Get(), kSampleTargetPort), S_OK);
    EXPECT_FALSE(heldElsewhere()) << "connected";
    ASSERT_EQ(list->ConnectTo(address.Get(), kSampleTargetPort), S_OK);
    EXPECT_FALSE(heldElsewhere()) << "reconnected";
    Device().connectHr = static_cast<HRESULT>(0x80040882L);
    EXPECT_EQ(list->ConnectTo(address.Get(), kSampleTargetPort), static_cast<HRESULT>(0x80040882L));
    EXPECT_FALSE(heldElsewhere()) << "after a failed ConnectTo";
    Device().connectHr = S_OK;

    // With the mutex held by another thread the whole time, ConnectTo
    // succeeds (a wait for it would end in E_FAIL after 15 s).
    HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE holder = CreateThread(nullptr, 0, &HoldMutexUntil, events, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(events[0], 5000), WAIT_OBJECT_0);
    EXPECT_EQ(list->ConnectTo(address.Get(), kSampleTargetPort), S_OK);
    SetEvent(events[1]);
    WaitForSingleObject(holder, INFINITE);
    CloseHandle(holder);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
    list->Release();
    EXPECT_EQ(Device().livePorts, 0);
}

HRESULT CreateClass(REFCLSID clsid, REFIID riid, void** ppv)
{
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(ListModule(), "DllGetClassObject")));
    if (!get) return E_FAIL;
    IClassFactory* factory = nullptr;
    HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, riid, ppv);
    factory->Release();
    return hr;
}

// Every failing method of the list leaves an error object that names the
// method, the HRESULT and what to do, with the list as its source; a call
// that succeeds leaves none. DaZozozoList says so through ISupportErrorInfo.
TEST(ListErrorInfo, EveryFailingMethodDescribesItsFailure)
{
    FakeRouterRegistration registration;
    FakeController controller;
    controller.AddVar({"Line1.counter", 3, 4, Le(1, 4)});
    IDaZozozoList* list = nullptr;
    ASSERT_EQ(CreateList(nullptr, IID_IDaZozozoList, reinterpret_cast<void**>(&list)), S_OK);
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(list->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDaZozozoList), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    support->Release();

    Bstr name(L"Line1.counter");
    Bstr address(L"1.2.3.4.5.6");
    LONG index = 0;
    Var value;
    const struct {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT hr;
        const wchar_t* start;
    } cases[] = {
        {"AddVar before ConnectTo", [&] { return list->AddVar(name.Get(), &index); }, E_POINTER,
         L"AddVar: E_POINTER (0x80004003): The object is not connected"},
        {"ReadAll before ConnectTo", [&] { return list->ReadAll(&value.v); }, E_POINTER, L"ReadAll: E_POINTER"},
        {"AddArea of a string type", [&] { return list->AddArea(0x2040, 0, 30, 1, &index); }, E_INVALIDARG,
         L"AddArea: E_INVALIDARG (0x80070057)"},
        {"Item past the end", [&] { return list->Item(3, &value.v); }, DISP_E_BADINDEX,
         L"Item: DISP_E_BADINDEX (0x8002000B)"},
        {"Result past the end", [&] { LONG r; return list->Result(3, &r); }, DISP_E_BADINDEX, L"Result: DISP_E_BADINDEX"},
        {"ConnectTo a dead server",
         [&] {
             Device().connectHr = dz::wire::kHrUnreachable;
             const HRESULT hr = list->ConnectTo(address.Get(), kSampleTargetPort);
             Device().connectHr = S_OK;
             return hr;
         },
         dz::wire::kHrUnreachable, L"ConnectTo: DZ_E_UNREACHABLE (0x80040882): The controller cannot be reached"},
    };
    for (const auto& c : cases) {
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.call(), c.hr) << c.what;
        const ErrorObject e = TakeErrorInfo();
        ASSERT_TRUE(e.present) << c.what;
        EXPECT_EQ(e.description.rfind(c.start, 0), 0u) << c.what << ": " << Narrow(e.description);
        EXPECT_NE(e.description.find(L"What to do: "), std::wstring::npos) << c.what;
        EXPECT_EQ(e.source, L"DaZozozo.DaZozozoList") << c.what;
        EXPECT_TRUE(e.listGuid) << c.what;
    }
    SetErrorInfo(0, nullptr);
    ASSERT_EQ(list->ConnectTo(address.Get(), kSampleTargetPort), S_OK);
    EXPECT_EQ(list->AddVar(name.Get(), &index), S_OK);
    LONG count = 0;
    EXPECT_EQ(list->get_Count(&count), S_OK);
    EXPECT_FALSE(TakeErrorInfo().present) << "a call that succeeded left an error object";
    list->Release();
}

// The status object, late bound as scripts call it: a BSTR for a number.
class StatusObject {
public:
    StatusObject() { m_hr = CreateClass(CLSID_DaZozozoStatus, IID_IDaZozozoStatus, reinterpret_cast<void**>(&m_p)); }
    ~StatusObject()
    {
        if (m_p) m_p->Release();
    }
    HRESULT Created() const { return m_hr; }
    IDaZozozoStatus* operator->() const { return m_p; }
    // Name, Text or Describe of v; "(failed 0x...)" when the call fails.
    std::wstring Call(HRESULT (STDMETHODCALLTYPE IDaZozozoStatus::*method)(VARIANT, BSTR*), VARIANT v) const
    {
        BSTR text = nullptr;
        const HRESULT hr = (m_p->*method)(v, &text);
        VariantClear(&v);
        std::wstring out = SUCCEEDED(hr) && text ? std::wstring(text) : L"(failed " + Wide(Hr(hr).c_str()) + L")";
        SysFreeString(text);
        return out;
    }

private:
    IDaZozozoStatus* m_p = nullptr;
    HRESULT m_hr = E_FAIL;
};

// Describe explains every code of the status table and of the platform's
// codes that scripts meet, by name, hex, meaning and what to do; Name and
// Text give the parts. The table is walked, not copied: a code added to it
// is checked here as it stands.
TEST(StatusObject, DescribesEveryCodeOfTheTables)
{
    StatusObject status;
    ASSERT_EQ(status.Created(), S_OK);
    auto check = [&](const char* name, int32_t hr, const char* message, const char* advice) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(message && *message) << "no meaning";
        EXPECT_TRUE(advice && *advice) << "no advice";
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
        const std::wstring expected = Wide(name) + L" (" + Wide(hex) + L"): " + Wide(message) + L" What to do: " +
                                      Wide(advice);
        EXPECT_EQ(status.Call(&IDaZozozoStatus::Describe, I4(hr)), expected);
        EXPECT_EQ(status.Call(&IDaZozozoStatus::Name, I4(hr)), Wide(name));
        EXPECT_EQ(status.Call(&IDaZozozoStatus::Text, I4(hr)), Wide(message));
    };
    for (const dz::wire::Status& s : dz::wire::kStatusTable) check(s.name, s.hresult, s.message, s.advice);
    for (const dz::wire::PlatformStatus& p : dz::wire::kPlatformStatusTable)
        check(p.name, static_cast<int32_t>(p.hresult), p.message, p.advice);
}

// The codes a script meets, in the forms scripts hold them, each named and
// explained with the cause the issue of that code has in this system.
TEST(StatusObject, TakesTheNumberAsScriptsHoldIt)
{
    StatusObject status;
    ASSERT_EQ(status.Created(), S_OK);
    const auto describe = [&](VARIANT v) { return status.Call(&IDaZozozoStatus::Describe, v); };
    const struct {
        const char* what;
        VARIANT code;
        const wchar_t* start;
        const wchar_t* holds;
    } cases[] = {
        {"VBScript's 429", I4(429), L"script error 429 (0x800A01AD)", L"install.cmd"},
        {"JScript's 429", I4(static_cast<LONG>(0x800A01ADu)), L"script error 429 (0x800A01AD)", L"not registered for the bitness"},
        {"CO_E_CLASSSTRING", I4(static_cast<LONG>(CO_E_CLASSSTRING)), L"CO_E_CLASSSTRING (0x800401F3)", L"install.cmd"},
        {"VBScript's 13", I4(13), L"script error 13 (0x800A000D): Type mismatch", L"DISP_E_TYPEMISMATCH"},
        {"DISP_E_OVERFLOW", I4(static_cast<LONG>(DISP_E_OVERFLOW)), L"DISP_E_OVERFLOW (0x8002000A)", L"in range"},
        {"E_FAIL after the lock wait", I4(static_cast<LONG>(E_FAIL)), L"E_FAIL (0x80004005)", L"tasklist /m DaZozozo.dll"},
        {"JScript's hex literal, a real", R8(2147747970.0), L"DZ_E_UNREACHABLE (0x80040882)", L"Start the controller"},
        {"a short", [] { VARIANT v; VariantInit(&v); V_VT(&v) = VT_I2; V_I2(&v) = 6; return v; }(),
         L"script error 6 (0x800A0006): Overflow", L"value - 65536"},
        {"a number as text", Text(L"-2147219324"), L"DZ_E_NO_ROUTE (0x80040884)", L"reg add"},
        {"not a net address", I4(dz::wire::kHrNotNetAddress), L"DZ_E_NOT_NET_ADDRESS (0x80040885)", L"192.168.1.20"},
        {"a route in the other view", I4(dz::wire::kHrRouteInOtherView), L"DZ_E_ROUTE_IN_OTHER_VIEW (0x80040886)",
         L"/reg:64"},
        {"items not written", I4(dz::wire::kHrItemsNotWritten), L"DZ_E_ITEMS_NOT_WRITTEN (0x800408C0)", L"Result"},
        {"a code without an entry", I4(static_cast<LONG>(0x80041234u)), L"0x80041234: ", L""},
        {"S_OK", I4(0), L"S_OK (0x00000000)", L"succeeded"},
    };
    for (const auto& c : cases) {
        const std::wstring text = describe(c.code);
        EXPECT_EQ(text.rfind(c.start, 0), 0u) << c.what << ": " << Narrow(text);
        EXPECT_NE(text.find(c.holds), std::wstring::npos) << c.what << ": " << Narrow(text);
    }
    EXPECT_EQ(status.Call(&IDaZozozoStatus::Name, I4(static_cast<LONG>(0x80041234u))), L"0x80041234");
    // What is not a 32-bit number is refused as a conversion is.
    EXPECT_EQ(status.Call(&IDaZozozoStatus::Name, Text(L"abc")), L"(failed " + Wide(Hr(DISP_E_TYPEMISMATCH).c_str()) + L")");
    EXPECT_EQ(status.Call(&IDaZozozoStatus::Name, R8(1.5)), L"(failed " + Wide(Hr(DISP_E_OVERFLOW).c_str()) + L")");
    EXPECT_EQ(status.Call(&IDaZozozoStatus::Name, R8(4294967296.0)), L"(failed " + Wide(Hr(DISP_E_OVERFLOW).c_str()) + L")");
    EXPECT_EQ(status->Describe(I4(1), nullptr), E_POINTER);
}

// A ConnectTo whose Connect does not answer S_OK leaves the list without a
// port, also when the router handed one out (the object keeps that one):
// the mutex is given back, so no port may stay that it no longer covers.
// What needs the controller then says E_POINTER and makes no device call.
TEST(ListConnection, AFailedConnectLeavesNoPort)
{
    FakeRouterRegistration registration;
    const struct {
        const char* what;
        HRESULT hr;
        bool givesPort;
    } cases[] = {
        {"Connect fails, leaves a port", kTimeout, true},
        {"Connect fails, no port", kTimeout, false},
        {"Connect answers S_FALSE", S_FALSE, true},
    };
    for (const auto& c : cases) {
        for (bool connectedBefore : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (connectedBefore ? ", on a connected list" : ""));
            FakeController controller;
            controller.AddVar({"Line1.counter", 3, 4, {1, 0, 0, 0}});
            IDaZozozoList* list = nullptr;
            ASSERT_EQ(CreateList(nullptr, IID_IDaZozozoList, reinterpret_cast<void**>(&list)), S_OK);
            Bstr address(L"1.2.3.4.5.6");
            Bstr name(L"Line1.counter");
            LONG index = -1;
            if (connectedBefore) {
                ASSERT_EQ(list->ConnectTo(address.Get(), kSampleTargetPort), S_OK);
                ASSERT_EQ(list->AddVar(name.Get(), &index), S_OK);
            }
            Device().calls.clear();
            Device().connectHr = c.hr;
            Device().connectGivesPort = c.givesPort;
            EXPECT_EQ(list->ConnectTo(address.Get(), kSampleTargetPort), c.hr);
            EXPECT_EQ(Device().livePorts, 0);
            // A connected list gave its handle back on the old port first.
            if (connectedBefore) EXPECT_TRUE(CallsAre({WriteCall(0xF006, 0, {0x00, 0x10, 0x00, 0x00})}));
            else EXPECT_TRUE(CallsAre({}));
            Device().calls.clear();
            Var values;
            EXPECT_EQ(list->AddVar(name.Get(), &index), E_POINTER);
            EXPECT_EQ(list->ReadAll(&values.v), E_POINTER);
            EXPECT_TRUE(CallsAre({}));
            list->Release();
            EXPECT_EQ(Device().liveRouters, 0);
        }
    }
}

// Late bound, as scripts call it: Count as a property, the methods by name.
TEST(ListDispatch, ScriptsReachTheListByName)
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    wcscpy(wcsrchr(path, L'\\') + 1, L"DaZozozoList.tlb");
    ITypeLib* tlb = nullptr;
    ASSERT_EQ(LoadTypeLibEx(path, REGKIND_REGISTER, &tlb), S_OK);
    tlb->Release();

    FakeRouterRegistration registration;
    FakeController controller;
    IDispatch* list = nullptr;
    ASSERT_EQ(CreateList(nullptr, IID_IDispatch, reinterpret_cast<void**>(&list)), S_OK);
    auto id = [&](const wchar_t* name) {
        DISPID d = DISPID_UNKNOWN;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        EXPECT_EQ(list->GetIDsOfNames(IID_NULL, names, 1, 0, &d), S_OK) << "no " << name;
        return d;
    };
    EXPECT_EQ(id(L"AddArea"), 3);
    EXPECT_EQ(id(L"Count"), 7);
    EXPECT_EQ(id(L"Browse"), 11);
    VARIANT args[5];
    // AddArea(0x2040, 0, 2, 3): arguments in reverse order.
    args[4] = I4(0x2040);
    args[3] = I4(0);
    args[2] = I4(2);
    args[1] = I4(3);
    DISPPARAMS params{args + 1, nullptr, 4, 0};
    Var result;
    EXPECT_EQ(list->Invoke(id(L"AddArea"), IID_NULL, 0, DISPATCH_METHOD, &params, &result.v, nullptr, nullptr), S_OK);
    EXPECT_EQ(Show(result.v), "I4 0");
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Var count;
    EXPECT_EQ(list->Invoke(id(L"Count"), IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &count.v, nullptr, nullptr), S_OK);
    EXPECT_EQ(Show(count.v), "I4 1");
    list->Release();
}


// ---- Browse ------------------------------------------------------------------

// Browse's rows as "name type children full", or what the value is instead.
std::vector<std::string> BrowseRows(const VARIANT& v)
{
    if (V_VT(&v) != (VT_ARRAY | VT_VARIANT)) return {"not an array: " + Show(v)};
    SAFEARRAY* psa = V_ARRAY(&v);
    if (SafeArrayGetDim(psa) != 2) return {"not two dimensions"};
    LONG rowsLow = 0, rowsHigh = 0, colsLow = 0, colsHigh = 0;
    SafeArrayGetLBound(psa, 1, &rowsLow);
    SafeArrayGetUBound(psa, 1, &rowsHigh);
    SafeArrayGetLBound(psa, 2, &colsLow);
    SafeArrayGetUBound(psa, 2, &colsHigh);
    if (rowsLow != 0 || colsLow != 0 || colsHigh != 3) return {"bounds"};
    std::vector<std::string> out;
    for (LONG r = 0; r <= rowsHigh; ++r) {
        std::string row;
        for (LONG c = 0; c < 4; ++c) {
            LONG at[2] = {r, c};
            Var cell;
            if (FAILED(SafeArrayGetElement(psa, at, &cell.v))) return {"no element"};
            row += (c ? " | " : "") + Show(cell.v);
        }
        out.push_back(row);
    }
    return out;
}

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// One level at a time, in name order, each child with its type code (0
// for a parent that is no variable) and its full name; one request each.
TEST_P(ListTest, BrowseListsOneLevelOfTheController)
{
    Var root;
    Bstr empty(L"");
    ASSERT_EQ(m_list->Browse(empty.Get(), &root.v), S_OK);
    EXPECT_EQ(BrowseRows(root.v), (std::vector<std::string>{
                                      "BSTR 'Flow' | I4 0 | BOOL -1 | BSTR 'Flow'",
                                      "BSTR 'Line1' | I4 0 | BOOL -1 | BSTR 'Line1'",
                                      "BSTR 'Pump' | I4 0 | BOOL -1 | BSTR 'Pump'",
                                      "BSTR 'Tank' | I4 0 | BOOL -1 | BSTR 'Tank'",
                                  }));
    Var tank;
    Bstr name(L"tank");
    ASSERT_EQ(m_list->Browse(name.Get(), &tank.v), S_OK);
    EXPECT_EQ(BrowseRows(tank.v), (std::vector<std::string>{
                                      "BSTR 'id' | I4 16 | BOOL 0 | BSTR 'Tank.id'",
                                      "BSTR 'level' | I4 5 | BOOL 0 | BSTR 'Tank.level'",
                                      "BSTR 'name' | I4 30 | BOOL 0 | BSTR 'Tank.name'",
                                  }));
    // A variable has no children: an array of no rows.
    Var leaf;
    Bstr level(L"Tank.level");
    ASSERT_EQ(m_list->Browse(level.Get(), &leaf.v), S_OK);
    EXPECT_TRUE(BrowseRows(leaf.v).empty());

    ASSERT_EQ(Device().calls.size(), 3u);
    const DeviceCall& call = Device().calls[1];
    EXPECT_EQ(call.op, Op::ReadWrite);
    EXPECT_EQ(call.group, dz::symbol::kIndexGroupBrowse);
    EXPECT_EQ(call.offset, 0u);
    EXPECT_EQ(call.readLength, dz::symbol::kBrowsePageLength);
    EXPECT_EQ(call.data, Bytes("tank"));
    EXPECT_TRUE(Device().calls[0].data.empty());
    EXPECT_EQ(m_controller.OpenHandles(), 0u);  // browse takes no handle
}

// More children than one page holds: every page is asked for with the
// continuation of the one before, and the rows come in one order.
TEST_P(ListTest, BrowseFollowsContinuationsToTheLastPage)
{
    const int n = 6000;
    for (int i = 0; i < n; ++i) m_controller.AddVar({"Cell.v" + std::to_string(10000 + i), 3, 4, Le(0, 4)});
    Var rows;
    Bstr cell(L"Cell");
    ASSERT_EQ(m_list->Browse(cell.Get(), &rows.v), S_OK);
    const std::vector<std::string> got = BrowseRows(rows.v);
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; i += 977) {
        const std::string v = "v" + std::to_string(10000 + i);
        EXPECT_EQ(got[static_cast<size_t>(i)], "BSTR '" + v + "' | I4 3 | BOOL 0 | BSTR 'Cell." + v + "'");
    }
    ASSERT_GE(Device().calls.size(), 2u);
    for (size_t i = 1; i < Device().calls.size(); ++i) {
        const std::vector<uint8_t>& data = Device().calls[i].data;
        ASSERT_GT(data.size(), 5u);
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 5), (std::vector<uint8_t>{'C', 'e', 'l', 'l', 0}));
    }
}

// A failing page, a reply that breaks the layout, and a controller that
// never ends: the call fails, with no array.
TEST_P(ListTest, BrowseFailsWholeOnAnyBadPage)
{
    using dz::symbol::BrowseEntry;
    const BrowseEntry one[] = {{"a", "a", 3, false}};
    const std::vector<uint8_t> more = {1, 0, 0, 0};
    const std::vector<uint8_t> first = dz::symbol::encode_browse_page(one, 1, more);
    std::vector<uint8_t> longer = first;
    longer.push_back(0);
    struct Case {
        const char* what;
        std::vector<Reply> replies;
        HRESULT hr;
    };
    const Case cases[] = {
        {"the first page fails", {Reply{kOutOfRange, {}}}, kOutOfRange},
        {"the second page fails", {Reply{S_OK, first}, Reply{dz::wire::kHrTimeout, {}}}, dz::wire::kHrTimeout},
        {"a reply shorter than a header", {Reply{S_OK, {1, 2, 3}}}, dz::wire::kHrBadReply},
        {"a reply longer than it says", {Reply{S_OK, longer}}, dz::wire::kHrBadReply},
        {"a continuation without entries",
         {Reply{S_OK, dz::symbol::encode_browse_page(nullptr, 0, more)}}, dz::wire::kHrBadReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device().replies.assign(c.replies.begin(), c.replies.end());
        Var rows;
        Bstr empty(L"");
        EXPECT_EQ(Hr(m_list->Browse(empty.Get(), &rows.v)), Hr(c.hr));
        EXPECT_EQ(V_VT(&rows.v), VT_EMPTY);
        Device().replies.clear();
    }

    Var unknown;
    Bstr none(L"No.such");
    EXPECT_EQ(Hr(m_list->Browse(none.Get(), &unknown.v)), Hr(kUnknownSymbol));

    // A device that hands out a continuation on every page is given up on.
    Device().calls.clear();
    auto saved = Device().responder;
    Device().responder = [&](const DeviceCall&) { return Reply{S_OK, first}; };
    Var endless;
    EXPECT_EQ(Hr(m_list->Browse(none.Get(), &endless.v)), Hr(dz::wire::kHrBadReply));
    EXPECT_EQ(Device().calls.size(), dz::symbol::kBrowseMaxPages);
    Device().responder = saved;

    EXPECT_EQ(m_list->Browse(none.Get(), nullptr), E_POINTER);
}

TEST(ListBrowse, BeforeConnectToIsRefusedWithNothingSent)
{
    Device().Reset();
    FakeRouterRegistration registration;
    IDaZozozoList* list = nullptr;
    ASSERT_EQ(CreateList(nullptr, IID_IDaZozozoList, reinterpret_cast<void**>(&list)), S_OK);
    Var rows;
    Bstr empty(L"");
    EXPECT_EQ(list->Browse(empty.Get(), &rows.v), E_POINTER);
    EXPECT_EQ(V_VT(&rows.v), VT_EMPTY);
    EXPECT_TRUE(Device().calls.empty());
    list->Release();
}

}  // namespace
