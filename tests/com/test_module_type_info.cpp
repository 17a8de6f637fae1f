// The module's type information, one per interface identifier: each dual
// interface of the type library gets its own, loaded once and kept until
// the module lets go of it.
#include <gtest/gtest.h>

#include "com/com.h"
#include "DaZozozo.h"
#include "module/module_state.h"

namespace {

GUID GuidOf(ITypeInfo* info)
{
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) return GUID_NULL;
    const GUID guid = attr->guid;
    info->ReleaseTypeAttr(attr);
    return guid;
}

TEST(ModuleTypeInfo, OnePerInterfaceIdentifierKeptForTheModulesLife)
{
    const dz::DispatchType sync2{LIBID_DAZOZOZOLib, IID_IDaZozozoSync2};
    const dz::DispatchType sync{LIBID_DAZOZOZOLib, IID_IDaZozozoSync};
    // An identifier that the library does not hold fails and takes no slot.
    dz::ComPtr<ITypeInfo> none;
    EXPECT_EQ(dz::GetModuleTypeInfo({LIBID_DAZOZOZOLib, IID_IStream}, LOCALE_NEUTRAL, none.Put()),
              TYPE_E_ELEMENTNOTFOUND);
    EXPECT_FALSE(none);

    dz::ComPtr<ITypeInfo> first, second, again;
    ASSERT_EQ(dz::GetModuleTypeInfo(sync2, LOCALE_NEUTRAL, first.Put()), S_OK);
    ASSERT_EQ(dz::GetModuleTypeInfo(sync, LOCALE_NEUTRAL, second.Put()), S_OK);
    ASSERT_EQ(dz::GetModuleTypeInfo(sync2, LOCALE_NEUTRAL, again.Put()), S_OK);
    EXPECT_TRUE(IsEqualGUID(GuidOf(first.Get()), IID_IDaZozozoSync2));
    EXPECT_TRUE(IsEqualGUID(GuidOf(second.Get()), IID_IDaZozozoSync)) << "the first one loaded came back";
    EXPECT_EQ(again.Get(), first.Get()) << "loaded again instead of kept";

    EXPECT_EQ(dz::GetModuleTypeInfo(sync, LOCALE_NEUTRAL, nullptr), E_POINTER);

    dz::ReleaseModuleTypeInfo();
    dz::ComPtr<ITypeInfo> reloaded;
    ASSERT_EQ(dz::GetModuleTypeInfo(sync, LOCALE_NEUTRAL, reloaded.Put()), S_OK);
    EXPECT_TRUE(IsEqualGUID(GuidOf(reloaded.Get()), IID_IDaZozozoSync));
    dz::ReleaseModuleTypeInfo();
}

}  // namespace
