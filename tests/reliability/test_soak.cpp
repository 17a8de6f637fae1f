// Soak: a million mixed calls through the object against the fake router,
// every one of the twenty-nine access methods in turn (the symbol methods
// over every data-type code, every sixteenth call late-bound through
// IDispatch), with the object released and connected afresh every few
// thousand calls. The module's heap blocks and the task allocator's blocks
// balance, and the process's private bytes and open handles stay flat.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fake_router.h"
#include "tests/reliability/leak_checks.h"
#include "tests/reliability/method_table.h"
#include "tests/support/sync_module.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;

const long kCalls = 1000000;
const long kCallsPerObject = 5000;
const long kWarmUpCalls = 20000;
// The loop stops early, and says so, if Wine is this slow.
const DWORD kTimeLimitMs = 120000;
// Growth of private memory tolerated over the run: the heap's own slack.
// A leak of 8 bytes a call would be 8 MB.
const size_t kPrivateSlack = 1u << 20;

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PrepareLeakChecks());
        Device().Reset();
        ASSERT_EQ(m_registration.Status(), S_OK);
    }
    void TearDown() override { Device().Reset(); }

    FakeRouterRegistration m_registration;
};

// One late-bound ReadInt32: the result comes back as the call's result.
HRESULT InvokeReadInt32(IDispatch* dispatch, VARIANT* result)
{
    VARIANT args[2];  // in reverse order: the offset, then the group
    VariantInit(&args[0]);
    V_VT(&args[0]) = VT_I4;
    V_I4(&args[0]) = 16;
    VariantInit(&args[1]);
    V_VT(&args[1]) = VT_I4;
    V_I4(&args[1]) = kSampleVarArea;
    DISPPARAMS params{args, nullptr, 2, 0};
    EXCEPINFO excep{};
    UINT argErr = 0;
    const HRESULT hr = dispatch->Invoke(15, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                                        &excep, &argErr);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return hr;
}

TEST_F(SoakTest, AMillionMixedCallsLeaveMemoryAndHandlesFlat)
{
    std::vector<const Method*> methods;
    for (const Method& m : Methods()) {
        if (m.family != Family::Connect) methods.push_back(&m);
    }
    PlayedController controller;
    Device().responder = [&controller](const DeviceCall& call) { return controller.Answer(call); };

    CallArgs args;
    IDaZozozoSync2* sync = nullptr;
    long calls = 0;
    long failures = 0;
    size_t codeIndex = 0;
    ProcessFigures before{};
    long moduleBefore = 0;
    long taskBefore = 0;
    const DWORD start = GetTickCount();
    DWORD measuredStart = start;
    bool stoppedEarly = false;

    for (long i = 0; i < kWarmUpCalls + kCalls; ++i) {
        if (i == kWarmUpCalls) {
            if (sync) sync->Release();
            sync = nullptr;
            before = ProcessFigures::Now();
            moduleBefore = ModuleAllocations::Outstanding();
            taskBefore = TaskAllocations::Outstanding();
            measuredStart = GetTickCount();
        }
        if (i % kCallsPerObject == 0) {
            if (sync) sync->Release();
            sync = CreateSync();
            ASSERT_NE(sync, nullptr);
            ASSERT_EQ(sync->ConnectTo(args.netId, kTestPort), S_OK);
        }
        if ((i & 0xFFF) == 0 && GetTickCount() - start > kTimeLimitMs) {
            stoppedEarly = true;
            break;
        }
        Device().calls.clear();
        HRESULT hr;
        if (i % 16 == 15) {
            hr = InvokeReadInt32(sync, &args.out);
        } else {
            const Method& m = *methods[static_cast<size_t>(i) % methods.size()];
            if (m.family == Family::ReadVar || m.family == Family::WriteVar) {
                controller.dataType = SymbolCodes()[codeIndex++ % SymbolCodes().size()];
                controller.size = SizeOfCode(controller.dataType);
            }
            hr = m.call(sync, args);
            if (hr != kPlayedSuccess && hr != DISP_E_BADVARTYPE) ++failures;
        }
        args.ClearOut();
        if (i >= kWarmUpCalls) ++calls;
    }
    if (sync) sync->Release();
    Device().responder = nullptr;
    Device().calls.clear();
    Device().calls.shrink_to_fit();

    const ProcessFigures after = ProcessFigures::Now();
    const double seconds = (GetTickCount() - measuredStart) / 1000.0;
    std::printf("soak: %ld calls in %.1f s (%.0f calls/s)%s; private bytes %zu -> %zu, handles %ld -> %ld; "
                "module blocks %+ld, task blocks %+ld\n",
                calls, seconds, seconds > 0 ? calls / seconds : 0.0,
                stoppedEarly ? ", stopped at the time limit" : "", before.privateBytes, after.privateBytes,
                before.handles, after.handles, ModuleAllocations::Outstanding() - moduleBefore,
                TaskAllocations::Outstanding() - taskBefore);
    RecordProperty("calls", static_cast<int>(calls));

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(ModuleAllocations::Outstanding() - moduleBefore, 0);
    EXPECT_EQ(TaskAllocations::Outstanding() - taskBefore, 0);
    EXPECT_LE(after.privateBytes, before.privateBytes + kPrivateSlack);
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(Device().livePorts, 0);
    EXPECT_EQ(Device().liveRouters, 0);
    EXPECT_TRUE(ConnectMutexFreeForOtherThread());
}

}  // namespace
