// ConnectTo against the recording fake router: the net address as the
// router receives it, the router's failures handed back unchanged, the
// order of teardown, and the machine-wide connection mutex seen from other
// threads.
//
// Every probe of the mutex runs on a thread of its own, because the mutex
// is recursive for its owner: only another thread can tell whether it is
// held. The mutex is shared by every process of the machine (of the Wine
// prefix), so this program runs alone (RUN_SERIAL): another test program's
// connection would make a probe see it held.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/com.h"
#include "tests/support/expect.h"
#include "tests/support/fake_router.h"
#include "tests/support/sync_module.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;
using dz::ComPtr;

const wchar_t kMutexName[] = L"Global\\daZozozoConnectCount";
const HRESULT kDeviceError = static_cast<HRESULT>(0x98110745);

enum class MutexState { Free, Held, Abandoned, Error };

const char* Name(MutexState s)
{
    switch (s) {
    case MutexState::Free: return "free";
    case MutexState::Held: return "held";
    case MutexState::Abandoned: return "abandoned";
    case MutexState::Error: return "error";
    }
    return "?";
}

void PrintTo(MutexState s, std::ostream* os) { *os << Name(s); }

// What another thread finds when it tries to take the connection mutex
// without waiting. It gives the mutex straight back when it got it.
MutexState ProbeMutex()
{
    MutexState state = MutexState::Error;
    std::thread probe([&] {
        dz::UniqueHandle h(CreateMutexW(nullptr, FALSE, kMutexName));
        if (!h.Get()) return;
        const DWORD wait = WaitForSingleObject(h.Get(), 0);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(h.Get());
        state = wait == WAIT_OBJECT_0   ? MutexState::Free
                : wait == WAIT_ABANDONED ? MutexState::Abandoned
                : wait == WAIT_TIMEOUT   ? MutexState::Held
                                         : MutexState::Error;
    });
    probe.join();
    return state;
}

HRESULT ConnectTo(IDaZozozoSync* sync, const wchar_t* text, LONG port = kSampleTargetPort)
{
    dz::UniqueBstr s(text ? SysAllocString(text) : nullptr);
    return sync->ConnectTo(s.Get(), port);
}

ComPtr<IDaZozozoSync2> NewSync()
{
    ComPtr<IDaZozozoSync2> sync;
    sync.Attach(CreateSync());
    return sync;
}

// A single-threaded apartment on a thread of its own, with the fake router
// registered in it (class objects are registered per apartment). Tasks run
// there one at a time; every wait for one is bounded.
class OtherApartment {
public:
    OtherApartment() : m_thread([this] { Loop(); }) {}
    ~OtherApartment()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    OtherApartment(const OtherApartment&) = delete;
    OtherApartment& operator=(const OtherApartment&) = delete;

    // Hands a task to the thread and returns at once.
    void Start(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_task = std::move(task);
            m_done = false;
        }
        m_changed.notify_all();
    }
    // Waits for the task handed over last; false after `ms` without it.
    bool Finish(DWORD ms = 60000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; });
    }
    bool Run(std::function<void()> task)
    {
        Start(std::move(task));
        return Finish();
    }

private:
    void Loop()
    {
        const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            FakeRouterRegistration registration;
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_changed.wait(lock, [this] { return m_quit || (m_task && !m_done); });
                    if (m_quit) break;
                    task = std::move(m_task);
                    m_task = nullptr;
                }
                if (SUCCEEDED(hrInit) && SUCCEEDED(registration.Status())) task();
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_done = true;
                }
                m_changed.notify_all();
            }
        }
        if (SUCCEEDED(hrInit)) CoUninitialize();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_task;
    bool m_done = true;
    bool m_quit = false;
    std::thread m_thread;  // last: starts after the members it uses
};

