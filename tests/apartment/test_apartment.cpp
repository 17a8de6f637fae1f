// The object across apartments: created in the test's single-threaded
// apartment (the main thread, which pumps messages while it waits) and
// called from a thread of the multithreaded apartment through the standard
// automation marshaller, which builds its proxy from the registered type
// library.
//
// The recording fake router lives in the STA beside the object; its
// responder notes the thread of every device call, so the test also shows
// that each call was carried over to the object's own thread.
// CoGetApartmentType needs the Windows 7 declarations.
#undef _WIN32_WINNT
// Must stand before the first include that pulls in a Windows header, because those headers choose
// their declarations when they are first read.
#define _WIN32_WINNT 0x0601

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <tuple>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fake_router.h"
#include "tests/support/sync_module.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;

// Takes a symbol's name and answers with a 4-byte handle, which is 7 in these tests.
constexpr uint32_t kHandleGroup = 0xF003;
// Reads or writes a symbol's value, with the handle as the offset.
constexpr uint32_t kValueGroup = 0xF005;
// A write of the handle's four bytes here gives the handle back, once per ReadVar or WriteVar.
constexpr uint32_t kFreeGroup = 0xF006;
// Takes the name again and answers with the block that SymbolInfo builds.
constexpr uint32_t kInfoGroup = 0xF009;

std::vector<uint8_t> Le32(uint32_t v)
{
    // Lowest byte first, whatever the byte order of the machine: 7 gives 07 00 00 00 and
    // 0xFFFFFFFE gives FE FF FF FF.
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> Bytes(const char* s)
{
    // The terminating zero is left out, so the expected requests hold the bare name: "Line.sName"
    // is 10 bytes.
    return std::vector<uint8_t>(s, s + std::strlen(s));
}

// The symbol information reply: size at bytes 12..15, data type at 16..19.
std::vector<uint8_t> SymbolInfo(uint32_t size, uint32_t dataType)
{
    // Bytes outside the two fields stay zero. SymbolInfo(6, 30) puts 06 00 00 00 at 12 and 1E 00
    // 00 00 at 16.
    std::vector<uint8_t> r(24, 0);
    std::memcpy(&r[12], Le32(size).data(), 4);
    std::memcpy(&r[16], Le32(dataType).data(), 4);
    return r;
}

// What the device answers, by operation and address, and the threads the
// calls came on. Anything not in the table is refused with E_UNEXPECTED.
struct Script {
    std::map<std::tuple<Op, uint32_t, uint32_t>, Reply> answers;
    // One entry per device call in order of arrival, so that its index matches the call's place in
    // the router's record.
    std::vector<DWORD> threads;
};

// Runs `body` on a new thread that joins the MTA, and pumps this STA's
// messages until the thread ends (bounded: 60 s). Returns false on time-out.
DWORD WINAPI MtaThread(void* p)
{
    // On failure the body never runs, and RunInMta does not look at the exit code. The body's
    // results must therefore start out as failures, so that the checks afterwards notice it.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    (*static_cast<const std::function<void()>*>(p))();
    // The body must have released its proxies by now, since they belong to the apartment this
    // thread is leaving.
    CoUninitialize();
    return 0;
}

// Calls into a single-threaded apartment are delivered through its message queue. If this thread
// simply waited for the other, the first call on the proxy would never be served and both would
// hang.
bool RunInMta(const std::function<void()>& body)
{
    // The cast only fits the function's untyped argument. MtaThread turns it back into a pointer
    // to const before calling it.
    HANDLE thread = CreateThread(nullptr, 0, MtaThread, const_cast<std::function<void()>*>(&body), 0, nullptr);
    if (!thread) return false;
    const DWORD deadline = GetTickCount() + 60000;
    bool done = false;
    while (!done) {
        const DWORD now = GetTickCount();
        // The signed difference stays right when the tick count wraps round to zero. With a
        // deadline of 0x10 and now at 0xFFFFFFF0 it is 32 ms left; five ticks after the deadline
        // it is -5 and the loop ends.
        if (static_cast<LONG>(deadline - now) <= 0) break;
        // Wakes for the thread's end, for any message, or when the remaining time is over. The
        // first gives index 0, a message gives index 1, one past the single handle.
        const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, deadline - now, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) {
            done = true;
        } else if (r == WAIT_OBJECT_0 + 1) {
            // The queue is emptied completely each time. The wait reports input that arrived since
            // the queue was last looked at, so a message left behind might not wake it again.
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        } else {
            // A time-out or a failed wait ends here with `done` still false.
            break;
        }
    }
    if (!done) {
        // The thread is stuck in a call that will never be answered; leave it.
        CloseHandle(thread);
        return false;
    }
    CloseHandle(thread);
    return true;
}

