// The toolkit's unique-handle template closes what it holds exactly once,
// each holder knows its own invalid value (a file handle's is
// INVALID_HANDLE_VALUE, a kernel handle's null), ComPtr::As asks for an
// interface by its type, the error macros (the Win32 last-error forms too)
// trace a failure when the trace is built in, and a class object
// registration is revoked with its holder. This file builds the
// trace in whatever the build's option says.
#ifndef DZ_TRACE_FAILURES
#define DZ_TRACE_FAILURES
#endif
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "com/com.h"
#include "com/com_object.h"

namespace {

// The close function is a template argument and so can carry no state of its own; it reports
// through this global instead. Values are kept in closing order, so a test can check the order as
// well as the count.
std::vector<int> g_closed;
int CloseCounted(int value) noexcept
{
    g_closed.push_back(value);
    return 0;
}
using UniqueCounted = dz::UniqueAny<int, &CloseCounted, -1>;

class UniqueAnyTest : public ::testing::Test {
protected:
    // Runs before each test only; a test that tries several cases must clear the list between them
    // itself.
    void SetUp() override { g_closed.clear(); }
};

TEST_F(UniqueAnyTest, ClosesWhatItHoldsOnceAndNeverTheInvalidValue)
{
    // A captureless lambda converts to the plain function pointer, so a case can show its effect
    // only through g_closed or an expectation inside it.
    struct Case {
        const char* what;
        void (*run)();
        std::vector<int> closed;
    };
    // Each list covers the whole life of the holders, destructors included. In "move-assigned", b
    // closes its 8 when it takes over 7, then closes 7 at scope exit, and a, destroyed last, holds
    // -1 and adds nothing: {8, 7}. An assignment that merely swapped the two would give {7, 8}.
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
        // The holders are locals of the lambda, so their destructors have run by the time the
        // lists are compared.
        c.run();
        EXPECT_EQ(g_closed, c.closed) << c.what;
    }
}

TEST_F(UniqueAnyTest, HoldsARealKernelHandle)
{
    dz::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event.IsValid());
    DWORD flags = 0;
    // Reset makes the holder forget the value, so a copy is needed to ask the system about it
    // afterwards.
    const HANDLE raw = event.Get();
    EXPECT_TRUE(GetHandleInformation(raw, &flags));
    // Open no other handle between this and the next check: Windows may reuse the value, and the
    // closed handle would then look open.
    event.Reset();
    EXPECT_FALSE(GetHandleInformation(raw, &flags)) << "the handle was not closed";
}

