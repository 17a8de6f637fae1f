// The connection holder that the object and the list share
// (DeviceConnection), against the recording fake router, for each of its
// two parameters: whether it takes the machine-wide connection mutex, and
// whether it keeps the port that a failing Connect hands out. What a
// ConnectTo leaves (status, port, the mutex seen from another thread), when
// the hook before the old port's release runs, and the order of release.
//
// The mutex is shared by every process of the machine (of the Wine
// prefix), so this program runs alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "com/com.h"
#include "object/device_client.h"
#include "tests/support/fake_router.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;
using dz::ConnectLock;
using dz::DeviceConnection;
using dz::FailedPort;

const HRESULT kDeviceError = static_cast<HRESULT>(0x98110745);

// Whether another thread finds the connection mutex held.
bool HeldElsewhere()
{
    bool held = false;
    std::thread probe([&] {
        dz::UniqueHandle h(CreateMutexW(nullptr, FALSE, dz::kConnectMutexName));
        const DWORD wait = WaitForSingleObject(h.Get(), 0);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(h.Get());
        held = wait == WAIT_TIMEOUT;
    });
    probe.join();
    return held;
}

HRESULT Connect(DeviceConnection& c, std::function<void()> beforeDrop = [] {})
{
    dz::UniqueBstr text(SysAllocString(L"5.12.34.56.1.1"));
    return c.ConnectTo(text.Get(), kSampleTargetPort, beforeDrop);
}

struct Params {
    ConnectLock lock;
    FailedPort failedPort;
};

std::string ParamName(const testing::TestParamInfo<Params>& info)
{
    return std::string(info.param.lock == ConnectLock::Machine ? "Lock" : "NoLock") +
           (info.param.failedPort == FailedPort::Keep ? "KeepsFailedPort" : "DropsFailedPort");
}

class DeviceConnectionTest : public testing::TestWithParam<Params> {
protected:
    void SetUp() override { Device().Reset(); }
    void TearDown() override { Device().Reset(); }
    bool Locks() const { return GetParam().lock == ConnectLock::Machine; }
    bool Keeps() const { return GetParam().failedPort == FailedPort::Keep; }
    FakeRouterRegistration m_registration;
};

TEST_P(DeviceConnectionTest, WhatEachConnectToLeaves)
{
    const struct {
        const char* what;
        std::function<void(FakeDevice&)> arrange;
        HRESULT hr;
        bool port;  // the router hands out a port
    } cases[] = {
        {"Connect succeeds", [](FakeDevice&) {}, S_OK, true},
        {"Connect answers S_FALSE", [](FakeDevice& d) { d.connectHr = S_FALSE; }, S_FALSE, true},
        {"Connect fails, leaves a port", [](FakeDevice& d) { d.connectHr = kDeviceError; }, kDeviceError, true},
        {"Connect fails, no port",
         [](FakeDevice& d) {
             d.connectHr = kDeviceError;
             d.connectGivesPort = false;
         },
         kDeviceError, false},
        {"router creation refused", [](FakeDevice& d) { d.createHr = E_ACCESSDENIED; }, E_ACCESSDENIED, false},
        {"router created without an object", [](FakeDevice& d) { d.createNoObject = true; }, E_POINTER, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool reconnect : {false, true}) {
            SCOPED_TRACE(reconnect ? "on a connected holder" : "on a new holder");
            Device().Reset();
            DeviceConnection connection(GetParam().lock, GetParam().failedPort);
            if (reconnect) {
                ASSERT_EQ(Connect(connection), S_OK);
                EXPECT_EQ(HeldElsewhere(), Locks());
            }
            c.arrange(Device());
            EXPECT_EQ(Connect(connection), c.hr);
            const bool connected = c.hr == S_OK;
            const bool portLeft = c.port && (connected || Keeps());
            EXPECT_EQ(connection.Port() != nullptr, portLeft);
            EXPECT_EQ(Device().livePorts, portLeft ? 1 : 0) << "the old port is gone";
            EXPECT_EQ(connection.HoldsLock(), connected && Locks());
            EXPECT_EQ(HeldElsewhere(), connected && Locks());
            connection.Release();
            EXPECT_EQ(Device().livePorts, 0);
            EXPECT_EQ(Device().liveRouters, 0);
            EXPECT_FALSE(HeldElsewhere());
        }
    }
}

// The hook runs once the mutex is held, before the old port goes; the
// release gives back the port, then the router, then the mutex.
TEST_P(DeviceConnectionTest, HookBeforeTheOldPortGoesAndReleaseInOrder)
{
    DeviceConnection connection(GetParam().lock, GetParam().failedPort);
    int hooks = 0;
    ASSERT_EQ(Connect(connection, [&] { ++hooks; }), S_OK);
    EXPECT_EQ(hooks, 1);
    ASSERT_EQ(Connect(connection, [&] {
                  ++hooks;
                  EXPECT_EQ(Device().livePorts, 1) << "the old port is still there";
                  EXPECT_TRUE(connection.Port());
                  EXPECT_EQ(HeldElsewhere(), Locks());
              }),
              S_OK);
    EXPECT_EQ(hooks, 2);
    EXPECT_EQ(Device().livePorts, 1);

    Device().releases.clear();
    bool heldAtEachRelease = true;
    Device().onRelease = [&](const char*) { heldAtEachRelease = heldAtEachRelease && HeldElsewhere() == Locks(); };
    connection.Release();
    Device().onRelease = nullptr;
    EXPECT_EQ(Device().releases, (std::vector<std::string>{"port", "router"}));
    EXPECT_TRUE(heldAtEachRelease) << "the mutex is given back after port and router";
    EXPECT_FALSE(HeldElsewhere());
    EXPECT_EQ(connection.Port(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Holders, DeviceConnectionTest,
                         testing::Values(Params{ConnectLock::Machine, FailedPort::Keep},
                                         Params{ConnectLock::Machine, FailedPort::Drop},
                                         Params{ConnectLock::None, FailedPort::Keep},
                                         Params{ConnectLock::None, FailedPort::Drop}),
                         ParamName);

}  // namespace