// A VARIANT holding a one-dimensional array of VARIANTs, lower bound 0.
HRESULT MakeVariantArray(const std::vector<VARIANT>& items, VARIANT* out)
{
    SAFEARRAYBOUND bound{static_cast<ULONG>(items.size()), 0};
    SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (!psa) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
        // SafeArrayPutElement wants a pointer to non-const, hence the local. It copies the value
        // into the array, so the caller's items stay the caller's.
        VARIANT v = items[i];
        const HRESULT hr = SafeArrayPutElement(psa, &i, &v);
        if (FAILED(hr)) {
            // On this path `out` has not been touched, so the caller must use or clear it only
            // after success.
            SafeArrayDestroy(psa);
            return hr;
        }
    }
    // VariantInit overwrites without freeing, so `out` may come in uninitialised but must not own
    // anything.
    VariantInit(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    // From here the VARIANT owns the array, and VariantClear on it destroys both the array and its
    // elements.
    out->parray = psa;
    return S_OK;
}

VARIANT I2(SHORT v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I2;
    r.iVal = v;
    return r;
}

VARIANT R8(double v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_R8;
    r.dblVal = v;
    return r;
}

// What the MTA thread saw, checked afterwards on the test's thread.
struct Seen {
    // The results start at values the checks reject, E_FAIL for each HRESULT, so a step that was
    // never reached is reported as a failure and not taken for a success.
    APTTYPE apartment = APTTYPE_CURRENT;
    HRESULT unmarshal = E_FAIL;
    HRESULT connect = E_FAIL;
    HRESULT writeInt32 = E_FAIL;
    HRESULT readInt32 = E_FAIL;
    LONG int32 = 0;
    HRESULT readBool = E_FAIL;
    VARIANT_BOOL boolean = 0;
    HRESULT readReal64 = E_FAIL;
    double real64 = 0;
    HRESULT writeVar = E_FAIL;
    HRESULT readVar = E_FAIL;
    VARTYPE readVarType = VT_EMPTY;
    std::wstring text;
    HRESULT writeArray = E_FAIL;
    HRESULT readArray = E_FAIL;
    VARTYPE arrayType = VT_EMPTY;
    LONG arrayLower = -1, arrayUpper = -1;
    std::vector<VARTYPE> elementTypes;
    std::vector<SHORT> elements;
    HRESULT writeCommand = E_FAIL;
    HRESULT dispatchId = E_FAIL;
    DISPID commandDispId = 0;
    HRESULT invokeReadInt16 = E_FAIL;
    // Kept apart from the value, so that a result of the wrong type can be told from a short that
    // happens to be 0.
    VARIANT_BOOL invokeResultIsI2 = VARIANT_FALSE;
    SHORT invokeInt16 = 0;
};

class ApartmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Device().Reset();
        // Checked before the object is made, as a failed registration would make each later check
        // meaningless.
        ASSERT_EQ(m_registration.Status(), S_OK);
        APTTYPE type;
        APTTYPEQUALIFIER qualifier;
        ASSERT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
        // Without a single-threaded apartment here the calls would need no marshalling to this
        // thread, and the thread checks would prove nothing. The main thread's apartment reports
        // itself as MAINSTA.
        ASSERT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA);
        m_sync = CreateSync();
        ASSERT_NE(m_sync, nullptr);
        // Runs on whichever thread makes the device call, which is why the thread is noted here.
        // It captures the fixture, so it must not be called once the fixture is gone.
        Device().responder = [this](const DeviceCall& call) {
            m_script.threads.push_back(GetCurrentThreadId());
            // Operation, group and offset must all match. A call the test did not foresee gets
            // E_UNEXPECTED, which then turns up as the result of the proxy's method.
            const auto it = m_script.answers.find({call.op, call.group, call.offset});
            return it == m_script.answers.end() ? Reply{E_UNEXPECTED, {}, 0, 0} : it->second;
        };
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped at an assertion, so the object may not exist.
        if (m_sync) m_sync->Release();
        Device().Reset();
    }

    // As a member it is set up before SetUp and taken down after TearDown, and so outlives the
    // object.
    FakeRouterRegistration m_registration;
    IDaZozozoSync2* m_sync = nullptr;
    Script m_script;
};