// A failed CreateFile gives INVALID_HANDLE_VALUE: the file holder takes it
// for "none" and closes nothing, where a null-invalid holder would call it
// a handle.
TEST_F(UniqueAnyTest, AFileHandleHoldersNoneIsInvalidHandleValue)
{
    dz::UniqueFileHandle missing(CreateFileW(L"Z:\\no such folder\\none.txt", GENERIC_READ, 0, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_EQ(missing.Get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(missing.IsValid());
    dz::UniqueFileHandle empty;
    EXPECT_EQ(empty.Get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.Detach(), INVALID_HANDLE_VALUE);

    // The value is not a handle this test owns, so Detach must take it back before the holder's
    // destructor would close it.
    dz::UniqueHandle kernel(INVALID_HANDLE_VALUE);
    EXPECT_TRUE(kernel.IsValid()) << "a null-invalid holder takes it for a handle";
    (void)kernel.Detach();
    EXPECT_FALSE(dz::UniqueHandle().IsValid());

    wchar_t folder[MAX_PATH], path[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
    // With 0 as the unique number, GetTempFileNameW also creates the file, so it exists already
    // and the test must delete it.
    ASSERT_NE(GetTempFileNameW(folder, L"dzc", 0, path), 0u);
    HANDLE raw = nullptr;
    {
        // The share mode of 0 is what gives the DeleteFileW check below its force: while this
        // handle is open, the delete fails with a sharing violation.
        dz::UniqueFileHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.IsValid());
        raw = file.Get();
        DWORD flags = 0;
        EXPECT_TRUE(GetHandleInformation(raw, &flags));
        // From here only moved owns the handle; it is closed at the end of this block, and file
        // closes nothing.
        dz::UniqueFileHandle moved(std::move(file));
        EXPECT_FALSE(file.IsValid());
        EXPECT_EQ(file.Get(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(moved.Get(), raw);
    }
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(raw, &flags)) << "the file was not closed";
    EXPECT_TRUE(DeleteFileW(path)) << "the file is still open";
}

// As<U> takes the identifier from U; there is no form that takes one by hand.
template <class P, class = void>
struct AsTakesAnIid : std::false_type {};
// Chosen only if As can be called with an identifier and a pointer; otherwise the expression drops
// out of overload matching and the primary template answers false.
template <class P>
struct AsTakesAnIid<P, std::void_t<decltype(std::declval<const P&>().As(IID_IStream,
                                                                          static_cast<dz::ComPtr<IStream>*>(nullptr)))>>
    : std::true_type {};
static_assert(!AsTakesAnIid<dz::ComPtr<IUnknown>>::value, "ComPtr::As takes no identifier by hand");

TEST(ComPtrAs, AsksForTheInterfaceOfItsType)
{
    dz::ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
    dz::ComPtr<IUnknown> unknown;
    ASSERT_EQ(stream.As(&unknown), S_OK);
    dz::ComPtr<ISequentialStream> sequential;
    ASSERT_EQ(unknown.As(&sequential), S_OK);
    ULONG written = 0;
    EXPECT_EQ(sequential->Write("ab", 2, &written), S_OK) << "the pointer is the interface asked for";
    EXPECT_EQ(written, 2u);
    dz::ComPtr<IStream> again;
    ASSERT_EQ(sequential.As(&again), S_OK);
    // COM promises a stable pointer only for IUnknown, so this also relies on the stream handing
    // out the same IStream each time.
    EXPECT_EQ(again.Get(), stream.Get());

    dz::ComPtr<IDispatch> dispatch;
    dispatch.Attach(reinterpret_cast<IDispatch*>(stream.Get()));  // never called: As clears it first
    (void)dispatch.Detach();
    EXPECT_EQ(stream.As(&dispatch), E_NOINTERFACE);
    EXPECT_FALSE(dispatch);
    dz::ComPtr<IUnknown> none;
    EXPECT_EQ(none.As(&sequential), E_POINTER);
}

std::vector<std::string> g_traced;
// Copies the text, so the entries do not depend on how long the caller's buffer lives.
void Capture(const char* line) { g_traced.emplace_back(line); }

// S_FALSE can only come from the last line, so it shows that the macro let a success pass on.
HRESULT FailsThrough(HRESULT hr)
{
    RETURN_IF_FAILED(hr);
    return S_FALSE;
}

HRESULT RefusesNull(const void* p)
{
    // The macro traces the text of its argument, and the tests look for "(p) == nullptr"; renaming
    // the parameter breaks them.
    RETURN_HR_IF_NULL(E_POINTER, p);
    return S_OK;
}

HRESULT FailsWithLastError(bool fail, DWORD error)
{
    // Set immediately before the macro, since any call in between could change the thread's last
    // error.
    SetLastError(error);
    RETURN_LAST_ERROR_IF(fail);
    return S_FALSE;
}

HRESULT NullWithLastError(const void* p, DWORD error)
{
    SetLastError(error);
    RETURN_LAST_ERROR_IF_NULL(p);
    return S_FALSE;
}

// Shows whether a macro evaluates its argument more than once.
int g_calls = 0;
BOOL CountedBool(BOOL result, DWORD error)
{
    ++g_calls;
    SetLastError(error);
    return result;
}

HRESULT BoolCall(BOOL result, DWORD error)
{
    RETURN_IF_WIN32_BOOL_FALSE(CountedBool(result, error));
    return S_FALSE;
}

// The last-error forms: the thread's last error as an HRESULT (E_FAIL when
// none is recorded), traced with the condition; nothing on success, and
// the platform call is made once.
TEST(FailureTrace, TheLastErrorFormsReturnAndTraceTheThreadsLastError)
{
    dz::FailureSink saved = dz::FailureTraceSink();
    dz::FailureTraceSink() = &Capture;
    g_traced.clear();
    g_calls = 0;
    EXPECT_EQ(FailsWithLastError(false, ERROR_ACCESS_DENIED), S_FALSE);
    // The address of saved serves merely as a pointer that is not null.
    EXPECT_EQ(NullWithLastError(&saved, ERROR_ACCESS_DENIED), S_FALSE);
    EXPECT_EQ(BoolCall(TRUE, ERROR_ACCESS_DENIED), S_FALSE);
    EXPECT_TRUE(g_traced.empty()) << "a success is not traced";
    EXPECT_EQ(FailsWithLastError(true, ERROR_ACCESS_DENIED), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // HRESULT_FROM_WIN32(0) is S_OK, so without the E_FAIL fallback this failure would be returned
    // as a success.
    EXPECT_EQ(FailsWithLastError(true, 0), E_FAIL);
    EXPECT_EQ(NullWithLastError(nullptr, ERROR_NOT_ENOUGH_MEMORY), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(BoolCall(FALSE, ERROR_FILE_NOT_FOUND), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // BoolCall ran twice, once with TRUE and once with FALSE, so 2 means one evaluation each time.
    EXPECT_EQ(g_calls, 2);
    // Restored before the assertions, because a failed ASSERT leaves the function and Capture
    // would stay installed for later tests.
    dz::FailureTraceSink() = saved;

    // An ASSERT, since the lines below index the list. The four entries are the four failing calls
    // in order; error 5, access denied, becomes 0x80070005.
    ASSERT_EQ(g_traced.size(), 4u);
    EXPECT_NE(g_traced[0].find("test_com.cpp("), std::string::npos) << g_traced[0];
    EXPECT_NE(g_traced[0].find("fail -> 0x80070005"), std::string::npos) << g_traced[0];
    EXPECT_NE(g_traced[1].find("fail -> 0x80004005"), std::string::npos) << g_traced[1];
    EXPECT_NE(g_traced[2].find("(p) == nullptr -> 0x80070008"), std::string::npos) << g_traced[2];
    // The call appears as written in BoolCall, with parameter names and not their values.
    EXPECT_NE(g_traced[3].find("CountedBool(result, error)"), std::string::npos) << g_traced[3];
    EXPECT_NE(g_traced[3].find("-> 0x80070002"), std::string::npos) << g_traced[3];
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
    // The test only looks up the class object and never asks it for an instance, so a refusal is
    // enough.
    HRESULT Create(REFIID, void**) override { return E_NOTIMPL; }
};

// A class identifier of this test alone.
const CLSID kTestClass = {0x6d1f3a52, 0x0c4e, 0x4b7a, {0x9e, 0x21, 0x5a, 0x33, 0x70, 0x1c, 0xd4, 0x08}};

// Needs COM initialised on the calling thread. The reference gained is released at once, so a
// lookup leaves nothing holding the factory.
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
    // SUCCEEDED also accepts S_FALSE, given when the thread is already initialised; that too must
    // be matched by CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // Declared outside the inner block so that it outlives the registration that refers to it.
    NothingFactory factory;
    // Shows that nothing else provides this class, so a later success can come only from the
    // registration.
    EXPECT_FALSE(ClassObjectFound());
    {
        // The inner block ends the registration while COM is still initialised, leaving room to
        // check the revocation before CoUninitialize.
        dz::ClassObjectRegistration registration(kTestClass, &factory);
        ASSERT_EQ(registration.Status(), S_OK);
        EXPECT_TRUE(ClassObjectFound());
        EXPECT_EQ(registration.Register(kTestClass, &factory), E_UNEXPECTED) << "registered twice";
    }
    EXPECT_FALSE(ClassObjectFound()) << "not revoked";
    CoUninitialize();
}