// Every test ends with no router or port alive and the mutex free for
// other threads.
//
// The fixture keeps a handle of its own to the mutex: a named mutex whose
// last handle is closed is gone, and with it any acquisition left over, so
// without this handle a leak would vanish with the last object instead of
// showing (as it would to every other process while any handle is open).
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Device().Reset();
        ASSERT_EQ(m_registration.Status(), S_OK);
        m_keepMutex.Reset(CreateMutexW(nullptr, FALSE, kMutexName));
        ASSERT_TRUE(m_keepMutex.Get());
        ASSERT_EQ(ProbeMutex(), MutexState::Free) << "another program holds the connection mutex";
        m_sync = NewSync();
        ASSERT_TRUE(m_sync);
    }
    void TearDown() override
    {
        m_sync.Reset();
        Device().onRelease = nullptr;
        EXPECT_EQ(Device().livePorts, 0);
        EXPECT_EQ(Device().liveRouters, 0);
        EXPECT_EQ(ProbeMutex(), MutexState::Free);
        m_keepMutex.Reset();
    }

    FakeRouterRegistration m_registration;
    dz::UniqueHandle m_keepMutex;
    ComPtr<IDaZozozoSync2> m_sync;
};

// ---- the net address --------------------------------------------------------------

TEST_F(ConnectionTest, NetAddressAsTheRouterReceivesIt)
{
    const struct {
        const wchar_t* text;  // null: a null BSTR
        LONG port;
        unsigned char bytes[6];
    } cases[] = {
        {L"5.12.34.56.1.1", kSampleTargetPort, {0x05, 0x0C, 0x22, 0x38, 0x01, 0x01}},
        // Each byte is the low 8 bits of its number.
        {L"256.1.1.1.1.-1", 0, {0x00, 0x01, 0x01, 0x01, 0x01, 0xFF}},
        {L"300.255.511.-256.-255.-129", -1, {0x2C, 0xFF, 0xFF, 0x00, 0x01, 0x7F}},
        // Numbers are read as 32-bit, wrapping around.
        {L"4294967297.0.0.0.0.7", 0x7FFFFFFF, {0x01, 0x00, 0x00, 0x00, 0x00, 0x07}},
        {L"99999999999.1.1.1.1.1", 48898, {0xFF, 0x01, 0x01, 0x01, 0x01, 0x01}},
        // Decimal always: leading zeros do not make octal.
        {L"010.08.09.0.0.1", kSampleTargetPort, {0x0A, 0x08, 0x09, 0x00, 0x00, 0x01}},
        // What follows the sixth number is ignored.
        {L"1.2.3.4.5.6abc", kSampleTargetPort, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
        // White space and a sign before each number.
        {L" 1. +2.\t3.-4.\n5.  6", kSampleTargetPort, {0x01, 0x02, 0x03, 0xFC, 0x05, 0x06}},
        // Exactly five dots among the first 23 characters, or all zero.
        {L"1.2.3.4.5", kSampleTargetPort, {}},
        {L"1.2.3.4.5.6.7", kSampleTargetPort, {}},
        {L"100.100.100.100.100.100.7", kSampleTargetPort, {0x64, 0x64, 0x64, 0x64, 0x64, 0x64}},  // 6th dot is the 24th character
        {L"100.100.100.100.100.10.7", kSampleTargetPort, {}},                                     // 6th dot is the 23rd
        {L"1000000000.1000000000.1.1.1.1", kSampleTargetPort, {}},  // 3rd to 5th dots beyond the 23rd character
        {nullptr, kSampleTargetPort, {}},
        {L"", kSampleTargetPort, {}},
        // Five dots, but the scan stops at the first mismatch: the numbers
        // scanned so far are kept, the rest stay 0.
        {L"1.x.3.4.5.6", kSampleTargetPort, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {L"1 .2.3.4.5.6", kSampleTargetPort, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},  // no white space before a dot
        {L"1.2.3.4.5.", kSampleTargetPort, {0x01, 0x02, 0x03, 0x04, 0x05, 0x00}},
        {L".1.2.3.4.5", kSampleTargetPort, {}},
        {L"+-1.2.3.4.5.6", kSampleTargetPort, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << (c.text ? std::wstring(c.text) : L"(null)").c_str() << "\"");
        ComPtr<IDaZozozoSync2> sync = NewSync();
        ASSERT_TRUE(sync);
        Device().Reset();
        std::memset(&Device().lastNetId, 0xEE, sizeof Device().lastNetId);
        // The connection is tried whatever the text.
        EXPECT_EQ(ConnectTo(sync.Get(), c.text, c.port), S_OK);
        EXPECT_EQ(Device().connectCount, 1);
        EXPECT_EQ(std::memcmp(Device().lastNetId.b, c.bytes, 6), 0)
            << std::hex << int(Device().lastNetId.b[0]) << " " << int(Device().lastNetId.b[1]) << " "
            << int(Device().lastNetId.b[2]) << " " << int(Device().lastNetId.b[3]) << " "
            << int(Device().lastNetId.b[4]) << " " << int(Device().lastNetId.b[5]);
        EXPECT_EQ(Device().lastPortNumber, static_cast<uint32_t>(c.port));
    }
}

// ---- failures of the router -------------------------------------------------------

// Each failure after the wait: the router's status comes back unchanged,
// the mutex is free for other threads at once, and the object keeps what
// the failure left until its destruction.
TEST_F(ConnectionTest, FailuresComeBackUnchangedAndGiveTheMutexBack)
{
    const struct {
        const char* name;
        std::function<void(FakeDevice&)> arrange;
        HRESULT hr;
        int connects;
        LONG routers;  // alive after the call
        LONG ports;
    } cases[] = {
        {"router class not registered", [](FakeDevice& d) { d.createHr = REGDB_E_CLASSNOTREG; },
         REGDB_E_CLASSNOTREG, 0, 0, 0},
        {"router creation refused", [](FakeDevice& d) { d.createHr = E_ACCESSDENIED; }, E_ACCESSDENIED, 0, 0, 0},
        {"router created without an object", [](FakeDevice& d) { d.createNoObject = true; }, E_POINTER, 0, 0, 0},
        {"router without DeviceRouter", [](FakeDevice& d) { d.routerLacksInterface = true; }, E_NOINTERFACE, 0, 0,
         0},
        {"Connect fails, no port",
         [](FakeDevice& d) {
             d.connectHr = kDeviceError;
             d.connectGivesPort = false;
         },
         kDeviceError, 1, 1, 0},
        {"Connect fails, leaves a port", [](FakeDevice& d) { d.connectHr = kDeviceError; }, kDeviceError, 1, 1, 1},
        {"Connect answers S_FALSE", [](FakeDevice& d) { d.connectHr = S_FALSE; }, S_FALSE, 1, 1, 1},
        {"Connect answers another success", [](FakeDevice& d) { d.connectHr = 2; }, 2, 1, 1, 1},
    };
    // Without a port the object is not connected: an access method says
    // so and makes no device call.
    auto expectNoPort = [](IDaZozozoSync2* sync) {
        Device().calls.clear();
        LONG value = 0;
        EXPECT_EQ(sync->ReadInt32(kSampleVarArea, 0, &value), E_POINTER);
        EXPECT_TRUE(CallsAre({}));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IDaZozozoSync2> sync = NewSync();
        ASSERT_TRUE(sync);
        Device().Reset();
        c.arrange(Device());
        EXPECT_EQ(ConnectTo(sync.Get(), L"5.12.34.56.1.1"), c.hr);
        EXPECT_EQ(Device().connectCount, c.connects);
        EXPECT_EQ(Device().liveRouters, c.routers);
        EXPECT_EQ(Device().livePorts, c.ports);
        EXPECT_EQ(ProbeMutex(), MutexState::Free);
        if (!c.ports) expectNoPort(sync.Get());

        // The same failure on an object that was connected: the one
        // acquisition is given back, and the old port is gone.
        ComPtr<IDaZozozoSync2> connected = NewSync();
        ASSERT_TRUE(connected);
        Device().Reset();
        ASSERT_EQ(ConnectTo(connected.Get(), L"1.1.1.1.1.1"), S_OK);
        ASSERT_EQ(ProbeMutex(), MutexState::Held);
        c.arrange(Device());
        EXPECT_EQ(ConnectTo(connected.Get(), L"5.12.34.56.1.1"), c.hr);
        EXPECT_EQ(Device().liveRouters, 2 * c.routers);
        EXPECT_EQ(Device().livePorts, 2 * c.ports);
        EXPECT_EQ(ProbeMutex(), MutexState::Free);
        if (!c.ports) expectNoPort(connected.Get());

        sync.Reset();
        connected.Reset();
        EXPECT_EQ(Device().liveRouters, 0);
        EXPECT_EQ(Device().livePorts, 0);
        EXPECT_EQ(ProbeMutex(), MutexState::Free);
    }
}

// ---- the mutex within one thread --------------------------------------------------

TEST_F(ConnectionTest, ConnectedObjectHoldsTheMutexUntilItsLastRelease)
{
    ASSERT_EQ(ConnectTo(m_sync.Get(), L"5.12.34.56.1.1"), S_OK);
    EXPECT_EQ(ProbeMutex(), MutexState::Held);
    m_sync->AddRef();
    EXPECT_EQ(m_sync->Release(), 1u);
    EXPECT_EQ(ProbeMutex(), MutexState::Held);
    m_sync.Reset();
    EXPECT_EQ(ProbeMutex(), MutexState::Free);
}

TEST_F(ConnectionTest, TwoObjectsOnOneThreadBothConnect)
{
    ComPtr<IDaZozozoSync2> second = NewSync();
    ASSERT_TRUE(second);
    EXPECT_EQ(ConnectTo(m_sync.Get(), L"5.12.34.56.1.1"), S_OK);
    EXPECT_EQ(ConnectTo(second.Get(), L"5.12.34.56.1.2"), S_OK);
    EXPECT_EQ(Device().livePorts, 2);
    m_sync.Reset();
    EXPECT_EQ(ProbeMutex(), MutexState::Held);
    second.Reset();
    EXPECT_EQ(ProbeMutex(), MutexState::Free);
}

// Reconnecting takes no second acquisition: one release, at destruction,
// frees the mutex. The old port goes before the old router, as at
// destruction.
TEST_F(ConnectionTest, SecondConnectToKeepsTheMutexBalanced)
{
    ASSERT_EQ(ConnectTo(m_sync.Get(), L"5.12.34.56.1.1"), S_OK);
    ASSERT_EQ(ConnectTo(m_sync.Get(), L"5.12.34.56.1.1"), S_OK);
    ASSERT_EQ(ConnectTo(m_sync.Get(), L"5.12.34.56.1.2", 852), S_OK);
    EXPECT_EQ(Device().connectCount, 3);
    EXPECT_EQ(Device().lastNetId.b[5], 2);
    EXPECT_EQ(Device().lastPortNumber, 852u);
    EXPECT_EQ(Device().liveRouters, 1);
    EXPECT_EQ(Device().livePorts, 1);
    EXPECT_EQ(Device().releases, (std::vector<std::string>{"port", "router", "port", "router"}));
    EXPECT_EQ(ProbeMutex(), MutexState::Held);
    m_sync.Reset();
    EXPECT_EQ(ProbeMutex(), MutexState::Free);
}

// Destruction: port, router, the mutex, and the module's lock last, so that
// the module cannot be unloaded while its code still runs the destructor.
TEST_F(ConnectionTest, DestructionReleasesPortThenRouterThenTheMutex)
{
    ASSERT_EQ(ConnectTo(m_sync.Get(), L"5.12.34.56.1.1"), S_OK);
    struct Seen {
        std::string what;
        MutexState mutex;
        HRESULT canUnload;
    };
    std::vector<Seen> seen;
    Device().onRelease = [&](const char* what) { seen.push_back({what, ProbeMutex(), CanUnloadNowExport()()}); };
    m_sync.Reset();
    Device().onRelease = nullptr;
    ASSERT_EQ(seen.size(), 2u);
    const char* order[] = {"port", "router"};
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(seen[i].what, order[i]);
        EXPECT_EQ(seen[i].mutex, MutexState::Held);
        EXPECT_EQ(seen[i].canUnload, S_FALSE);  // the module's lock goes last
    }
    EXPECT_EQ(ProbeMutex(), MutexState::Free);
    EXPECT_EQ(CanUnloadNowExport()(), S_OK);
}

// ---- the mutex between threads -----------------------------------------------------

// The one test that sits through the full 15 s wait.
TEST_F(ConnectionTest, AnotherThreadsConnectionMakesConnectToFailAfterTheWait)
{
    // The object already has a router, from a Connect that failed.
    Device().connectHr = kDeviceError;
    Device().connectGivesPort = false;
    ASSERT_EQ(ConnectTo(m_sync.Get(), L"5.12.34.56.1.1"), kDeviceError);
    Device().connectHr = S_OK;
    Device().connectGivesPort = true;

    OtherApartment other;
    ComPtr<IDaZozozoSync2> held;
    HRESULT hrOther = E_UNEXPECTED;
    ASSERT_TRUE(other.Run([&] {
        held = NewSync();
        if (held) hrOther = ConnectTo(held.Get(), L"1.1.1.1.1.1");
    }));
    ASSERT_EQ(hrOther, S_OK);
    EXPECT_EQ(ProbeMutex(), MutexState::Held);
    ASSERT_EQ(Device().liveRouters, 2);
    ASSERT_EQ(Device().livePorts, 1);

    // The wait lasts 15000 ms, timed within a tolerance (a wait may end up
    // to a clock tick early; the machine may be busy): a ConnectTo that gave
    // up at once, or after a minute, fails here. Nothing of the object
    // changes: no router created or released.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ConnectTo(m_sync.Get(), L"5.12.34.56.1.1"), E_FAIL);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 15000 - 50);
    EXPECT_LE(waited, 15000 + 3000);
    EXPECT_EQ(Device().connectCount, 2);
    EXPECT_EQ(Device().liveRouters, 2);
    EXPECT_TRUE(Device().releases.empty());

    ASSERT_TRUE(other.Run([&] { held.Reset(); }));
    EXPECT_EQ(ProbeMutex(), MutexState::Free);
    EXPECT_EQ(ConnectTo(m_sync.Get(), L"5.12.34.56.1.1"), S_OK);
    EXPECT_EQ(ProbeMutex(), MutexState::Held);
}

// A ConnectTo waiting on another thread proceeds when the connected object
// here is released. The pause lets the other thread reach its wait before
// the release comes (its result would be the same if it had not).
TEST_F(ConnectionTest, WaitingThreadProceedsWhenTheConnectedObjectGoes)
{
    ASSERT_EQ(ConnectTo(m_sync.Get(), L"5.12.34.56.1.1"), S_OK);

    OtherApartment other;
    ComPtr<IDaZozozoSync2> waiting;
    ASSERT_TRUE(other.Run([&] { waiting = NewSync(); }));
    ASSERT_TRUE(waiting);
    HRESULT hrOther = E_UNEXPECTED;
    other.Start([&] { hrOther = ConnectTo(waiting.Get(), L"2.2.2.2.2.2"); });
    Sleep(200);
    // Still waiting: the mutex is held here, and its wait is far from over.
    EXPECT_FALSE(other.Finish(0));
    EXPECT_EQ(Device().connectCount, 1);
    m_sync.Reset();
    ASSERT_TRUE(other.Finish());
    EXPECT_EQ(hrOther, S_OK);
    EXPECT_EQ(Device().lastNetId.b[0], 2);
    EXPECT_EQ(ProbeMutex(), MutexState::Held);
    ASSERT_TRUE(other.Run([&] { waiting.Reset(); }));
}

// When the object could not open the mutex (here: the name belongs to an
// event), every ConnectTo fails its wait at once with E_FAIL and changes
// nothing.
TEST_F(ConnectionTest, WithoutItsMutexTheObjectCannotConnect)
{
    m_sync.Reset();
    m_keepMutex.Reset();  // no handle left: the mutex is gone
    dz::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, kMutexName));
    ASSERT_TRUE(event.Get());
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "the name was still in use";

    ComPtr<IDaZozozoSync2> sync = NewSync();
    ASSERT_TRUE(sync);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(ConnectTo(sync.Get(), L"5.12.34.56.1.1"), E_FAIL);
    }
    EXPECT_EQ(Device().connectCount, 0);
    EXPECT_EQ(Device().liveRouters, 0);
    sync.Reset();
    event.Reset();
    m_keepMutex.Reset(CreateMutexW(nullptr, FALSE, kMutexName));
}

// A thread that ended while holding the mutex abandons it; ConnectTo takes
// it over (the wait hands it to the caller) instead of failing, and gives
// it back as usual.
TEST_F(ConnectionTest, AbandonedMutexIsTakenOver)
{
    std::thread abandon([] {
        HANDLE h = CreateMutexW(nullptr, FALSE, kMutexName);
        if (h) {
            WaitForSingleObject(h, 0);
            CloseHandle(h);
        }
    });
    abandon.join();
    EXPECT_EQ(ConnectTo(m_sync.Get(), L"5.12.34.56.1.1"), S_OK);
    EXPECT_EQ(ProbeMutex(), MutexState::Held);
    m_sync.Reset();
    EXPECT_EQ(ProbeMutex(), MutexState::Free);
}

}  // namespace