TEST_F(ApartmentTest, MtaCallsReachTheObjectOnItsOwnThreadThroughTheTypeLibraryMarshaller)
{
    const Reply ok{};
    m_script.answers = {
        {{Op::Write, kSampleVarArea, 8}, ok},
        {{Op::Read, kSampleVarArea, 12}, {S_OK, Le32(0xFFFFFFFE), 0, 0}},        // -2
        {{Op::Read, kSampleBitArea, 0}, {S_OK, {0x80}, 0, 0}},                   // nonzero is true
        {{Op::Read, kSampleVarArea, 16}, {S_OK, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 0, 0}},  // 1.0
        {{Op::ReadWrite, kHandleGroup, 0}, {S_OK, Le32(7), 0, 0}},      // handle 7
        {{Op::ReadWrite, kInfoGroup, 0}, {S_OK, SymbolInfo(6, 30), 0, 0}},  // string, 6 bytes
        {{Op::Write, kValueGroup, 7}, ok},
        {{Op::Read, kValueGroup, 7}, {S_OK, {'P', 'u', 'm', 'p', 0, 'x'}, 0, 0}},
        {{Op::Write, kFreeGroup, 0}, ok},
        {{Op::Write, kSampleVarArea, 32}, ok},
        {{Op::Read, kSampleVarArea, 40}, {S_OK, {0xFE, 0xFF, 0x01, 0x00, 0x00, 0x80}, 0, 0}},
        {{Op::Write, kSampleSpareGroup, 5}, ok},
        {{Op::Read, kSampleVarArea, 48}, {S_OK, {0x34, 0x12}, 0, 0}},
    };

    IStream* stream = nullptr;
    // Must happen on this thread, where the object lives. The stream may be handed to another
    // thread and is good for one unmarshalling.
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDaZozozoSync2, m_sync, &stream), S_OK);

    Seen seen;
    const bool finished = RunInMta([&] {
        APTTYPEQUALIFIER qualifier;
        CoGetApartmentType(&seen.apartment, &qualifier);
        IDaZozozoSync2* proxy = nullptr;
        // Releases the stream in any case, so nothing is left to free when it fails.
        seen.unmarshal = CoGetInterfaceAndReleaseStream(stream, IID_IDaZozozoSync2,
                                                        reinterpret_cast<void**>(&proxy));
        if (FAILED(seen.unmarshal) || !proxy) return;

        BSTR address = SysAllocString(L"5.12.34.56.1.1");
        seen.connect = proxy->ConnectTo(address, kSampleTargetPort);
        SysFreeString(address);

        // Goes out lowest byte first, as 04 03 02 01.
        seen.writeInt32 = proxy->WriteInt32(kSampleVarArea, 8, 0x01020304);
        seen.readInt32 = proxy->ReadInt32(kSampleVarArea, 12, &seen.int32);
        seen.readBool = proxy->ReadBool(kSampleBitArea, 0, &seen.boolean);
        seen.readReal64 = proxy->ReadReal64(kSampleVarArea, 16, &seen.real64);

        BSTR name = SysAllocString(L"Line.sName");
        VARIANT text;
        VariantInit(&text);
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocString(L"Conveyor");
        seen.writeVar = proxy->WriteVar(name, text);  // cut to the 6-byte field
        // The argument was passed by value but still belongs to this side, string included.
        VariantClear(&text);
        VARIANT read;
        VariantInit(&read);
        // The device returns six bytes, "Pump", a zero and an 'x'. The text ends at the zero, so
        // the 'x' must not appear.
        seen.readVar = proxy->ReadVar(name, &read);
        seen.readVarType = read.vt;
        // Copied into a wstring because VariantClear frees the BSTR two lines further on.
        if (read.vt == VT_BSTR && read.bstrVal) seen.text = read.bstrVal;
        VariantClear(&read);
        SysFreeString(name);

        VARIANT array;
        // The double 2.9 is truncated to 2, so the six bytes written are FE FF 02 00 34 12. If the
        // array cannot be made, writeArray stays E_FAIL.
        if (SUCCEEDED(MakeVariantArray({I2(-2), R8(2.9), I2(0x1234)}, &array))) {
            seen.writeArray = proxy->WriteArrayOfInt16(kSampleVarArea, 32, &array);
            VariantClear(&array);
        }
        VARIANT out;
        VariantInit(&out);
        // Three shorts need 6 bytes from the device: FE FF is -2, 01 00 is 1 and 00 80 is -32768.
        seen.readArray = proxy->ReadArrayOfInt16(kSampleVarArea, 40, 3, &out);
        seen.arrayType = out.vt;
        if (out.vt == (VT_ARRAY | VT_VARIANT) && out.parray && SafeArrayGetDim(out.parray) == 1) {
            SafeArrayGetLBound(out.parray, 1, &seen.arrayLower);
            SafeArrayGetUBound(out.parray, 1, &seen.arrayUpper);
            // The limit of 16 keeps the loop short should the bounds come back wrong. The checks
            // on the bounds and elements then report it.
            for (LONG i = seen.arrayLower; i <= seen.arrayUpper && i - seen.arrayLower < 16; ++i) {
                VARIANT e;
                VariantInit(&e);
                if (SUCCEEDED(SafeArrayGetElement(out.parray, &i, &e))) {
                    seen.elementTypes.push_back(e.vt);
                    seen.elements.push_back(e.vt == VT_I2 ? e.iVal : 0);
                }
                // SafeArrayGetElement hands out a copy, which has to be cleared separately from
                // the array.
                VariantClear(&e);
            }
        }
        VariantClear(&out);

        seen.writeCommand = proxy->WriteCommand(kSampleSpareGroup, 5);

        // Late-bound through the same proxy: the dispatch half of the
        // dual interface crosses the apartment as well.
        OLECHAR* names[] = {const_cast<OLECHAR*>(L"writecommand")};
        // Written in lower case on purpose of the lookup, which ignores case and still gives 30.
        seen.dispatchId = proxy->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &seen.commandDispId);
        VARIANT args[2];
        VariantInit(&args[0]);
        VariantInit(&args[1]);
        args[1].vt = VT_I4;  // arguments go in reverse order
        args[1].lVal = kSampleVarArea;
        args[0].vt = VT_I4;
        args[0].lVal = 48;
        // Two arguments and none of them named. With the reverse order, args[1] is the group and
        // args[0] the offset, 48.
        DISPPARAMS params{args, nullptr, 2, 0};
        VARIANT result;
        VariantInit(&result);
        // Number 14 is ReadInt16. The device answers 34 12, which must come back as a VT_I2 of
        // 0x1234.
        seen.invokeReadInt16 = proxy->Invoke(14, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                             &result, nullptr, nullptr);
        seen.invokeResultIsI2 = result.vt == VT_I2 ? VARIANT_TRUE : VARIANT_FALSE;
        if (result.vt == VT_I2) seen.invokeInt16 = result.iVal;
        VariantClear(&result);

        // Released inside the body, before MtaThread leaves the apartment.
        proxy->Release();
    });
    // Stops here on a time-out, because `seen` may be read only once the other thread is done with
    // it.
    ASSERT_TRUE(finished) << "the MTA thread did not finish within 60 s";

    EXPECT_EQ(seen.apartment, APTTYPE_MTA);
    ASSERT_EQ(seen.unmarshal, S_OK) << Hr(seen.unmarshal) << " (is the type library registered?)";
    EXPECT_EQ(seen.connect, S_OK) << Hr(seen.connect);
    // The six decimal parts of the address passed to ConnectTo: 12 is 0x0C, 34 is 0x22 and 56 is
    // 0x38.
    const unsigned char expectedNetId[6] = {0x05, 0x0C, 0x22, 0x38, 0x01, 0x01};
    EXPECT_EQ(std::memcmp(Device().lastNetId.b, expectedNetId, 6), 0);
    EXPECT_EQ(Device().lastPortNumber, kSampleTargetPort);

    EXPECT_EQ(seen.writeInt32, S_OK) << Hr(seen.writeInt32);
    EXPECT_EQ(seen.readInt32, S_OK) << Hr(seen.readInt32);
    EXPECT_EQ(seen.int32, -2);
    EXPECT_EQ(seen.readBool, S_OK) << Hr(seen.readBool);
    EXPECT_EQ(seen.boolean, VARIANT_TRUE);
    EXPECT_EQ(seen.readReal64, S_OK) << Hr(seen.readReal64);
    EXPECT_EQ(seen.real64, 1.0);

    EXPECT_EQ(seen.writeVar, S_OK) << Hr(seen.writeVar);
    EXPECT_EQ(seen.readVar, S_OK) << Hr(seen.readVar);
    EXPECT_EQ(seen.readVarType, VT_BSTR);
    EXPECT_EQ(seen.text, L"Pump");

    EXPECT_EQ(seen.writeArray, S_OK) << Hr(seen.writeArray);
    EXPECT_EQ(seen.readArray, S_OK) << Hr(seen.readArray);
    EXPECT_EQ(seen.arrayType, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(seen.arrayLower, 0);
    EXPECT_EQ(seen.arrayUpper, 2);
    EXPECT_EQ(seen.elementTypes, (std::vector<VARTYPE>{VT_I2, VT_I2, VT_I2}));
    EXPECT_EQ(seen.elements, (std::vector<SHORT>{-2, 1, SHORT(-32768)}));

    EXPECT_EQ(seen.writeCommand, S_OK) << Hr(seen.writeCommand);
    EXPECT_EQ(seen.dispatchId, S_OK) << Hr(seen.dispatchId);
    EXPECT_EQ(seen.commandDispId, 30);
    EXPECT_EQ(seen.invokeReadInt16, S_OK) << Hr(seen.invokeReadInt16);
    EXPECT_EQ(seen.invokeResultIsI2, VARIANT_TRUE);
    EXPECT_EQ(seen.invokeInt16, 0x1234);

    // Exactly these device calls, with these bytes, all on this thread.
    std::vector<uint8_t> name = Bytes("Line.sName");
    // ConnectTo makes no device call. WriteVar and ReadVar each take four: get the handle, get the
    // symbol information, access the value, free the handle. "Conveyor" is cut to five characters
    // and a zero to fill the 6-byte field.
    EXPECT_TRUE(CallsAre({
        WriteCall(kSampleVarArea, 8, {0x04, 0x03, 0x02, 0x01}),
        ReadCall(kSampleVarArea, 12, 4),
        ReadCall(kSampleBitArea, 0, 1),
        ReadCall(kSampleVarArea, 16, 8),
        ReadWriteCall(kHandleGroup, 0, 4, name),
        ReadWriteCall(kInfoGroup, 0, 65535, name),
        WriteCall(kValueGroup, 7, {'C', 'o', 'n', 'v', 'e', 0}),
        WriteCall(kFreeGroup, 0, Le32(7)),
        ReadWriteCall(kHandleGroup, 0, 4, name),
        ReadWriteCall(kInfoGroup, 0, 65535, name),
        ReadCall(kValueGroup, 7, 6),
        WriteCall(kFreeGroup, 0, Le32(7)),
        WriteCall(kSampleVarArea, 32, {0xFE, 0xFF, 0x02, 0x00, 0x34, 0x12}),
        ReadCall(kSampleVarArea, 40, 6),
        WriteCall(kSampleSpareGroup, 5, {}),
        ReadCall(kSampleVarArea, 48, 2),
    }));
    const DWORD self = GetCurrentThreadId();
    for (size_t i = 0; i < m_script.threads.size(); ++i)
        EXPECT_EQ(m_script.threads[i], self) << "device call " << i << " ran on another thread";
}

