// The object in a process where its type library is not registered: the
// IDispatch methods that need the type information fail with the status of
// the failed load, GetTypeInfo hands out a null pointer, and early-bound
// calls work as ever, since they do not depend on the type library.
//
// The registration is hidden, not removed: for this process only,
// HKEY_CLASSES_ROOT is mapped onto an empty key of its own
// (RegOverridePredefKey), so that other programs running beside it still
// find the type library. The object is reached through the module's exports
// and the fake router through its registered class object, neither of which
// reads the registry.
#include <gtest/gtest.h>

#include "com/com.h"
#include "tests/support/expect.h"
#include "tests/support/fake_router.h"
#include "tests/support/sync_module.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;
using dz::ComPtr;

const wchar_t kEmptyClassesParent[] = L"Software\\DaZozozo-tests";
const wchar_t kEmptyClasses[] = L"Software\\DaZozozo-tests\\empty-classes";

// HKEY_CLASSES_ROOT of this process as an empty, volatile key while it lives.
class HiddenClassesRoot {
public:
    HiddenClassesRoot()
    {
        HKEY parent = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kEmptyClassesParent, 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &parent, nullptr) != ERROR_SUCCESS)
            return;
        RegCloseKey(parent);
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kEmptyClasses, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &m_key, nullptr) != ERROR_SUCCESS)
            return;
        m_status = RegOverridePredefKey(HKEY_CLASSES_ROOT, m_key);
    }
    ~HiddenClassesRoot()
    {
        if (m_status == ERROR_SUCCESS) RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        if (m_key) RegCloseKey(m_key);
        RegDeleteKeyW(HKEY_CURRENT_USER, kEmptyClasses);
        RegDeleteKeyW(HKEY_CURRENT_USER, kEmptyClassesParent);
    }
    HiddenClassesRoot(const HiddenClassesRoot&) = delete;
    HiddenClassesRoot& operator=(const HiddenClassesRoot&) = delete;
    LONG Status() const { return m_status; }

private:
    HKEY m_key = nullptr;
    LONG m_status = ERROR_INVALID_FUNCTION;
};

// What loading the registered type library gives here, as the object
// loads it.
HRESULT LoadStatus(LCID lcid)
{
    ComPtr<ITypeLib> lib;
    return LoadRegTypeLib(LIBID_DAZOZOZOLib, 1, 0, lcid, lib.Put());
}

class NoTypeLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Device().Reset();
        ASSERT_EQ(m_registration.Status(), S_OK);
        ASSERT_EQ(m_hidden.Status(), ERROR_SUCCESS);
        // The premise: the type library cannot be loaded.
        ASSERT_EQ(Hr(LoadStatus(LOCALE_USER_DEFAULT)), Hr(TYPE_E_LIBNOTREGISTERED));
        m_sync.Attach(CreateSync());
        ASSERT_TRUE(m_sync);
    }
    void TearDown() override
    {
        m_sync.Reset();
        EXPECT_EQ(Device().livePorts, 0);
    }

    FakeRouterRegistration m_registration;
    HiddenClassesRoot m_hidden;
    ComPtr<IDaZozozoSync2> m_sync;
};

TEST_F(NoTypeLibTest, DispatchFailsWithTheLoadStatusAndHandsOutNoTypeInfo)
{
    UINT count = 0;
    EXPECT_EQ(m_sync->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);

    for (LCID lcid : {LOCALE_USER_DEFAULT, LOCALE_NEUTRAL, MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), 0)}) {
        SCOPED_TRACE(testing::Message() << "lcid 0x" << std::hex << lcid);
        const HRESULT load = LoadStatus(lcid);
        ASSERT_TRUE(FAILED(load));

        ITypeInfo* info = reinterpret_cast<ITypeInfo*>(static_cast<uintptr_t>(0xBAADF00D));
        EXPECT_EQ(Hr(m_sync->GetTypeInfo(0, lcid, &info)), Hr(load));
        EXPECT_EQ(info, nullptr);

        LPOLESTR names[1] = {const_cast<LPOLESTR>(L"ReadInt32")};
        DISPID id = 12345;
        EXPECT_EQ(Hr(m_sync->GetIDsOfNames(IID_NULL, names, 1, lcid, &id)), Hr(load));

        VARIANT args[2];
        for (VARIANT& a : args) {
            VariantInit(&a);
            V_VT(&a) = VT_I4;
            V_I4(&a) = 1;
        }
        DISPPARAMS params{args, nullptr, 2, 0};
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO excep{};
        UINT argErr = 0;
        EXPECT_EQ(Hr(m_sync->Invoke(15, IID_NULL, lcid, DISPATCH_METHOD, &params, &result, &excep, &argErr)),
                  Hr(load));
        EXPECT_EQ(V_VT(&result), VT_EMPTY);
    }
    EXPECT_TRUE(CallsAre({}));  // no call reached the object's methods
}

TEST_F(NoTypeLibTest, EarlyBoundCallsStillWork)
{
    dz::UniqueBstr address(SysAllocString(L"5.12.34.56.1.1"));
    ASSERT_EQ(m_sync->ConnectTo(address.Get(), kSampleTargetPort), S_OK);
    Device().calls.clear();

    EXPECT_EQ(m_sync->WriteInt32(kSampleVarArea, 4, -2), S_OK);
    Device().replies.push_back(Reply{S_OK, {0x78, 0x56, 0x34, 0x12}});
    LONG n = 0;
    EXPECT_EQ(m_sync->ReadInt32(kSampleVarArea, 8, &n), S_OK);
    EXPECT_EQ(n, 0x12345678);
    EXPECT_EQ(m_sync->WriteCommand(kSampleVarArea, 12), S_OK);
    EXPECT_TRUE(CallsAre({WriteCall(kSampleVarArea, 4, {0xFE, 0xFF, 0xFF, 0xFF}),
                          ReadCall(kSampleVarArea, 8, 4), WriteCall(kSampleVarArea, 12, {})}));
}

}  // namespace
