// Soak through the real router to the native soft controller: a hundred
// thousand device requests made by mixed calls (by address, arrays, by
// name, run state), every value read back and compared, the object
// connected afresh every five thousand calls. The modules' heap blocks and the task allocator's blocks
// balance, and the process's private bytes and handles stay flat.
//
// Run by tests/e2e/run_script.sh, which starts the controller with
// soak.json, routes a net address to it and gives that address as the
// program's first argument; without one the test is skipped.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/router/controller_process.h"
#include "tests/support/expect.h"
#include "tests/reliability/leak_checks.h"
#include "tests/support/sync_module.h"
#include "tests/support/variant_text.h"

namespace {

using namespace dzt;

const long kRequests = 100000;
// Counted in loop passes, not requests. With the mix below these 2000 passes tally 8500 requests,
// and that total must stay under kRequests or the loop would end before the baseline is taken.
const long kWarmUpCalls = 2000;
const long kCallsPerObject = 5000;
const DWORD kTimeLimitMs = 150000;  // stops early, and says so, if Wine is this slow
// One MiB. Only growth beyond it fails, so a process that shrinks passes.
const size_t kPrivateSlack = 1u << 20;

// The net address given on the command line (the last argument with five dots).
std::wstring NetIdArgument()
{
    // If the command line can't be split, argv is null, the loop is skipped and the result is
    // empty, which the caller treats as no address.
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring found;
    for (int i = 1; argv && i < argc; ++i) {
        const std::wstring a = argv[i];
        size_t dots = 0;
        for (wchar_t c : a) dots += c == L'.';
        // Five dots means six parts. Options starting with two dashes are passed over, since a
        // test filter may contain dots too. A later match overwrites an earlier one, so the last
        // wins.
        if (dots == 5 && a.rfind(L"--", 0) != 0) found = a;
    }
    LocalFree(argv);
    return found;
}

TEST(RealRouterSoak, AHundredThousandRequestsReadBackWhatWasWrittenAndLeaveNothing)
{
    const std::wstring netId = NetIdArgument();
    if (netId.empty()) GTEST_SKIP() << "no net address given (run by run_script.sh)";
    ASSERT_TRUE(PrepareLeakChecks());
    RealRouterRegistration router;
    ASSERT_EQ(router.Status(), S_OK);
    ASSERT_TRUE(ModuleAllocations::Watch(GetModuleHandleW(L"DaZozozoRouter.dll")));

    Bstr address(netId.c_str());
    Bstr counter(L"SOAK.counter"), small(L"SOAK.small"), flag(L"SOAK.flag"), real(L"SOAK.real"), text(L"SOAK.text");
    IDaZozozoSync2* sync = nullptr;
    long calls = 0, requests = 0, failures = 0, mismatches = 0;
    ProcessFigures before{};
    long module0 = 0, task0 = 0;
    const DWORD start = GetTickCount();
    DWORD measuredStart = start;
    bool stoppedEarly = false;

    // Both conditions matter: the first guarantees the warm-up, the second counts measured
    // requests. Eight passes tally 34 requests, so 2941 full rounds give 99994, and three more
    // passes (2 + 2 + 8) end the run at 100006 after 23531 measured calls.
    for (long i = 0; i < kWarmUpCalls || requests < kRequests; ++i) {
        // The baseline is taken with no object alive, matching the state after the final Release,
        // so the block and handle differences compare like with like. The warm-up's requests are
        // dropped from the tally here.
        if (i == kWarmUpCalls) {
            if (sync) sync->Release();
            sync = nullptr;
            before = ProcessFigures::Now();
            module0 = ModuleAllocations::Outstanding();
            task0 = TaskAllocations::Outstanding();
            measuredStart = GetTickCount();
            requests = 0;
        }
        // Also true right after the baseline, when sync is null, so the first measured object
        // serves calls 2000 to 4999 and later ones a full 5000. The old object is released before
        // the new one is created, so no two overlap.
        if (i % kCallsPerObject == 0 || !sync) {
            if (sync) sync->Release();
            sync = CreateSync();
            ASSERT_NE(sync, nullptr);
            ASSERT_EQ(Hr(sync->ConnectTo(address.Get(), 7000)), Hr(S_OK));
        }
        // The clock is read once every 1024 passes and runs from the start, warm-up included.
        // Unsigned subtraction keeps the elapsed time right if the tick count wraps.
        if ((i & 0x3FF) == 0 && GetTickCount() - start > kTimeLimitMs) {
            stoppedEarly = true;
            break;
        }
        // The pass number is the test value, so a case that writes it sees a value 8 higher each
        // round, and a leftover from the previous round shows up as a mismatch.
        const LONG n = static_cast<LONG>(i);
        HRESULT hr = S_OK;
        bool same = true;
        switch (i % 8) {
        case 0: {  // a scalar written and read back by address
            LONG back = 0;
            hr = sync->WriteInt32(0x2000, 1024, n);
            if (SUCCEEDED(hr)) hr = sync->ReadInt32(0x2000, 1024, &back);
            same = back == n;
            requests += 2;
            break;
        }
        case 1: {  // an array written and read back
            SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 8);
            VARIANT* e = static_cast<VARIANT*>(psa->pvData);
            for (int k = 0; k < 8; ++k) {
                V_VT(&e[k]) = VT_I2;
                // The comparison below applies the same cast, so both sides would be cut to 16
                // bits alike if the run grew past 32767.
                V_I2(&e[k]) = static_cast<SHORT>(n + k);
            }
            VARIANT arg;
            V_VT(&arg) = VT_ARRAY | VT_VARIANT;
            V_ARRAY(&arg) = psa;
            hr = sync->WriteArrayOfInt16(0x2000, 2048, &arg);
            VARIANT out;
            VariantInit(&out);
            if (SUCCEEDED(hr)) hr = sync->ReadArrayOfInt16(0x2000, 2048, 8, &out);
            if (SUCCEEDED(hr)) {
                const VARIANT* r = static_cast<const VARIANT*>(V_ARRAY(&out)->pvData);
                for (int k = 0; k < 8; ++k) same = same && V_VT(&r[k]) == VT_I2 && V_I2(&r[k]) == static_cast<SHORT>(n + k);
            }
            VariantClear(&out);
            // arg owns the array built above, so clearing it destroys psa as well; psa must not be
            // freed separately.
            VariantClear(&arg);
            requests += 2;
            break;
        }
        case 2: case 5: {  // by name: an integer, then a string
            VARIANT v, out;
            VariantInit(&v);
            VariantInit(&out);
            if (i % 8 == 2) {
                V_VT(&v) = VT_I4;
                V_I4(&v) = n;
                hr = sync->WriteVar(counter.Get(), v);
                if (SUCCEEDED(hr)) hr = sync->ReadVar(counter.Get(), &out);
                same = V_VT(&out) == VT_I4 && V_I4(&out) == n;
            } else {
                const std::wstring s = L"soak " + std::to_wstring(n);
                V_VT(&v) = VT_BSTR;
                V_BSTR(&v) = SysAllocString(s.c_str());
                hr = sync->WriteVar(text.Get(), v);
                if (SUCCEEDED(hr)) hr = sync->ReadVar(text.Get(), &out);
                // The type is tested first, so the union is read as a string only when it holds
                // one.
                same = V_VT(&out) == VT_BSTR && s == V_BSTR(&out);
            }
            VariantClear(&v);
            VariantClear(&out);
            // A fixed tally for the write and read by name together, against 2 for a pair by
            // address. It is added even when a call fails, so the loop still advances towards
            // kRequests.
            requests += 8;
            break;
        }
        case 3: {  // a real by name
            VARIANT v, out;
            VariantInit(&v);
            VariantInit(&out);
            V_VT(&v) = VT_R8;
            V_R8(&v) = n * 0.5;
            hr = sync->WriteVar(real.Get(), v);
            if (SUCCEEDED(hr)) hr = sync->ReadVar(real.Get(), &out);
            // Halves of these integers are exact in binary, so plain equality is right: n = 11
            // gives 5.5. Clearing v is unnecessary because a double owns nothing.
            same = V_VT(&out) == VT_R8 && V_R8(&out) == n * 0.5;
            VariantClear(&out);
            requests += 8;
            break;
        }
        case 4: {
            VARIANT_BOOL b = VARIANT_FALSE;
            hr = sync->WriteBool(0x2000, 6, (n & 2) ? VARIANT_TRUE : VARIANT_FALSE);
            if (SUCCEEDED(hr)) hr = sync->ReadBool(0x2000, 6, &b);
            same = b == ((n & 2) ? VARIANT_TRUE : VARIANT_FALSE);
            requests += 2;
            break;
        }
        case 6: {  // the run state
            LONG state = 0;
            // Bit 3 of n flips every round, so the wanted state alternates: pass 6 asks for 5,
            // pass 14 for 6. A write that had no effect would then be noticed.
            const LONG want = (n & 8) ? 6 : 5;
            hr = sync->WriteQelState(want);
            if (SUCCEEDED(hr)) hr = sync->ReadQelState(&state);
            same = state == want;
            requests += 2;
            break;
        }
        default: {
            DOUBLE d = 0;
            hr = sync->WriteReal64(0x2000, 3000, n * 0.25);
            if (SUCCEEDED(hr)) hr = sync->ReadReal64(0x2000, 3000, &d);
            same = d == n * 0.25;
            requests += 2;
            break;
        }
        }
        // A failed call skips its read and may leave same false, so failure is tested first and
        // the pass is counted once. Only the first five of each kind are reported, but all are
        // counted.
        if (FAILED(hr)) {
            if (failures++ < 5) ADD_FAILURE() << "call " << i << ": " << Hr(hr);
        } else if (!same) {
            if (mismatches++ < 5) ADD_FAILURE() << "call " << i << ": read back something else";
        }
        if (i >= kWarmUpCalls) ++calls;
    }
    // Must come before the figures are taken, or the live object's blocks would count as leaked.
    if (sync) sync->Release();

    const ProcessFigures after = ProcessFigures::Now();
    const double seconds = (GetTickCount() - measuredStart) / 1000.0;
    std::printf("real router soak: %ld calls (%ld requests) in %.1f s, %.0f us a request%s; "
                "private bytes %zu -> %zu, handles %ld -> %ld; module blocks %+ld, task blocks %+ld\n",
                calls, requests, seconds, requests ? seconds * 1e6 / requests : 0.0,
                stoppedEarly ? ", stopped at the time limit" : "", before.privateBytes, after.privateBytes,
                before.handles, after.handles, ModuleAllocations::Outstanding() - module0,
                TaskAllocations::Outstanding() - task0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(ModuleAllocations::Outstanding() - module0, 0);
    EXPECT_EQ(TaskAllocations::Outstanding() - task0, 0);
    EXPECT_LE(after.privateBytes, before.privateBytes + kPrivateSlack);
    // Handles get no slack, unlike private bytes: one handle left behind by any reconnection fails
    // the test.
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_TRUE(ConnectMutexFreeForOtherThread());
    if (!HasFailure()) std::printf("REAL ROUTER SOAK PASSED\n");
}

}  // namespace
