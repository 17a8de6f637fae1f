// Router faults played by the soft controller from its fault plan, through
// the object and the real device router: a controller that stops
// answering, drops the connection, answers an error, a wrong request id or
// command, an oversized or misshapen reply, answers late, is killed in the
// middle of a request, or refuses connections. Each request ends within its
// time-out with its documented HRESULT, no request is sent twice, a late
// reply is never taken as the answer to a later request, the next request
// after the controller is back succeeds, and the object leaves nothing
// behind when it goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "tests/router/controller_process.h"
#include "tests/reliability/leak_checks.h"
#include "tests/router/router_fixture.h"
#include "tests/support/sync_module.h"
#include "common/wire_codec.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;
namespace wire = dz::wire;

// The router's time-outs for these tests, and the slack that scheduling
// under Wine may add to a bounded request.
const DWORD kTimeoutMs = 1000;
const DWORD kConnectTimeoutMs = 500;
const DWORD kSlackMs = 2000;

std::string ConfigWith(const std::string& faults, const std::string& top = "")
{
    return "{ " + top + R"(
  "max_handles": 64,
  "areas": [ { "group": "0x2000", "size": 256 }, { "group": "0x2040", "size": 64 } ],
  "variables": [
    { "name": "Line.counter", "type": "INT32", "group": "0x2000", "offset": 0, "value": 7 },
    { "name": "Line.broken", "type": "INT16", "group": "0x2000", "offset": 32, "value": 1 },
    { "name": "Line.slow", "type": "INT32", "group": "0x2000", "offset": 36, "value": 3 },
    { "name": "late.first", "type": "INT32", "group": "0x2040", "offset": 0, "value": 111 },
    { "name": "late.second", "type": "INT32", "group": "0x2040", "offset": 4, "value": 222 }
  ],
  "faults": [ )" + faults + " ] }";
}

BSTR Text(const std::wstring& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// A call with the time it took.
struct Timed {
    HRESULT hr = E_UNEXPECTED;
    DWORD ms = 0;
};

Timed Time(const std::function<HRESULT()>& call)
{
    const ULONGLONG start = GetTickCount64();
    Timed t;
    t.hr = call();
    t.ms = static_cast<DWORD>(GetTickCount64() - start);
    return t;
}

// Kills the controller while the test thread's request waits for its answer.
DWORD WINAPI KillAfterAWhile(void* controller)
{
    Sleep(300);
    static_cast<ControllerProcess*>(controller)->Kill();
    return 0;
}

class RouterFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ControllerProcess::IsBuilt()) GTEST_SKIP() << "DaZozozoController.exe is not built";
        ASSERT_TRUE(PrepareLeakChecks());
        ASSERT_EQ(m_router.Status(), S_OK) << "DaZozozoRouter.dll not loaded";
        ASSERT_TRUE(m_isolated.Ok());
        SetRouterSetting(HKEY_CURRENT_USER, L"TimeoutMs", kTimeoutMs);
        SetRouterSetting(HKEY_CURRENT_USER, L"ConnectTimeoutMs", kConnectTimeoutMs);
        ASSERT_TRUE(ModuleAllocations::Watch(GetModuleHandleW(L"DaZozozoRouter.dll")));
        static bool warmedUp = false;
        if (!warmedUp) {
            // One whole connection first, so that what the modules keep for
            // their lives is made before anything is counted.
            warmedUp = true;
            StartController(ConfigWith(""));
            ASSERT_HR(S_OK, ConnectObject());
            ExpectWorking("warming up");
            m_sync->Release();
            m_sync = nullptr;
            m_route.reset();
            m_controller.reset();
        }
        m_module0 = ModuleAllocations::Outstanding();
        m_task0 = TaskAllocations::Outstanding();
    }
    void TearDown() override
    {
        if (m_sync) m_sync->Release();
        m_sync = nullptr;
        m_observer.Reset();
        m_route.reset();
        if (IsSkipped()) return;
        EXPECT_TRUE(ConnectMutexFreeForOtherThread()) << "the connection mutex is still held";
        EXPECT_EQ(ModuleAllocations::Outstanding() - m_module0, 0) << "module heap blocks left behind";
        EXPECT_EQ(TaskAllocations::Outstanding() - m_task0, 0) << "BSTRs or SAFEARRAYs left behind";
    }

    // Starts a controller with this configuration and routes the test's net
    // address to it.
    void StartController(const std::string& config)
    {
        m_controller = std::make_unique<ControllerProcess>(config);
        ASSERT_TRUE(m_controller->Start()) << "the soft controller did not start";
        m_route = std::make_unique<ScopedRoute>(HKEY_CURRENT_USER, m_id,
                                                L"127.0.0.1:" + std::to_wstring(m_controller->Port()));
    }

    HRESULT ConnectObject()
    {
        if (!m_sync) m_sync = CreateSync();
        if (!m_sync) return E_UNEXPECTED;
        BSTR text = Text(NetIdText(m_id));
        const HRESULT hr = m_sync->ConnectTo(text, kSampleTargetPort);
        SysFreeString(text);
        return hr;
    }

    // A second connection to the same controller, straight through a port,
    // to look at the controller from outside the object.
    HRESULT ConnectObserver()
    {
        dz::ComPtr<DeviceRouter> router;
        RETURN_IF_FAILED(CreateRouter(&router));
        return router->Connect(&m_id, kSampleTargetPort, m_observer.Put());
    }

    // The handle that the controller hands out next: handles are counted
    // across the controller, so this tells how many handle requests it has
    // served.
    uint32_t ObserveNextHandle()
    {
        const char name[] = "Line.counter";
        uint8_t bytes[4] = {};
        ULONG n = 0;
        EXPECT_HR(S_OK, m_observer->ReadWrite(0xF003, 0, 4, &n, bytes, sizeof name - 1,
                                              reinterpret_cast<const BYTE*>(name)));
        EXPECT_HR(S_OK, m_observer->Write(0xF006, 0, 4, bytes));
        return wire::get_u32(bytes);
    }

    // The object's next request succeeds and reads what the controller holds.
    void ExpectWorking(const std::string& what)
    {
        LONG value = 0;
        EXPECT_HR(S_OK, m_sync->ReadInt32(kSampleVarArea, 0, &value)) << what << ": the next request failed";
        EXPECT_EQ(value, 7) << what;
    }

    ScopedRegistryOverride m_isolated{HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
    RealRouterRegistration m_router;
    RixNetId m_id = UniqueNetId();
    std::unique_ptr<ControllerProcess> m_controller;
    std::unique_ptr<ScopedRoute> m_route;
    IDaZozozoSync2* m_sync = nullptr;
    dz::ComPtr<DevicePort> m_observer;
    long m_module0 = 0;
    long m_task0 = 0;
};

