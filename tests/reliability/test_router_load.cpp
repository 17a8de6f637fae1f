// Load on the real router from many threads of one Wine process: threads
// that share one port (which serialises their requests) and threads with
// ports of their own, all at once against one soft controller, each
// writing and reading back its own area and asking for symbol handles.
// Nothing is lost or mixed, no request fails, every handle is distinct,
// and the router leaves nothing behind when its ports go.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/router/controller_process.h"
#include "tests/reliability/leak_checks.h"
#include "tests/router/router_fixture.h"
#include "common/wire_codec.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;
namespace wire = dz::wire;

const int kSharedThreads = 8;   // on one port
const int kOwnThreads = 8;      // a port each
const int kRounds = 150;        // per thread: a write, a read, and every 5th a handle and its release
const uint32_t kSlice = 128;

const char kConfig[] = R"({
  "max_handles": 256,
  "areas": [ { "group": "0x2000", "size": 4096 } ],
  "variables": [ { "name": "Line.counter", "type": "INT32", "group": "0x2000", "offset": 4000 } ]
})";

struct Worker {
    DevicePort* port = nullptr;
    int index = 0;
    std::string error;
    std::vector<uint32_t> handles;
};

DWORD WINAPI Work(void* p)
{
    Worker& w = *static_cast<Worker*>(p);
    const char name[] = "Line.counter";
    for (int round = 0; round < kRounds && w.error.empty(); ++round) {
        uint8_t mine[64];
        for (int i = 0; i < 64; ++i) mine[i] = static_cast<uint8_t>(w.index * 31 + round * 7 + i);
        const ULONG offset = static_cast<ULONG>(w.index) * kSlice;
        HRESULT hr = w.port->Write(kSampleVarArea, offset, sizeof mine, mine);
        if (FAILED(hr)) { w.error = "write: " + HrText(hr); break; }
        uint8_t back[64] = {};
        ULONG n = 0;
        hr = w.port->Read(kSampleVarArea, offset, sizeof back, &n, back);
        if (FAILED(hr)) { w.error = "read: " + HrText(hr); break; }
        if (n != sizeof back || std::memcmp(back, mine, sizeof mine) != 0) { w.error = "read back other bytes"; break; }
        if (round % 5 != 0) continue;
        uint8_t handle[4] = {};
        hr = w.port->ReadWrite(0xF003, 0, 4, &n, handle, sizeof name - 1, reinterpret_cast<const BYTE*>(name));
        if (FAILED(hr)) { w.error = "handle: " + HrText(hr); break; }
        w.handles.push_back(wire::get_u32(handle));
        hr = w.port->Write(0xF006, 0, 4, handle);
        if (FAILED(hr)) { w.error = "release: " + HrText(hr); break; }
    }
    return 0;
}

TEST(RouterLoad, ThreadsOnSharedAndOwnPortsReadBackOnlyTheirOwn)
{
    if (!ControllerProcess::IsBuilt()) GTEST_SKIP() << "DaZozozoController.exe is not built";
    ASSERT_TRUE(PrepareLeakChecks());
    ScopedRegistryOverride isolated({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE});
    ASSERT_TRUE(isolated.Ok());
    RealRouterRegistration registration;
    ASSERT_EQ(registration.Status(), S_OK);
    ASSERT_TRUE(ModuleAllocations::Watch(GetModuleHandleW(L"DaZozozoRouter.dll")));
    SetRouterSetting(HKEY_CURRENT_USER, L"TimeoutMs", 10000);
    ControllerProcess controller(kConfig);
    ASSERT_TRUE(controller.Start());
    const RixNetId id = UniqueNetId();
    ScopedRoute route(HKEY_CURRENT_USER, id, L"127.0.0.1:" + std::to_wstring(controller.Port()));

    {
        // One connection first, so that what the router keeps for its life
        // is made before anything is counted.
        dz::ComPtr<DeviceRouter> router;
        ASSERT_HR(S_OK, CreateRouter(&router));
        dz::ComPtr<DevicePort> port;
        ASSERT_HR(S_OK, router->Connect(&id, kSampleTargetPort, port.Put()));
    }
    const long module0 = ModuleAllocations::Outstanding();
    {
        dz::ComPtr<DeviceRouter> router;
        ASSERT_HR(S_OK, CreateRouter(&router));
        dz::ComPtr<DevicePort> shared;
        ASSERT_HR(S_OK, router->Connect(&id, kSampleTargetPort, shared.Put()));
        std::vector<dz::ComPtr<DevicePort>> own(kOwnThreads);
        for (auto& p : own) ASSERT_HR(S_OK, router->Connect(&id, kSampleTargetPort, p.Put()));

        std::vector<Worker> workers(kSharedThreads + kOwnThreads);
        std::vector<HANDLE> threads;
        for (size_t i = 0; i < workers.size(); ++i) {
            workers[i].index = static_cast<int>(i);
            workers[i].port = i < kSharedThreads ? shared.Get() : own[i - kSharedThreads].Get();
            HANDLE t = CreateThread(nullptr, 0, &Work, &workers[i], 0, nullptr);
            ASSERT_NE(t, nullptr);
            threads.push_back(t);
        }
        for (HANDLE t : threads) {
            EXPECT_EQ(WaitForSingleObject(t, 120000), WAIT_OBJECT_0) << "a thread did not finish";
            CloseHandle(t);
        }
        std::set<uint32_t> handles;
        size_t total = 0;
        for (const Worker& w : workers) {
            EXPECT_EQ(w.error, "") << "thread " << w.index;
            handles.insert(w.handles.begin(), w.handles.end());
            total += w.handles.size();
        }
        EXPECT_EQ(handles.size(), total) << "two threads were handed the same handle";
        EXPECT_EQ(handles.count(0u), 0u);
        std::printf("router load: %zu threads (%d on one port), %d requests, %zu handles\n", workers.size(),
                    kSharedThreads, static_cast<int>(workers.size()) * kRounds * 2 + static_cast<int>(total) * 2,
                    total);
    }
    EXPECT_EQ(ModuleAllocations::Outstanding() - module0, 0) << "the router left blocks behind";
}

}  // namespace
