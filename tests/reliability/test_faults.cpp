// Faults injected through the recording fake router, for every one of the
// thirty methods: each device request of a successful run fails in turn,
// and each read is answered short in turn; each heap and task-allocator
// allocation that a call makes is refused in turn. Every run checks the
// HRESULT against the contract and that nothing is left behind: the
// module's heap blocks, BSTRs and SAFEARRAYs, the caller's array locks, the
// symbol handle (released exactly once when not 0), the router and port,
// and the connection mutex.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fake_router.h"
#include "tests/reliability/leak_checks.h"
#include "tests/reliability/method_table.h"
#include "tests/support/sync_module.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;

// An information reply shorter than its 20 bytes of fields reads as zero
// bytes where it ends, so as data-type code 0, which is outside the table.
const HRESULT kShortInfo = DISP_E_BADVARTYPE;

enum class Fault { None, Fail, Short, Empty };

const char* FaultName(Fault f)
{
    switch (f) {
    case Fault::None: return "none";
    case Fault::Fail: return "fails";
    case Fault::Short: return "answers half";
    case Fault::Empty: return "answers no bytes";
    }
    return "?";
}

bool IsRead(Op op) { return op == Op::Read || op == Op::ReadWrite; }
bool IsSymbol(Family f) { return f == Family::ReadVar || f == Family::WriteVar; }
bool IsRelease(const DeviceCall& c) { return c.op == Op::Write && c.group == 0xF006; }
bool CodeKnown(uint32_t code) { return code != 65; }

// What one counted run saw.
struct Outcome {
    HRESULT hr = E_UNEXPECTED;
    std::vector<DeviceCall> calls;
    long moduleBlocks = 0;     // module heap/CRT blocks left after the object is gone
    long taskBlocks = 0;       // task-allocator blocks left after the out VARIANT is cleared
    long moduleAllocs = 0;     // module allocations made by the call itself
    long taskAllocs = 0;       // task allocations made by the call itself
    bool refused = false;      // the refused allocation happened
    bool mutexFreeAfterCall = false;
    bool mutexFreeAfterRelease = false;
    LONG livePorts = 0;
    LONG liveRouters = 0;
    USHORT locksChanged = 0;   // the caller's arrays' lock counts moved
    bool outTouchedOnFailure = false;
    uint32_t handleDelivered = 0;  // what the handle reply put in (0: none)
    bool handleComplete = false;   // the handle reply was whole
};

struct Scenario {
    const Method* method;
    uint32_t code = 0;        // symbol methods: the variable's data-type code
    bool lateBound = false;   // called through IDispatch::Invoke, as a script calls it
    std::string Label() const
    {
        return std::string(method->name) + (IsSymbol(method->family) ? " of code " + std::to_string(code) : "") +
               (lateBound ? ", late-bound" : "");
    }
    // What the caller sees: a late-bound caller gets S_OK for every success.
    HRESULT Seen(HRESULT hr) const { return lateBound && SUCCEEDED(hr) ? S_OK : hr; }
};

VARIANT I4(LONG n)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = n;
    return v;
}

VARIANT Str(BSTR s)  // borrowed: not cleared
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = s;
    return v;
}

// Calls a method through IDispatch::Invoke with the same arguments as its
// early-bound call; a method's failure comes back as DISP_E_EXCEPTION, and
// its HRESULT (the EXCEPINFO's scode) is returned.
HRESULT InvokeLate(IDispatch* dispatch, const Method& m, CallArgs& a)
{
    std::vector<VARIANT> args;  // in declaration order
    switch (m.family) {
    case Family::Connect: args = {Str(a.netId), I4(kTestPort)}; break;
    case Family::ScalarWrite: {
        VARIANT value = I4(1);
        if (m.dispid == 5) {
            V_VT(&value) = VT_BOOL;
            V_BOOL(&value) = VARIANT_TRUE;
        }
        args = {I4(kSampleVarArea), I4(16), value};
        break;
    }
    case Family::ScalarRead: case Family::Command: args = {I4(kSampleVarArea), I4(16)}; break;
    case Family::State: if (m.dispid == 3) args = {I4(5)}; break;
    case Family::ArrayRead: args = {I4(kSampleVarArea), I4(16), I4(a.count)}; break;
    case Family::ArrayWrite: args = {I4(kSampleVarArea), I4(16), m.dispid == 24 ? a.boolArray : a.numberArray}; break;
    case Family::ReadVar: args = {Str(a.name)}; break;
    case Family::WriteVar: args = {Str(a.name), a.value}; break;
    }
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO excep{};
    UINT argErr = 0;
    const HRESULT hr =
        dispatch->Invoke(m.dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &a.out, &excep, &argErr);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return hr == DISP_E_EXCEPTION ? excep.scode : hr;
}

