// The object's identity: QueryInterface over its one method table,
// IDispatch answered from the shared type information, and aggregation
// (the class factory's refusal, the inner unknown, delegation to the outer
// object, and who governs the lifetime).
#include <gtest/gtest.h>

#include <ocidl.h>

#include <string>
#include <vector>

#include "com/com.h"
#include "tests/support/expect.h"
#include "tests/support/fake_router.h"
#include "tests/support/sync_module.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;
using dz::ComPtr;

void* const kGarbage = reinterpret_cast<void*>(static_cast<uintptr_t>(0xDEADBEEF));

bool RunsOnWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

ComPtr<IClassFactory> Factory()
{
    ComPtr<IClassFactory> factory;
    DllGetClassObjectFn get = GetClassObjectExport();
    EXPECT_NE(get, nullptr);
    if (get) {
        EXPECT_EQ(get(CLSID_DaZozozoSync, IID_IClassFactory, factory.PutVoid()), S_OK);
    }
    return factory;
}

HRESULT ConnectTo(IDaZozozoSync* sync, const wchar_t* text, LONG port)
{
    dz::UniqueBstr s(text ? SysAllocString(text) : nullptr);
    return sync->ConnectTo(s.Get(), port);
}

// Every test starts and ends with no object of the module alive and no fake
// router or port left over.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Device().Reset();
        ASSERT_EQ(m_registration.Status(), S_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(CanUnloadNowExport()(), S_OK) << "an object of the module is still alive";
        EXPECT_EQ(Device().livePorts, 0);
        EXPECT_EQ(Device().liveRouters, 0);
    }

    FakeRouterRegistration m_registration;
};

class ObjectTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        if (HasFatalFailure()) return;
        m_sync = CreateSync();
        ASSERT_NE(m_sync, nullptr);
    }
    void TearDown() override
    {
        if (m_sync) {
            EXPECT_EQ(m_sync->Release(), 0u);
        }
        m_sync = nullptr;
        ModuleTest::TearDown();
    }

    IDaZozozoSync2* m_sync = nullptr;
};

// ---- QueryInterface ------------------------------------------------------------