// One rule of the fault plan each: the request it hits fails within its
// time-out with the documented HRESULT, and the next request succeeds (on
// the same connection or a new one, as the router decides).
TEST_F(RouterFaultTest, EachFaultOfThePlanEndsItsRequestAndTheNextOneSucceeds)
{
    struct Row {
        const char* what;
        const char* faults;
        const char* top;
        HRESULT expected;
        std::function<HRESULT(IDaZozozoSync2*)> call;
    };
    BSTR broken = SysAllocString(L"Line.broken");
    auto readInt32 = [](IDaZozozoSync2* s) { LONG v = 0; return s->ReadInt32(kSampleVarArea, 0, &v); };
    const Row rows[] = {
        {"stops answering", R"({ "action": "freeze", "after": 1 })", "", wire::kHrTimeout, readInt32},
        {"drops the connection", R"({ "action": "drop", "after": 1, "count": 1 })", "", wire::kHrConnectionLost,
         [](IDaZozozoSync2* s) { return s->WriteInt32(kSampleVarArea, 4, 5); }},
        {"an error for a name (read)", R"({ "action": "error", "name": "Line.broken", "result": 9 })", "",
         wire::kHrDeviceError, [broken](IDaZozozoSync2* s) {
             VARIANT v;
             VariantInit(&v);
             const HRESULT hr = s->ReadVar(broken, &v);
             VariantClear(&v);
             return hr;
         }},
        {"an error for a name (write)", R"({ "action": "error", "name": "Line.broken", "result": 9 })", "",
         wire::kHrDeviceError, [broken](IDaZozozoSync2* s) {
             VARIANT v;
             VariantInit(&v);
             V_VT(&v) = VT_I4;
             V_I4(&v) = 5;
             return s->WriteVar(broken, v);
         }},
        {"an error for an address", R"({ "action": "error", "group": "0x2000", "offset": 8, "result": 2 })", "",
         wire::kHrOutOfRange, [](IDaZozozoSync2* s) {
             VARIANT v;
             VariantInit(&v);
             const HRESULT hr = s->ReadArrayOfInt32(kSampleVarArea, 8, 2, &v);
             VariantClear(&v);
             return hr;
         }},
        {"a reply with a wrong request id", R"({ "action": "wrong_id", "after": 1, "count": 1 })", "",
         wire::kHrBadReply, [](IDaZozozoSync2* s) { SHORT v = 0; return s->ReadInt16(kSampleVarArea, 0, &v); }},
        {"a reply with a wrong command", R"({ "action": "wrong_command", "after": 1, "count": 1 })", "",
         wire::kHrBadReply, [](IDaZozozoSync2* s) { DOUBLE v = 0; return s->ReadReal64(kSampleVarArea, 0, &v); }},
        {"an oversized reply", R"({ "action": "oversized", "after": 1, "count": 1 })", "", wire::kHrBadReply,
         [](IDaZozozoSync2* s) { LONG v = 0; return s->ReadQelState(&v); }},
        {"a read reply one byte short", R"({ "action": "bad_payload", "command": "Read", "after": 1, "count": 1 })",
         "", wire::kHrBadReply, readInt32},
        {"a write reply with a payload", R"({ "action": "bad_payload", "command": "Write", "count": 1 })", "",
         wire::kHrBadReply, [](IDaZozozoSync2* s) { return s->WriteCommand(kSampleVarArea, 12); }},
        {"answers late, within the time-out", R"({ "action": "delay", "command": "Read", "ms": 300 })", "", S_OK,
         readInt32},
        {"starts stopped", "", R"("run_state": 6,)", S_OK, [](IDaZozozoSync2* s) {
             LONG state = 0;
             const HRESULT hr = s->ReadQelState(&state);
             return SUCCEEDED(hr) && state != 6 ? E_UNEXPECTED : hr;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartController(ConfigWith(row.faults, row.top));
        if (HasFatalFailure()) break;
        ASSERT_HR(S_OK, ConnectObject());
        ExpectWorking("before the fault");  // the one request that "after": 1 lets pass
        const Timed t = Time([&] { return row.call(m_sync); });
        std::printf("  %-36s %s after %lu ms\n", row.what, HrText(t.hr).c_str(), static_cast<unsigned long>(t.ms));
        EXPECT_HR(row.expected, t.hr);
        EXPECT_LE(t.ms, kTimeoutMs + kSlackMs) << "the request outlived its time-out";
        ExpectWorking("after the fault");
        m_sync->Release();
        m_sync = nullptr;
        m_route.reset();
        m_controller.reset();
    }
    SysFreeString(broken);
}

// A reply that comes after its request timed out is dropped: the next
// request gets its own answer, also once the late reply has been sent.
TEST_F(RouterFaultTest, ALateReplyIsNeverTakenAsTheAnswerToALaterRequest)
{
    StartController(ConfigWith(R"({ "action": "delay", "command": "Read", "group": "0x2040", "offset": 0, "ms": 2500 })"));
    ASSERT_HR(S_OK, ConnectObject());
    LONG value = 0;
    const Timed late = Time([&] { return m_sync->ReadInt32(kSampleFreeArea, 0, &value); });
    EXPECT_HR(wire::kHrTimeout, late.hr);
    EXPECT_GE(late.ms + 50, kTimeoutMs) << "timed out before its time-out";
    EXPECT_LE(late.ms, kTimeoutMs + kSlackMs);

    value = 0;
    EXPECT_HR(S_OK, m_sync->ReadInt32(kSampleFreeArea, 4, &value));
    EXPECT_EQ(value, 222) << "the late reply (111) was taken for this request's";
    Sleep(2000);  // the late reply has been sent by now, on the connection the router gave up
    value = 0;
    EXPECT_HR(S_OK, m_sync->ReadInt32(kSampleFreeArea, 4, &value));
    EXPECT_EQ(value, 222);
}

// A request that timed out, or whose connection broke, is not sent again:
// the controller served each handle request once, and a timed-out write
// took effect once and was not repeated over a later write.
TEST_F(RouterFaultTest, NoRequestIsSentTwice)
{
    StartController(ConfigWith(R"({ "action": "delay", "name": "Line.slow", "ms": 2500 },
        { "action": "delay", "command": "Write", "group": "0x2000", "offset": 16, "ms": 2500 })"));
    ASSERT_HR(S_OK, ConnectObject());
    ASSERT_HR(S_OK, ConnectObserver());
    ASSERT_EQ(ObserveNextHandle(), 1u);

    BSTR slow = SysAllocString(L"Line.slow");
    VARIANT v;
    VariantInit(&v);
    const Timed byName = Time([&] { return m_sync->ReadVar(slow, &v); });
    EXPECT_HR(wire::kHrTimeout, byName.hr);
    EXPECT_LE(byName.ms, kTimeoutMs + kSlackMs);
    VariantClear(&v);
    // The timed-out handle request was carried out once (handle 2): had it
    // been sent again, the next handle would be 4 or more.
    EXPECT_EQ(ObserveNextHandle(), 3u);

    const Timed write = Time([&] { return m_sync->WriteInt32(kSampleVarArea, 16, 1111); });
    EXPECT_HR(wire::kHrTimeout, write.hr);
    EXPECT_LE(write.ms, kTimeoutMs + kSlackMs);
    EXPECT_HR(S_OK, m_sync->WriteInt32(kSampleVarArea, 16 + 4, 2222));
    Sleep(2000);
    uint8_t bytes[8] = {};
    ULONG n = 0;
    ASSERT_HR(S_OK, m_observer->Read(kSampleVarArea, 16, 8, &n, bytes));
    EXPECT_EQ(wire::get_u32(bytes), 1111u) << "the timed-out write took effect once";
    EXPECT_EQ(wire::get_u32(bytes + 4), 2222u);
    ExpectWorking("afterwards");
    SysFreeString(slow);
}

// The controller is killed while a request waits for its answer: the
// request fails at once with the lost connection, requests while it is gone
// fail as unreachable within the connection time-out, and the first request
// after it is back succeeds.
TEST_F(RouterFaultTest, AControllerKilledInTheMiddleOfARequest)
{
    StartController(ConfigWith(R"({ "action": "delay", "command": "Write", "group": "0x2000", "offset": 12, "ms": 5000 })"));
    ASSERT_HR(S_OK, ConnectObject());
    ControllerProcess* controller = m_controller.get();
    HANDLE killer = CreateThread(nullptr, 0, &KillAfterAWhile, controller, 0, nullptr);
    ASSERT_NE(killer, nullptr);
    const Timed t = Time([&] { return m_sync->WriteInt32(kSampleVarArea, 12, 42); });
    WaitForSingleObject(killer, 15000);
    CloseHandle(killer);
    EXPECT_TRUE(t.hr == wire::kHrConnectionLost || t.hr == wire::kHrTimeout) << HrText(t.hr);
    EXPECT_LE(t.ms, kTimeoutMs + kSlackMs);

    for (int i = 0; i < 2; ++i) {
        LONG value = 0;
        const Timed gone = Time([&] { return m_sync->ReadInt32(kSampleVarArea, 0, &value); });
        EXPECT_TRUE(gone.hr == wire::kHrUnreachable || gone.hr == wire::kHrConnectionLost) << HrText(gone.hr);
        EXPECT_LE(gone.ms, kConnectTimeoutMs + kTimeoutMs + kSlackMs);
    }
    ASSERT_TRUE(m_controller->Start(m_controller->Port())) << "the controller did not take its port again";
    ExpectWorking("after the restart");
}

// A controller at its most connections gives the place of the connection
// idle longest to a newcomer: ConnectTo succeeds and its requests are served.
// A controller that refuses connections (nothing listens): ConnectTo fails
// as unreachable within the connection time-out and keeps no mutex. Once it
// accepts again, ConnectTo succeeds.
TEST_F(RouterFaultTest, AControllerThatRefusesConnections)
{
    StartController(ConfigWith("", R"("max_connections": 1,)"));
    ASSERT_HR(S_OK, ConnectObserver());
    ASSERT_HR(S_OK, ConnectObject());
    ExpectWorking("with the place of the idle connection");

    m_sync->Release();
    m_sync = nullptr;
    m_controller->Kill();
    const Timed refused = Time([&] { return ConnectObject(); });
    EXPECT_HR(wire::kHrUnreachable, refused.hr);
    EXPECT_LE(refused.ms, kConnectTimeoutMs + kSlackMs);
    EXPECT_TRUE(ConnectMutexFreeForOtherThread());
    ASSERT_TRUE(m_controller->Start(m_controller->Port()));
    ASSERT_HR(S_OK, ConnectObject());
    ExpectWorking("after the restart");
}

// Every allocation that the object and the router make for a request is
// refused in turn (the router's buffers and frames included): the request
// fails with E_OUTOFMEMORY, no exception escapes either module, nothing is
// left behind, and the next request succeeds.
TEST_F(RouterFaultTest, EachAllocationOfARequestIsRefusedInTurn)
{
    StartController(ConfigWith(""));
    ASSERT_HR(S_OK, ConnectObject());
    BSTR counter = SysAllocString(L"Line.counter");
    struct Call {
        const char* what;
        std::function<HRESULT(IDaZozozoSync2*)> call;
        bool releases = false;    // ends with a handle release, whose failure changes nothing
        bool reconnects = false;  // ConnectTo: a failure leaves the object unconnected
    };
    BSTR address = Text(NetIdText(m_id));
    const Call calls[] = {
        {"ReadInt32", [](IDaZozozoSync2* s) { LONG v = 0; return s->ReadInt32(kSampleVarArea, 0, &v); }},
        {"WriteInt32", [](IDaZozozoSync2* s) { return s->WriteInt32(kSampleVarArea, 64, 9); }},
        {"ReadArrayOfInt16", [](IDaZozozoSync2* s) {
             VARIANT v;
             VariantInit(&v);
             const HRESULT hr = s->ReadArrayOfInt16(kSampleVarArea, 64, 16, &v);
             VariantClear(&v);
             return hr;
         }},
        {"ReadQelState", [](IDaZozozoSync2* s) { LONG v = 0; return s->ReadQelState(&v); }},
        {"ReadVar", [counter](IDaZozozoSync2* s) {
             VARIANT v;
             VariantInit(&v);
             const HRESULT hr = s->ReadVar(counter, &v);
             VariantClear(&v);
             return hr;
         }, true},
        {"ConnectTo", [address](IDaZozozoSync2* s) { return s->ConnectTo(address, kSampleTargetPort); }, false, true},
    };
    // The first exception thrown in a module has its unwinder sort the
    // module's frame tables, which it keeps for the module's life: one
    // refusal first, then the counting starts afresh.
    const long beforeFirstThrow = ModuleAllocations::Outstanding();
    ModuleAllocations::RefuseNth(0);
    calls[0].call(m_sync);
    ModuleAllocations::RefuseNth(-1);
    m_module0 += ModuleAllocations::Outstanding() - beforeFirstThrow;
    ExpectWorking("after the first refusal");
    int refusals = 0;
    for (const Call& c : calls) {
        const long allocs0 = ModuleAllocations::Allocations();
        ASSERT_HR(S_OK, c.call(m_sync)) << c.what;
        const long count = ModuleAllocations::Allocations() - allocs0;
        for (long n = 0; n < count; ++n) {
            const long outstanding0 = ModuleAllocations::Outstanding();
            ModuleAllocations::RefuseNth(n);
            const HRESULT hr = c.call(m_sync);
            const bool refused = ModuleAllocations::Refused();
            ModuleAllocations::RefuseNth(-1);
            if (!refused) continue;  // this run allocated less (a connection already open)
            ++refusals;
            if (!(c.releases && hr == S_OK)) {
                EXPECT_HR(E_OUTOFMEMORY, hr) << c.what << ", allocation " << n << " refused";
            }
            if (c.reconnects) {
                // The old port went with the failed ConnectTo, and so did the mutex.
                EXPECT_TRUE(ConnectMutexFreeForOtherThread()) << c.what << ", allocation " << n;
                EXPECT_LE(ModuleAllocations::Outstanding() - outstanding0, 0) << c.what << ", allocation " << n;
                ASSERT_HR(S_OK, ConnectObject());
            } else {
                EXPECT_EQ(ModuleAllocations::Outstanding() - outstanding0, 0) << c.what << ", allocation " << n;
            }
            ExpectWorking(std::string(c.what) + ", after allocation " + std::to_string(n) + " was refused");
        }
    }
    std::printf("  %d allocations of requests through the router refused\n", refusals);
    EXPECT_GT(refusals, 0);
    SysFreeString(counter);
    SysFreeString(address);
}

}  // namespace