enum class Refusal { None, Module, Task };

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PrepareLeakChecks());
        Device().Reset();
        ASSERT_EQ(m_registration.Status(), S_OK);
        // One run of each kind first, so that whatever the module keeps for
        // its life (the type information that IDispatch loads once) is made
        // before anything is counted.
        RunOnce(Scenario{&Methods()[1], 0, false}, SIZE_MAX, Fault::None);
        RunOnce(Scenario{&Methods()[1], 0, true}, SIZE_MAX, Fault::None);
    }
    void TearDown() override { Device().Reset(); }

    // Creates and connects an object, makes the call with device request
    // `faultAt` answered as `fault` (or allocation `refuseAt` refused), then
    // releases the object and counts what is left.
    Outcome RunOnce(const Scenario& sc, size_t faultAt, Fault fault, Refusal refusal = Refusal::None, long refuseAt = -1)
    {
        Outcome run;
        PlayedController controller;
        controller.dataType = sc.code;
        controller.size = SizeOfCode(sc.code);
        CallArgs args;
        const USHORT locksBefore = args.numbers->cLocks + args.bools->cLocks;
        const long module0 = ModuleAllocations::Outstanding();
        const long task0 = TaskAllocations::Outstanding();

        Device().Reset();
        IDaZozozoSync2* sync = CreateSync();
        if (!sync) return run;
        if (sc.method->family != Family::Connect) {
            EXPECT_EQ(sync->ConnectTo(args.netId, kTestPort), S_OK);
        }
        Device().calls.clear();
        Device().responder = [&](const DeviceCall& call) {
            const size_t index = Device().calls.size() - 1;
            Reply r = controller.Answer(call);
            if (index == faultAt) {
                if (fault == Fault::Fail) r = Reply{kPlayedFailure, {}, 0, 0};
                if (fault == Fault::Short) r.bytes.resize(r.bytes.size() / 2);
                if (fault == Fault::Empty) r.bytes.clear();
            }
            if (call.op == Op::ReadWrite && call.group == 0xF003 && SUCCEEDED(r.hr)) {
                uint32_t h = 0;
                for (size_t i = 0; i < r.bytes.size() && i < 4; ++i) h |= uint32_t{r.bytes[i]} << (8 * i);
                run.handleDelivered = h;
                run.handleComplete = r.bytes.size() >= 4;
            }
            return r;
        };

        const long moduleAllocs0 = ModuleAllocations::Allocations();
        const long taskAllocs0 = TaskAllocations::Allocations();
        if (refusal == Refusal::Module) ModuleAllocations::RefuseNth(refuseAt);
        if (refusal == Refusal::Task) TaskAllocations::RefuseNth(refuseAt);
        run.hr = sc.lateBound ? InvokeLate(sync, *sc.method, args) : sc.method->call(sync, args);
        run.refused = refusal == Refusal::Module ? ModuleAllocations::Refused()
                      : refusal == Refusal::Task ? TaskAllocations::Refused() : false;
        ModuleAllocations::RefuseNth(-1);
        TaskAllocations::RefuseNth(-1);
        run.moduleAllocs = ModuleAllocations::Allocations() - moduleAllocs0;
        run.taskAllocs = TaskAllocations::Allocations() - taskAllocs0;

        run.calls = Device().calls;
        Device().responder = nullptr;
        run.outTouchedOnFailure = FAILED(run.hr) && sc.method->family == Family::ArrayRead && V_VT(&args.out) != VT_EMPTY;
        run.mutexFreeAfterCall = ConnectMutexFreeForOtherThread();
        args.ClearOut();
        sync->Release();
        run.mutexFreeAfterRelease = ConnectMutexFreeForOtherThread();
        run.livePorts = Device().livePorts;
        run.liveRouters = Device().liveRouters;
        run.locksChanged = static_cast<USHORT>(args.numbers->cLocks + args.bools->cLocks - locksBefore);
        run.moduleBlocks = ModuleAllocations::Outstanding() - module0;
        run.taskBlocks = TaskAllocations::Outstanding() - task0;
        return run;
    }

    // What must hold after every run, whatever was injected.
    static void ExpectNothingLeft(const Outcome& run, const std::string& what)
    {
        SCOPED_TRACE(what);
        EXPECT_EQ(run.moduleBlocks, 0) << "module heap blocks left behind";
        EXPECT_EQ(run.taskBlocks, 0) << "BSTRs or SAFEARRAYs left behind";
        EXPECT_EQ(run.locksChanged, 0) << "the caller's array lock count changed";
        EXPECT_EQ(run.livePorts, 0);
        EXPECT_EQ(run.liveRouters, 0);
        EXPECT_TRUE(run.mutexFreeAfterRelease) << "the connection mutex is still held";
        EXPECT_FALSE(run.outTouchedOnFailure) << "a failed array read handed something out";
    }

    // A symbol handle is released at most once, as the last request, and
    // exactly once when a whole nonzero handle was handed out; the release
    // carries the handle that the value request used.
    static void ExpectHandleReleasedOnce(const Outcome& run, const std::string& what)
    {
        SCOPED_TRACE(what);
        int releases = 0;
        for (const DeviceCall& c : run.calls) releases += IsRelease(c) ? 1 : 0;
        ASSERT_LE(releases, 1) << "the handle was given back more than once";
        uint32_t used = run.handleDelivered;
        for (const DeviceCall& c : run.calls) {
            if (c.group == 0xF005) used = c.offset;
        }
        const bool mustRelease = run.handleComplete ? run.handleDelivered != 0 : used != 0;
        EXPECT_EQ(releases, mustRelease ? 1 : 0) << "handle 0x" << std::hex << used;
        if (releases == 1) {
            const DeviceCall& last = run.calls.back();
            EXPECT_TRUE(IsRelease(last)) << "the release is not the last request";
            const std::vector<uint8_t> bytes{static_cast<uint8_t>(used), static_cast<uint8_t>(used >> 8),
                                             static_cast<uint8_t>(used >> 16), static_cast<uint8_t>(used >> 24)};
            EXPECT_EQ(last.data, bytes);
            EXPECT_EQ(last.offset, 0u);
        }
        int valueWrites = 0;
        for (const DeviceCall& c : run.calls) valueWrites += (c.op == Op::Write && c.group == 0xF005) ? 1 : 0;
        EXPECT_LE(valueWrites, 1) << "the value was written twice";
    }

    // The scenarios of one method: one, or one per data-type code.
    static std::vector<Scenario> ScenariosOf(const Method& m, bool lateBound = false)
    {
        std::vector<Scenario> out;
        if (IsSymbol(m.family)) {
            for (uint32_t code : SymbolCodes()) out.push_back(Scenario{&m, code, lateBound});
        } else {
            out.push_back(Scenario{&m, 0, lateBound});
        }
        return out;
    }

    static HRESULT SuccessOf(const Scenario& sc)
    {
        if (IsSymbol(sc.method->family) && !CodeKnown(sc.code)) return DISP_E_BADVARTYPE;
        return sc.method->family == Family::Connect ? S_OK : kPlayedSuccess;
    }

    FakeRouterRegistration m_registration;
};