TEST_F(ObjectTest, TheFourInterfacesAreOnePointer)
{
    const struct {
        const char* name;
        const IID* iid;
    } cases[] = {
        {"IUnknown", &IID_IUnknown},
        {"IDispatch", &IID_IDispatch},
        {"IDaZozozoSync", &IID_IDaZozozoSync},
        {"IDaZozozoSync2", &IID_IDaZozozoSync2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* p = kGarbage;
        ASSERT_EQ(m_sync->QueryInterface(*c.iid, &p), S_OK);
        EXPECT_EQ(p, static_cast<void*>(m_sync));
        // One reference was added, and only one.
        EXPECT_EQ(static_cast<IUnknown*>(p)->Release(), 1u);
    }
}

TEST_F(ObjectTest, EveryOtherInterfaceIsRefused)
{
    const struct {
        const char* name;
        const IID* iid;
    } cases[] = {
        {"IClassFactory", &IID_IClassFactory},
        {"IPersist", &IID_IPersist},
        {"IPersistStream", &IID_IPersistStream},
        {"IProvideClassInfo", &IID_IProvideClassInfo},
        {"IProvideClassInfo2", &IID_IProvideClassInfo2},
        {"IConnectionPointContainer", &IID_IConnectionPointContainer},
        {"ISupportErrorInfo", &IID_ISupportErrorInfo},
        {"IMarshal", &IID_IMarshal},
        {"IExternalConnection", &IID_IExternalConnection},
        {"ITypeInfo", &IID_ITypeInfo},
        {"DeviceRouter", &IID_DeviceRouter},
        {"DevicePort", &IID_DevicePort},
        {"IID_NULL", &IID_NULL},
        {"the class identifier", &CLSID_DaZozozoSync},
        {"the library identifier", &LIBID_DAZOZOZOLib},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* p = kGarbage;
        EXPECT_EQ(m_sync->QueryInterface(*c.iid, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
        // No reference was added.
        EXPECT_EQ(m_sync->AddRef(), 2u);
        EXPECT_EQ(m_sync->Release(), 1u);
    }
}

TEST_F(ObjectTest, NullOutPointerIsRefused)
{
    for (const IID* iid : {&IID_IUnknown, &IID_IDaZozozoSync2, &IID_IPersist}) {
        EXPECT_EQ(m_sync->QueryInterface(*iid, nullptr), E_POINTER);
    }
    EXPECT_EQ(m_sync->AddRef(), 2u);
    EXPECT_EQ(m_sync->Release(), 1u);
}

// ---- IDispatch -----------------------------------------------------------------

TEST_F(ObjectTest, OneTypeInfo)
{
    UINT count = 99;
    EXPECT_EQ(m_sync->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(m_sync->GetTypeInfoCount(nullptr), E_POINTER);
}

TEST_F(ObjectTest, GetTypeInfoHandsOutIDaZozozoSync2ForAnyIndex)
{
    // The type information is the module's, shared by every object.
    ComPtr<IDaZozozoSync2> other;
    other.Attach(CreateSync());
    ASSERT_TRUE(other);

    ComPtr<ITypeInfo> first;
    ASSERT_EQ(m_sync->GetTypeInfo(0, LOCALE_NEUTRAL, first.Put()), S_OK);
    ASSERT_TRUE(first);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(first->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IDaZozozoSync2));
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    first->ReleaseTypeAttr(attr);

    const struct {
        IDaZozozoSync2* object;
        UINT index;
        LCID lcid;
    } cases[] = {
        {m_sync, 5, LOCALE_NEUTRAL},
        {m_sync, 1, 0x0409},
        {m_sync, 0xFFFFFFFFu, LOCALE_SYSTEM_DEFAULT},
        {other.Get(), 0, LOCALE_USER_DEFAULT},
        {other.Get(), 5, LOCALE_NEUTRAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << ", lcid " << c.lcid);
        ComPtr<ITypeInfo> ti;
        EXPECT_EQ(c.object->GetTypeInfo(c.index, c.lcid, ti.Put()), S_OK);
        EXPECT_EQ(ti.Get(), first.Get());
    }
    EXPECT_EQ(m_sync->GetTypeInfo(0, LOCALE_NEUTRAL, nullptr), E_POINTER);
}

TEST_F(ObjectTest, NamesResolveWithoutRegardToCase)
{
    const struct {
        std::vector<std::wstring> names;
        HRESULT hr;
        std::vector<DISPID> ids;
    } cases[] = {
        {{L"WriteCommand"}, S_OK, {30}},
        {{L"ConnectTo"}, S_OK, {1}},
        {{L"connectto"}, S_OK, {1}},
        {{L"CONNECTTO"}, S_OK, {1}},
        {{L"readint32"}, S_OK, {15}},
        {{L"WriteArrayOfReal64"}, S_OK, {29}},
        // Parameter names resolve to their positions.
        {{L"ConnectTo", L"nPort"}, S_OK, {1, 1}},
        {{L"connectTo", L"SRIXNETID"}, S_OK, {1, 0}},
        {{L"Disconnect"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{L"ConnectTo", L"nValue"}, DISP_E_UNKNOWNNAME, {1, DISPID_UNKNOWN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first name " << std::string(c.names[0].begin(), c.names[0].end()));
        std::vector<std::wstring> names = c.names;
        std::vector<LPOLESTR> pointers;
        for (auto& n : names) pointers.push_back(&n[0]);
        std::vector<DISPID> ids(names.size(), 12345);
        EXPECT_EQ(m_sync->GetIDsOfNames(IID_NULL, pointers.data(), static_cast<UINT>(pointers.size()),
                                        LOCALE_NEUTRAL, ids.data()),
                  c.hr);
        EXPECT_EQ(ids, c.ids);
    }

    // Names belong to the default interface id only; null arrays are refused.
    std::wstring name = L"ConnectTo";
    LPOLESTR pointer = &name[0];
    DISPID id = 12345;
    EXPECT_EQ(m_sync->GetIDsOfNames(IID_IDaZozozoSync2, &pointer, 1, LOCALE_NEUTRAL, &id),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(m_sync->GetIDsOfNames(IID_NULL, nullptr, 1, LOCALE_NEUTRAL, &id), E_POINTER);
    EXPECT_EQ(m_sync->GetIDsOfNames(IID_NULL, &pointer, 1, LOCALE_NEUTRAL, nullptr), E_POINTER);
}

// A late-bound ConnectTo: the dispatch layer converts the arguments to the
// declared types and calls the method; what cannot be converted never
// reaches it. The method's failure comes back as the standard dispatch
// layer reports it, DISP_E_EXCEPTION with the status in EXCEPINFO, and a
// success status other than S_OK as S_OK.
TEST_F(ObjectTest, LateBoundConnectTo)
{
    const HRESULT kDeviceError = static_cast<HRESULT>(0x98110745);
    enum Port { None, I4, Text, Real, BadText };
    const struct {
        const char* name;
        DISPID id;
        const IID* riid;
        Port port;
        HRESULT connectHr;
        HRESULT hr;
        HRESULT scode;  // in EXCEPINFO when hr is DISP_E_EXCEPTION
        int connects;
    } cases[] = {
        {"by value", 1, &IID_NULL, I4, S_OK, S_OK, 0, 1},
        {"port as text", 1, &IID_NULL, Text, S_OK, S_OK, 0, 1},
        {"port as a real", 1, &IID_NULL, Real, S_OK, S_OK, 0, 1},
        {"device error", 1, &IID_NULL, I4, kDeviceError, DISP_E_EXCEPTION, kDeviceError, 1},
        {"S_FALSE", 1, &IID_NULL, I4, S_FALSE, S_OK, 0, 1},
        {"one argument", 1, &IID_NULL, None, S_OK, DISP_E_BADPARAMCOUNT, 0, 0},
        {"port not a number", 1, &IID_NULL, BadText, S_OK, DISP_E_TYPEMISMATCH, 0, 0},
        {"unknown DISPID", 99, &IID_NULL, I4, S_OK, DISP_E_MEMBERNOTFOUND, 0, 0},
        {"riid not IID_NULL", 1, &IID_IDaZozozoSync2, I4, S_OK, DISP_E_UNKNOWNINTERFACE, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IDaZozozoSync2> sync;
        sync.Attach(CreateSync());
        ASSERT_TRUE(sync);
        Device().Reset();
        Device().connectHr = c.connectHr;

        dz::UniqueVariant address, port;  // the arguments go last first
        V_VT(address.Get()) = VT_BSTR;
        V_BSTR(address.Get()) = SysAllocString(L"5.12.34.56.1.1");
        switch (c.port) {
        case I4: V_VT(port.Get()) = VT_I4; V_I4(port.Get()) = kSampleTargetPort; break;
        case Text: V_VT(port.Get()) = VT_BSTR; V_BSTR(port.Get()) = SysAllocString(L"7000"); break;
        case Real: V_VT(port.Get()) = VT_R8; V_R8(port.Get()) = 7000.25; break;
        case BadText: V_VT(port.Get()) = VT_BSTR; V_BSTR(port.Get()) = SysAllocString(L"eight"); break;
        case None: break;
        }
        VARIANT args[2] = {*port.Get(), *address.Get()};  // shallow: the holders own the values
        DISPPARAMS params{};
        params.rgvarg = c.port == None ? &args[1] : args;
        params.cArgs = c.port == None ? 1 : 2;
        dz::UniqueVariant result;
        EXCEPINFO excep{};
        UINT argErr = 99;
        EXPECT_EQ(sync->Invoke(c.id, *c.riid, LOCALE_NEUTRAL, DISPATCH_METHOD, &params, result.Get(), &excep,
                               &argErr),
                  c.hr);
        if (c.hr == DISP_E_EXCEPTION) {
            EXPECT_EQ(excep.scode, c.scode);
        }
        if (c.hr == DISP_E_TYPEMISMATCH && !RunsOnWine()) {
            // The port, counted from the last. Wine 8's ITypeInfo::Invoke
            // does not report which argument failed to convert.
            EXPECT_EQ(argErr, 0u);
        }
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);

        EXPECT_EQ(Device().connectCount, c.connects);
        if (c.connects) {
            const unsigned char expected[6] = {0x05, 0x0C, 0x22, 0x38, 0x01, 0x01};
            EXPECT_EQ(memcmp(Device().lastNetId.b, expected, 6), 0);
            EXPECT_EQ(Device().lastPortNumber, kSampleTargetPort);
        }
    }
}

// ---- aggregation -----------------------------------------------------------------

// An outer object: counts the AddRef and Release calls that reach it, logs
// the interfaces it is asked for, and answers IUnknown and IPersist itself
// (IPersist only as a marker: its methods are never called).
class TestOuter final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        asked.push_back(riid);
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPersist)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override
    {
        ++addRefs;
        return static_cast<ULONG>(++refs);
    }
    STDMETHODIMP_(ULONG) Release() override
    {
        ++releases;
        return static_cast<ULONG>(--refs);
    }

    LONG refs = 1;  // lives on the stack: never deleted
    int addRefs = 0;
    int releases = 0;
    std::vector<IID> asked;
};

class AggregationTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        if (HasFatalFailure()) return;
        ComPtr<IClassFactory> factory = Factory();
        ASSERT_TRUE(factory);
        ASSERT_EQ(factory->CreateInstance(&m_outer, IID_IUnknown, m_inner.PutVoid()), S_OK);
        ASSERT_TRUE(m_inner);
        EXPECT_NE(m_inner.Get(), static_cast<IUnknown*>(&m_outer));
        EXPECT_EQ(m_outer.addRefs, 0);
        EXPECT_TRUE(m_outer.asked.empty());
    }
    void TearDown() override
    {
        m_inner.Reset();
        EXPECT_EQ(m_outer.refs, 1) << "the object's interfaces left references on the outer object";
        ModuleTest::TearDown();
    }

    // The inner unknown's own count, read without changing it.
    ULONG InnerCount()
    {
        m_inner->AddRef();
        return m_inner->Release();
    }

    TestOuter m_outer;  // declared first: outlives the object
    ComPtr<IUnknown> m_inner;
};

TEST_F(ModuleTest, OuterObjectWithAnyInterfaceButIUnknownIsRefused)
{
    TestOuter outer;
    {
        ComPtr<IClassFactory> factory = Factory();
        ASSERT_TRUE(factory);
        for (const IID* iid : {&IID_IDispatch, &IID_IDaZozozoSync, &IID_IDaZozozoSync2, &IID_IPersist,
                               &IID_IClassFactory}) {
            void* p = kGarbage;
            EXPECT_EQ(factory->CreateInstance(&outer, *iid, &p), CLASS_E_NOAGGREGATION);
            EXPECT_EQ(p, nullptr);
        }
        EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, nullptr), E_POINTER);
    }
    // Nothing was created (TearDown: no object keeps the module locked) and
    // the outer object was not touched.
    EXPECT_EQ(outer.addRefs, 0);
    EXPECT_EQ(outer.releases, 0);
    EXPECT_TRUE(outer.asked.empty());
}

TEST_F(AggregationTest, InnerUnknownAnswersItselfAndTheFourInterfaces)
{
    void* p = kGarbage;
    ASSERT_EQ(m_inner->QueryInterface(IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, static_cast<void*>(m_inner.Get()));
    static_cast<IUnknown*>(p)->Release();

    void* first = nullptr;
    int outerRefs = m_outer.addRefs;
    for (const IID* iid : {&IID_IDispatch, &IID_IDaZozozoSync, &IID_IDaZozozoSync2}) {
        p = kGarbage;
        ASSERT_EQ(m_inner->QueryInterface(*iid, &p), S_OK);
        if (!first) first = p;
        EXPECT_EQ(p, first);
        EXPECT_NE(p, static_cast<void*>(m_inner.Get()));
        // The interface handed out counts on the outer object.
        EXPECT_EQ(m_outer.addRefs, ++outerRefs);
        static_cast<IUnknown*>(p)->Release();
    }
    // The inner unknown answers from the object's own list and never asks
    // the outer object: what the object lacks is refused.
    p = kGarbage;
    EXPECT_EQ(m_inner->QueryInterface(IID_IPersist, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(m_inner->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_TRUE(m_outer.asked.empty());
    EXPECT_EQ(InnerCount(), 1u);
}

TEST_F(AggregationTest, InterfacesDelegateToTheOuterObject)
{
    ComPtr<IDaZozozoSync2> sync;
    ASSERT_EQ(m_inner->QueryInterface(IID_IDaZozozoSync2, sync.PutVoid()), S_OK);
    const ULONG inner = InnerCount();

    // AddRef and Release go to the outer object only.
    const int addRefs = m_outer.addRefs;
    const int releases = m_outer.releases;
    const ULONG afterAddRef = sync->AddRef();
    EXPECT_EQ(afterAddRef, static_cast<ULONG>(m_outer.refs));
    const ULONG afterRelease = sync->Release();
    EXPECT_EQ(afterRelease, static_cast<ULONG>(m_outer.refs));
    EXPECT_EQ(m_outer.addRefs, addRefs + 1);
    EXPECT_EQ(m_outer.releases, releases + 1);
    EXPECT_EQ(InnerCount(), inner);

    // QueryInterface asks the outer object first; what it refuses is
    // answered from the object's own list.
    const struct {
        const char* name;
        const IID* iid;
        HRESULT hr;
        void* answer;
    } cases[] = {
        {"IUnknown: the outer identity", &IID_IUnknown, S_OK, static_cast<IUnknown*>(&m_outer)},
        {"IPersist: the outer's own", &IID_IPersist, S_OK, static_cast<IUnknown*>(&m_outer)},
        {"IDaZozozoSync: the object's", &IID_IDaZozozoSync, S_OK, sync.Get()},
        {"IDispatch: the object's", &IID_IDispatch, S_OK, sync.Get()},
        {"IClassFactory: nobody's", &IID_IClassFactory, E_NOINTERFACE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_outer.asked.clear();
        void* p = kGarbage;
        EXPECT_EQ(sync->QueryInterface(*c.iid, &p), c.hr);
        EXPECT_EQ(p, c.answer);
        ASSERT_EQ(m_outer.asked.size(), 1u);
        EXPECT_TRUE(IsEqualIID(m_outer.asked[0], *c.iid));
        if (p) static_cast<IUnknown*>(p)->Release();
    }
    EXPECT_EQ(InnerCount(), inner);
}

TEST_F(AggregationTest, InnerUnknownAloneGovernsTheLifetime)
{
    ComPtr<IDaZozozoSync2> sync;
    ASSERT_EQ(m_inner->QueryInterface(IID_IDaZozozoSync2, sync.PutVoid()), S_OK);
    ASSERT_EQ(ConnectTo(sync.Get(), L"5.12.34.56.1.1", kSampleTargetPort), S_OK);
    EXPECT_EQ(Device().livePorts, 1);

    // Every reference through the object's interfaces is gone (they were
    // the outer object's): the object lives on.
    sync.Reset();
    EXPECT_EQ(m_outer.refs, 1);
    EXPECT_EQ(Device().livePorts, 1);
    EXPECT_EQ(Device().liveRouters, 1);
    EXPECT_EQ(CanUnloadNowExport()(), S_FALSE);

    // Releasing the inner unknown destroys it (TearDown: module unlocked,
    // port and router released).
    EXPECT_EQ(InnerCount(), 1u);
    EXPECT_EQ(m_inner.Detach()->Release(), 0u);
    EXPECT_EQ(Device().livePorts, 0);
    EXPECT_EQ(Device().liveRouters, 0);
    EXPECT_EQ(Device().releases, (std::vector<std::string>{"port", "router"}));
}

}  // namespace
