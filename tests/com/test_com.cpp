// The toolkit's unique-handle template closes what it holds exactly once,
// the error macros trace a failure when the trace is built in, and a class
// object registration is revoked with its holder. This file builds the
// trace in whatever the build's option says.
#ifndef DZ_TRACE_FAILURES
#define DZ_TRACE_FAILURES
#endif
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com.h"
#include "com_object.h"

namespace {

std::vector<int> g_closed;
int CloseCounted(int value) noexcept
{
    g_closed.push_back(value);
    return 0;
}
using UniqueCounted = dz::UniqueAny<int, &CloseCounted, -1>;

class UniqueAnyTest : public ::testing::Test {
protected:
    void SetUp() override { g_closed.clear(); }
};

TEST_F(UniqueAnyTest, ClosesWhatItHoldsOnceAndNeverTheInvalidValue)
{
    struct Case {
        const char* what;
        void (*run)();
        std::vector<int> closed;
    };
    const Case cases[] = {
        {"scope exit", [] { UniqueCounted h(7); }, {7}},
        {"empty at scope exit", [] { UniqueCounted h; }, {}},
        {"holding the invalid value", [] { UniqueCounted h(-1); }, {}},
        {"reset to another", [] { UniqueCounted h(7); h.Reset(8); }, {7, 8}},
        {"reset to nothing", [] { UniqueCounted h(7); h.Reset(); h.Reset(); }, {7}},
        {"detached", [] { UniqueCounted h(7); EXPECT_EQ(h.Detach(), 7); EXPECT_FALSE(h.IsValid()); }, {}},
        {"put closes first", [] { UniqueCounted h(7); *h.Put() = 9; }, {7, 9}},
        {"moved", [] { UniqueCounted a(7); UniqueCounted b(std::move(a)); EXPECT_FALSE(a.IsValid()); }, {7}},
        {"move-assigned", [] { UniqueCounted a(7); UniqueCounted b(8); b = std::move(a); }, {8, 7}},
    };
    for (const Case& c : cases) {
        g_closed.clear();
        c.run();
        EXPECT_EQ(g_closed, c.closed) << c.what;
    }
}

TEST_F(UniqueAnyTest, HoldsARealKernelHandle)
{
    dz::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event.IsValid());
    DWORD flags = 0;
    const HANDLE raw = event.Get();
    EXPECT_TRUE(GetHandleInformation(raw, &flags));
    event.Reset();
    EXPECT_FALSE(GetHandleInformation(raw, &flags)) << "the handle was not closed";
}

std::vector<std::string> g_traced;
void Capture(const char* line) { g_traced.emplace_back(line); }

HRESULT FailsThrough(HRESULT hr)
{
    RETURN_IF_FAILED(hr);
    return S_FALSE;
}

HRESULT RefusesNull(const void* p)
{
    RETURN_HR_IF_NULL(E_POINTER, p);
    return S_OK;
}

TEST(FailureTrace, EachFailingMacroWritesItsExpressionLineAndHresult)
{
    dz::FailureSink saved = dz::FailureTraceSink();
    dz::FailureTraceSink() = &Capture;
    g_traced.clear();
    EXPECT_EQ(FailsThrough(S_OK), S_FALSE);
    EXPECT_EQ(RefusesNull(&saved), S_OK);
    EXPECT_TRUE(g_traced.empty()) << "a success is not traced";
    EXPECT_EQ(FailsThrough(E_OUTOFMEMORY), E_OUTOFMEMORY);
    EXPECT_EQ(RefusesNull(nullptr), E_POINTER);
    dz::FailureTraceSink() = saved;

    ASSERT_EQ(g_traced.size(), 2u);
    EXPECT_NE(g_traced[0].find("test_com.cpp("), std::string::npos) << g_traced[0];
    EXPECT_NE(g_traced[0].find("hr -> 0x8007000E"), std::string::npos) << g_traced[0];
    EXPECT_NE(g_traced[1].find("(p) == nullptr -> 0x80004003"), std::string::npos) << g_traced[1];
}

}  // namespace

namespace {

class NothingFactory final : public dz::StaticClassFactory {
protected:
    HRESULT Create(REFIID, void**) override { return E_NOTIMPL; }
};

// A class identifier of this test alone.
const CLSID kTestClass = {0x6d1f3a52, 0x0c4e, 0x4b7a, {0x9e, 0x21, 0x5a, 0x33, 0x70, 0x1c, 0xd4, 0x08}};

bool ClassObjectFound()
{
    IUnknown* found = nullptr;
    const HRESULT hr = CoGetClassObject(kTestClass, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown,
                                        reinterpret_cast<void**>(&found));
    if (found) found->Release();
    return SUCCEEDED(hr);
}

}  // namespace

TEST(ClassObjectRegistration, FindsTheClassObjectWhileItLivesAndRevokesItAfter)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    NothingFactory factory;
    EXPECT_FALSE(ClassObjectFound());
    {
        dz::ClassObjectRegistration registration(kTestClass, &factory);
        ASSERT_EQ(registration.Status(), S_OK);
        EXPECT_TRUE(ClassObjectFound());
        EXPECT_EQ(registration.Register(kTestClass, &factory), E_UNEXPECTED) << "registered twice";
    }
    EXPECT_FALSE(ClassObjectFound()) << "not revoked";
    CoUninitialize();
}