// Every device request of a successful run fails in turn; every read is
// answered with half its bytes, and with none, in turn. Early-bound, and
// late-bound through IDispatch as a script calls, where the dispatch layer's
// copies of arguments and results must not stay behind either.
TEST_F(FaultTest, EachDeviceRequestFailsOrAnswersShortInTurn)
{
    int runs = 0;
    for (const Method& m : Methods()) {
        if (m.family == Family::Connect) continue;  // its device calls are the router's; below
        for (bool lateBound : {false, true})
        for (const Scenario& sc : ScenariosOf(m, lateBound)) {
            const Outcome good = RunOnce(sc, SIZE_MAX, Fault::None);
            ASSERT_EQ(Hr(good.hr), Hr(sc.Seen(SuccessOf(sc)))) << sc.Label();
            ExpectNothingLeft(good, sc.Label() + ", no fault");
            if (IsSymbol(m.family)) ExpectHandleReleasedOnce(good, sc.Label() + ", no fault");
            const size_t n = good.calls.size();
            ASSERT_EQ(n, IsSymbol(m.family) ? (CodeKnown(sc.code) ? 4u : 3u) : 1u) << sc.Label();

            for (size_t k = 0; k < n; ++k) {
                for (Fault fault : {Fault::Fail, Fault::Short, Fault::Empty}) {
                    if (fault != Fault::Fail && !IsRead(good.calls[k].op)) continue;
                    const std::string what = sc.Label() + ": request " + std::to_string(k) + " (" +
                                             OpName(good.calls[k].op) + ") " + FaultName(fault);
                    const Outcome run = RunOnce(sc, k, fault);
                    ++runs;
                    ExpectNothingLeft(run, what);
                    HRESULT expected = SuccessOf(sc);
                    if (fault == Fault::Fail && !IsRelease(good.calls[k])) expected = kPlayedFailure;
                    // A short information reply holds no data type and size.
                    if (fault != Fault::Fail && good.calls[k].group == 0xF009) expected = kShortInfo;
                    EXPECT_EQ(Hr(run.hr), Hr(sc.Seen(expected))) << what;
                    if (!IsSymbol(m.family)) {
                        EXPECT_EQ(run.calls.size(), 1u) << what;
                        continue;
                    }
                    ExpectHandleReleasedOnce(run, what);
                    // After a failed request only the release may follow.
                    if (fault == Fault::Fail || good.calls[k].group == 0xF009) {
                        for (size_t i = k + 1; i < run.calls.size(); ++i)
                            EXPECT_TRUE(IsRelease(run.calls[i])) << what << ": then " << Describe(run.calls[i]);
                    }
                }
            }
        }
    }
    std::printf("device faults: %d runs, each with its leak checks\n", runs);
    RecordProperty("runs", runs);
}

