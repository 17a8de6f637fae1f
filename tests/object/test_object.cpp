// The connected object: identity, IDispatch and ConnectTo against the
// recording fake router.
#include <gtest/gtest.h>

#include "expect.h"
#include "fake_router.h"
#include "sync_module.h"

namespace {

using namespace dzt;

class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Device().Reset();
        ASSERT_EQ(m_registration.Status(), S_OK);
        m_sync = CreateSync();
        ASSERT_NE(m_sync, nullptr);
    }
    void TearDown() override
    {
        if (m_sync) m_sync->Release();
    }

    FakeRouterRegistration m_registration;
    IDaZozozoSync2* m_sync = nullptr;
};

TEST_F(ObjectTest, ConnectsThroughTheRouterWithTheParsedAddress)
{
    BSTR text = SysAllocString(L"5.12.34.56.1.1");
    EXPECT_EQ(m_sync->ConnectTo(text, 851), S_OK);
    SysFreeString(text);
    const unsigned char expected[6] = {0x05, 0x0C, 0x22, 0x38, 0x01, 0x01};
    EXPECT_EQ(memcmp(Device().lastNetId.b, expected, 6), 0);
    EXPECT_EQ(Device().lastPortNumber, 851u);
    EXPECT_EQ(Device().livePorts, 1);
    m_sync->Release();
    m_sync = nullptr;
    EXPECT_EQ(Device().livePorts, 0);
    EXPECT_EQ(Device().liveRouters, 0);
}

}  // namespace