// A failure HRESULT of the device crosses the apartment unchanged, and a
// refused argument is refused before any device call.
TEST_F(ApartmentTest, FailuresCrossTheApartmentUnchanged)
{
    const HRESULT deviceError = static_cast<HRESULT>(0x80040803);  // unknown symbol
    // The handle request is the one thing answered, and with a failure. Any further call would get
    // E_UNEXPECTED and also show in the record.
    m_script.answers = {{{Op::ReadWrite, kHandleGroup, 0}, {deviceError, {}, 0, 0}}};

    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDaZozozoSync2, m_sync, &stream), S_OK);
    HRESULT unmarshal = E_FAIL, connect = E_FAIL, readVar = E_FAIL, badArray = E_FAIL;
    // Starts as VT_NULL, so that VT_EMPTY afterwards must have come from the VARIANT and not from
    // a step that was skipped.
    VARTYPE afterFailure = VT_NULL;
    const bool finished = RunInMta([&] {
        IDaZozozoSync2* proxy = nullptr;
        unmarshal = CoGetInterfaceAndReleaseStream(stream, IID_IDaZozozoSync2, reinterpret_cast<void**>(&proxy));
        if (FAILED(unmarshal) || !proxy) return;
        BSTR address = SysAllocString(L"1.2.3.4.1.1");
        connect = proxy->ConnectTo(address, kSampleTargetPort);
        SysFreeString(address);
        BSTR name = SysAllocString(L"Line.nMissing");
        VARIANT v;
        VariantInit(&v);
        readVar = proxy->ReadVar(name, &v);
        afterFailure = v.vt;
        VariantClear(&v);
        SysFreeString(name);
        VARIANT notArray;
        VariantInit(&notArray);
        notArray.vt = VT_I4;
        notArray.lVal = 5;
        // A VT_I4 is no array. The refusal is the method's own E_INVALIDARG, and no write is
        // recorded.
        badArray = proxy->WriteArrayOfInt32(kSampleVarArea, 0, &notArray);
        proxy->Release();
    });
    ASSERT_TRUE(finished) << "the MTA thread did not finish within 60 s";
    ASSERT_EQ(unmarshal, S_OK) << Hr(unmarshal);
    EXPECT_EQ(connect, S_OK) << Hr(connect);
    EXPECT_EQ(readVar, deviceError) << Hr(readVar);
    EXPECT_EQ(afterFailure, VT_EMPTY);
    EXPECT_EQ(badArray, E_INVALIDARG) << Hr(badArray);
    // One call in all: without a handle ReadVar asks for no symbol information, reads no value and
    // has nothing to free.
    EXPECT_TRUE(CallsAre({ReadWriteCall(kHandleGroup, 0, 4, Bytes("Line.nMissing"))}));
}