// Every allocation that a successful call makes, from the module's heap
// and from the task allocator, is refused in turn: the call fails with
// E_OUTOFMEMORY and leaves nothing behind.
TEST_F(FaultTest, EachAllocationIsRefusedInTurn)
{
    int refusals = 0;
    int heapRefusals = 0;
    for (const Method& m : Methods()) {
        if (m.family == Family::Connect) continue;
        for (const Scenario& sc : ScenariosOf(m)) {
            const Outcome good = RunOnce(sc, SIZE_MAX, Fault::None);
            for (Refusal kind : {Refusal::Module, Refusal::Task}) {
                const long count = kind == Refusal::Module ? good.moduleAllocs : good.taskAllocs;
                for (long n = 0; n < count; ++n) {
                    const std::string what = sc.Label() + ": " + (kind == Refusal::Module ? "heap" : "task") +
                                             " allocation " + std::to_string(n) + " refused";
                    const Outcome run = RunOnce(sc, SIZE_MAX, Fault::None, kind, n);
                    ++refusals;
                    heapRefusals += kind == Refusal::Module ? 1 : 0;
                    ASSERT_TRUE(run.refused) << what << ": the allocation was not made";
                    EXPECT_EQ(Hr(run.hr), Hr(E_OUTOFMEMORY)) << what;
                    ExpectNothingLeft(run, what);
                    if (IsSymbol(m.family)) ExpectHandleReleasedOnce(run, what);
                    EXPECT_LE(run.calls.size(), good.calls.size()) << what;
                }
            }
        }
    }
    // The array reads and the symbol methods allocate: the sweep refused something.
    EXPECT_GT(refusals, 0);
    std::printf("allocation refusals: %d (heap %d, task allocator %d)\n", refusals, heapRefusals,
                refusals - heapRefusals);
    RecordProperty("refusals", refusals);
}

// ConnectTo's device calls are the router's creation and Connect. Each
// fails in turn (and Connect answers a success other than S_OK, or no
// port): the status comes back unchanged, the mutex is free for another
// thread at once, and nothing is left when the object goes.
TEST_F(FaultTest, ConnectToFailsAtEachStepWithoutKeepingTheMutex)
{
    struct Case {
        const char* what;
        std::function<void(FakeDevice&)> arrange;
        HRESULT expected;
        bool holdsMutex;
    };
    const Case cases[] = {
        {"router creation fails", [](FakeDevice& d) { d.createHr = kPlayedFailure; }, kPlayedFailure, false},
        {"Connect fails", [](FakeDevice& d) { d.connectHr = kPlayedFailure; }, kPlayedFailure, false},
        {"Connect fails without a port", [](FakeDevice& d) { d.connectHr = kPlayedFailure; d.connectGivesPort = false; }, kPlayedFailure, false},
        {"Connect answers S_FALSE", [](FakeDevice& d) { d.connectHr = S_FALSE; }, S_FALSE, false},
        {"Connect succeeds", [](FakeDevice&) {}, S_OK, true},
    };
    const Method& connect = Methods()[0];
    ASSERT_STREQ(connect.name, "ConnectTo");
    for (const Case& c : cases) {
        const long module0 = ModuleAllocations::Outstanding();
        const long task0 = TaskAllocations::Outstanding();
        {
            CallArgs args;
            Device().Reset();
            c.arrange(Device());
            IDaZozozoSync2* sync = CreateSync();
            ASSERT_NE(sync, nullptr);
            EXPECT_EQ(Hr(connect.call(sync, args)), Hr(c.expected)) << c.what;
            EXPECT_EQ(ConnectMutexFreeForOtherThread(), !c.holdsMutex) << c.what;
            // A second ConnectTo on the same object balances its acquisitions.
            Device().Reset();
            EXPECT_EQ(connect.call(sync, args), S_OK) << c.what;
            EXPECT_EQ(connect.call(sync, args), S_OK) << c.what;
            EXPECT_FALSE(ConnectMutexFreeForOtherThread()) << c.what;
            sync->Release();
            EXPECT_TRUE(ConnectMutexFreeForOtherThread()) << c.what << ": mutex kept after the last Release";
            EXPECT_EQ(Device().livePorts, 0) << c.what;
            EXPECT_EQ(Device().liveRouters, 0) << c.what;
        }
        EXPECT_EQ(ModuleAllocations::Outstanding() - module0, 0) << c.what;
        EXPECT_EQ(TaskAllocations::Outstanding() - task0, 0) << c.what;
    }
}

// Each method called before ConnectTo, and after a failed one, makes no
// device call, answers its documented HRESULT and leaves nothing.
TEST_F(FaultTest, MethodsOfAnUnconnectedObjectLeaveNothing)
{
    for (const Method& m : Methods()) {
        if (m.family == Family::Connect) continue;
        for (bool afterFailedConnect : {false, true}) {
            const long module0 = ModuleAllocations::Outstanding();
            const long task0 = TaskAllocations::Outstanding();
            {
                CallArgs args;
                Device().Reset();
                IDaZozozoSync2* sync = CreateSync();
                ASSERT_NE(sync, nullptr);
                if (afterFailedConnect) {
                    Device().connectHr = kPlayedFailure;
                    Device().connectGivesPort = false;
                    EXPECT_EQ(sync->ConnectTo(args.netId, kTestPort), kPlayedFailure);
                }
                const USHORT locks = args.numbers->cLocks + args.bools->cLocks;
                EXPECT_EQ(Hr(m.call(sync, args)), Hr(E_POINTER)) << m.name;
                EXPECT_TRUE(Device().calls.empty()) << m.name;
                EXPECT_EQ(args.numbers->cLocks + args.bools->cLocks, locks) << m.name;
                args.ClearOut();
                sync->Release();
            }
            EXPECT_EQ(ModuleAllocations::Outstanding() - module0, 0) << m.name;
            EXPECT_EQ(TaskAllocations::Outstanding() - task0, 0) << m.name;
        }
    }
}

}  // namespace