// The global interface table hands out the base interface; the MTA thread
// asks the proxy for IDaZozozoSync2, which the object answers across the
// apartment, and reaches WriteCommand through it.
TEST_F(ApartmentTest, BaseInterfaceFromTheGlobalInterfaceTableQueriesForTheSecond)
{
    m_script.answers = {
        {{Op::Write, 0x1000, 1}, {}},
        {{Op::Read, kSampleVarArea, 0}, {S_OK, Le32(42), 0, 0}},
    };
    IGlobalInterfaceTable* git = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git)),
              S_OK);
    DWORD cookie = 0;
    // The cast makes the pointer match the interface ID given beside it, since the table takes it
    // as a plain IUnknown.
    ASSERT_EQ(git->RegisterInterfaceInGlobal(static_cast<IDaZozozoSync*>(m_sync), IID_IDaZozozoSync, &cookie), S_OK);

    HRESULT fetched = E_FAIL, query = E_FAIL, connect = E_FAIL, command = E_FAIL, read = E_FAIL;
    LONG value = 0;
    // Starts as true, the failing value, so that a query that never happened does not pass the
    // proxy check.
    bool sameAsBase = true;
    const bool finished = RunInMta([&] {
        IDaZozozoSync* base = nullptr;
        // The table may be used from any apartment of the process, so `git` itself crosses to this
        // thread without marshalling.
        fetched = git->GetInterfaceFromGlobal(cookie, IID_IDaZozozoSync, reinterpret_cast<void**>(&base));
        if (FAILED(fetched) || !base) return;
        IDaZozozoSync2* second = nullptr;
        query = base->QueryInterface(IID_IDaZozozoSync2, reinterpret_cast<void**>(&second));
        if (SUCCEEDED(query) && second) {
            // Across the apartment each interface has a proxy of its own.
            sameAsBase = static_cast<void*>(second) == static_cast<void*>(base);
            BSTR address = SysAllocString(L"5.12.34.56.1.1");
            connect = second->ConnectTo(address, kSampleTargetPort);
            SysFreeString(address);
            command = second->WriteCommand(0x1000, 1);
            // Read through `base` although the connection was made through `second`: both proxies
            // lead to the same object.
            read = base->ReadInt32(kSampleVarArea, 0, &value);
            second->Release();
        }
        base->Release();
    });
    // Done before the assertions, which would leave the test early and keep the table's reference
    // to the object.
    git->RevokeInterfaceFromGlobal(cookie);
    git->Release();
    ASSERT_TRUE(finished) << "the MTA thread did not finish within 60 s";
    ASSERT_EQ(fetched, S_OK) << Hr(fetched);
    EXPECT_EQ(query, S_OK) << Hr(query);
    EXPECT_FALSE(sameAsBase) << "the call did not go through a proxy";
    EXPECT_EQ(connect, S_OK) << Hr(connect);
    EXPECT_EQ(command, S_OK) << Hr(command);
    EXPECT_EQ(read, S_OK) << Hr(read);
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(CallsAre({WriteCall(0x1000, 1, {}), ReadCall(kSampleVarArea, 0, 4)}));
    const DWORD self = GetCurrentThreadId();
    // Both device calls must have run on this thread, the one that created the object.
    for (DWORD t : m_script.threads) EXPECT_EQ(t, self);
}

}  // namespace
