// The router against the real soft controller (its Windows build, started
// by the test on a free port): every DevicePort operation, the symbol
// service through ReadWrite, a controller restarted between two requests and
// a controller that is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/router/controller_process.h"
#include "tests/router/router_fixture.h"
#include "common/wire_codec.h"
#include "examples/sample_values.h"

namespace dzt {
namespace {

using dz::ComPtr;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kArea = kSampleVarArea;
constexpr uint32_t kSymbolHandle = 0xF003;
constexpr uint32_t kSymbolValue = 0xF005;
constexpr uint32_t kFreeHandle = 0xF006;

constexpr char kConfig[] = R"({
  "run_state": 5,
  "device_state": 0,
  "areas": [ { "group": "0x2000", "size": 4096 } ],
  "variables": [
    { "name": "Line.counter", "type": "INT32", "group": "0x2000", "offset": 0, "value": 7 }
  ]
})";

class SoftControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!ControllerProcess::IsBuilt()) GTEST_SKIP() << "DaZozozoController.exe is not built";
        ASSERT_TRUE(m_controller.Start(0)) << "the soft controller did not start";
        m_route = std::make_unique<ScopedRoute>(HKEY_CURRENT_USER, m_id,
                                                L"127.0.0.1:" + std::to_wstring(m_controller.Port()));
        ComPtr<DeviceRouter> router;
        ASSERT_HR(S_OK, CreateRouter(&router));
        ASSERT_HR(S_OK, router->Connect(&m_id, kSampleTargetPort, m_port.Put()));
    }

    int32_t ReadCounter(HRESULT* hr)
    {
        uint8_t bytes[4] = {};
        ULONG count = 0;
        *hr = m_port->Read(kArea, 0, 4, &count, bytes);
        return static_cast<int32_t>(dz::wire::get_u32(bytes));
    }

    ControllerProcess m_controller{kConfig};
    RixNetId m_id = UniqueNetId();
    std::unique_ptr<ScopedRoute> m_route;
    ComPtr<DevicePort> m_port;
};

TEST_F(SoftControllerTest, ServesEveryOperation)
{
    HRESULT hr = E_FAIL;
    EXPECT_EQ(ReadCounter(&hr), 7);
    ASSERT_HR(S_OK, hr);

    uint8_t value[4];
    dz::wire::put_u32(value, 42);
    ASSERT_HR(S_OK, m_port->Write(kArea, 0, 4, value));

    // By name, over the same bytes: a handle through ReadWrite, the value
    // through the handle, and the handle given back.
    const char name[] = "Line.counter";
    uint8_t handleBytes[4] = {};
    ULONG count = 0;
    ASSERT_HR(S_OK, m_port->ReadWrite(kSymbolHandle, 0, 4, &count, handleBytes, sizeof(name) - 1,
                                      reinterpret_cast<const BYTE*>(name)));
    EXPECT_EQ(count, 4u);
    const uint32_t handle = dz::wire::get_u32(handleBytes);
    EXPECT_NE(handle, 0u);
    uint8_t byName[4] = {};
    ASSERT_HR(S_OK, m_port->Read(kSymbolValue, handle, 4, &count, byName));
    EXPECT_EQ(dz::wire::get_u32(byName), 42u);
    EXPECT_HR(S_OK, m_port->Write(kFreeHandle, 0, 4, handleBytes));

    ULONG run = 0, device = 0;
    ASSERT_HR(S_OK, m_port->ReadState(&run, &device));
    EXPECT_EQ(run, 5u);
    ASSERT_HR(S_OK, m_port->WriteControl(6, 0, 0, nullptr));
    ASSERT_HR(S_OK, m_port->ReadState(&run, &device));
    EXPECT_EQ(run, 6u);

    uint8_t scratch[4];
    EXPECT_HR(dz::wire::kHrUnknownIndexGroup, m_port->Read(0x7777, 0, 4, &count, scratch));
    EXPECT_HR(dz::wire::kHrOutOfRange, m_port->Read(kArea, 4094, 4, &count, scratch));
}

TEST_F(SoftControllerTest, GoesOnAfterARestartAndFailsWhileItIsGone)
{
    uint8_t value[4];
    dz::wire::put_u32(value, 99);
    ASSERT_HR(S_OK, m_port->Write(kArea, 0, 4, value));

    m_controller.Kill();
    // The killed process's sockets are closed by the system as it tears the
    // process down, not necessarily before the wait for it returns: the
    // first request may still go out on the dying connection (and fail as
    // lost) or find it closed and fail to reconnect. Either way it fails,
    // and the one after it knows the connection is gone.
    HRESULT hr = S_OK;
    ReadCounter(&hr);
    EXPECT_TRUE(hr == dz::wire::kHrUnreachable || hr == dz::wire::kHrConnectionLost) << HrText(hr);
    ReadCounter(&hr);
    EXPECT_HR(dz::wire::kHrUnreachable, hr);

    ASSERT_TRUE(m_controller.Start(m_controller.Port())) << "the controller did not take its port again";
    EXPECT_EQ(ReadCounter(&hr), 7) << "a restarted controller starts from its configuration";
    EXPECT_HR(S_OK, hr);
}

}  // namespace
}  // namespace dzt

namespace dzt {
namespace {

TEST_F(SoftControllerTest, ABatchCarriesEachRequestWithItsOwnResult)
{
    ComPtr<DevicePortBatch> batch;
    ASSERT_HR(S_OK, m_port->QueryInterface(IID_DevicePortBatch, batch.PutVoid()));
    const uint8_t four[4] = {1, 2, 3, 4};
    const char name[] = "Line.counter";
    struct Row {
        const char* what;
        DeviceRequest request;
        HRESULT hr;
        Bytes data;  // what lands in the read buffer, nRead bytes
    };
    uint8_t buffers[7][8];
    std::memset(buffers, 0xCC, sizeof buffers);
    Row rows[] = {
        {"a write", MakeRequest(DeviceRequestWrite, kArea, 100, 0, nullptr, 4, four), S_OK, {}},
        {"a read of what the write before it wrote", MakeRequest(DeviceRequestRead, kArea, 100, 4, buffers[1]), S_OK, {1, 2, 3, 4}},
        {"a read of an unknown group", MakeRequest(DeviceRequestRead, 0x7777, 0, 4, buffers[2]), dz::wire::kHrUnknownIndexGroup, {}},
        {"a read past the end", MakeRequest(DeviceRequestRead, kArea, 4094, 4, buffers[3]), dz::wire::kHrOutOfRange, {}},
        {"a handle by name", MakeRequest(DeviceRequestReadWrite, kSymbolHandle, 0, 8, buffers[4], sizeof name - 1,
                                     reinterpret_cast<const BYTE*>(name)), S_OK, {}},
        {"an unknown name", MakeRequest(DeviceRequestReadWrite, kSymbolHandle, 0, 4, buffers[5], 3,
                                    reinterpret_cast<const BYTE*>("Zzz")), dz::wire::kHrUnknownSymbol, {}},
        {"the counter by address", MakeRequest(DeviceRequestRead, kArea, 0, 4, buffers[6]), S_OK, {7, 0, 0, 0}},
    };
    std::vector<DeviceRequest> requests;
    for (const Row& r : rows) requests.push_back(r.request);
    ASSERT_HR(S_OK, batch->Transfer(static_cast<ULONG>(requests.size()), requests.data()));
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_HR(rows[i].hr, requests[i].hr);
        if (i == 4) {
            // A handle: four bytes, not zero, in a buffer of eight.
            ASSERT_EQ(requests[i].nRead, 4u);
            EXPECT_NE(dz::wire::get_u32(buffers[4]), 0u);
            EXPECT_EQ(buffers[4][4], 0xCC) << "nothing past the reply";
            continue;
        }
        EXPECT_EQ(requests[i].nRead, rows[i].data.size());
        if (requests[i].pReadData && FAILED(rows[i].hr)) {
            EXPECT_EQ(Bytes(requests[i].pReadData, requests[i].pReadData + 4), Bytes(4, 0xCC)) << "left as it was";
        } else if (!rows[i].data.empty()) {
            EXPECT_EQ(Bytes(requests[i].pReadData, requests[i].pReadData + requests[i].nRead), rows[i].data);
        }
    }
    // The handle taken in the batch belongs to this port's connection.
    uint8_t value[4] = {};
    ULONG count = 0;
    EXPECT_HR(S_OK, m_port->Read(kSymbolValue, dz::wire::get_u32(buffers[4]), 4, &count, value));
    EXPECT_EQ(dz::wire::get_u32(value), 7u);
}

TEST_F(SoftControllerTest, ABatchLargerThanOneFrameHoldsGoesOutInSeveralInOrder)
{
    ComPtr<DevicePortBatch> batch;
    ASSERT_HR(S_OK, m_port->QueryInterface(IID_DevicePortBatch, batch.PutVoid()));
    // More requests than one frame may carry: each write is read back by the
    // read that follows it, wherever the frames are cut.
    constexpr size_t kPairs = dz::wire::kMaxBatchItems;  // twice that many requests
    std::vector<uint8_t> written(kPairs * 4), read(kPairs * 4, 0);
    std::vector<DeviceRequest> requests;
    for (size_t i = 0; i < kPairs; ++i) {
        dz::wire::put_u32(&written[i * 4], static_cast<uint32_t>(i * 2654435761u));
        const ULONG offset = static_cast<ULONG>((i % 1000) * 4);
        requests.push_back(MakeRequest(DeviceRequestWrite, kArea, offset, 0, nullptr, 4, &written[i * 4]));
        requests.push_back(MakeRequest(DeviceRequestRead, kArea, offset, 4, &read[i * 4]));
    }
    ASSERT_HR(S_OK, batch->Transfer(static_cast<ULONG>(requests.size()), requests.data()));
    size_t failed = 0;
    for (const DeviceRequest& r : requests) failed += FAILED(r.hr) || r.nRead != r.nReadLength;
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(read, written);
}

// A Transfer that takes several frames has one time-out for all of them:
// with every Batch answered after 400 ms and a 1000 ms time-out, four
// frames fail with the time-out once it has passed, and the frames after
// it are not sent.
TEST(SoftControllerDeadline, ATransferOfSeveralFramesEndsWithinOneTimeOut)
{
    if (!ControllerProcess::IsBuilt()) GTEST_SKIP() << "DaZozozoController.exe is not built";
    ControllerProcess controller(R"({
      "areas": [ { "group": "0x2000", "size": 4194304 } ],
      "faults": [ { "action": "delay", "command": "Batch", "ms": 400 } ]
    })");
    ASSERT_TRUE(controller.Start(0));
    const RixNetId id = UniqueNetId();
    ScopedRoute route(HKEY_CURRENT_USER, id, L"127.0.0.1:" + std::to_wstring(controller.Port()));
    ComPtr<DeviceRouter> router;
    ASSERT_HR(S_OK, CreateRouter(&router));
    ComPtr<DevicePort> port;
    ASSERT_HR(S_OK, router->Connect(&id, kSampleTargetPort, port.Put()));
    ASSERT_HR(S_OK, port->SetTimeout(1000));
    ComPtr<DevicePortBatch> batch;
    ASSERT_HR(S_OK, port->QueryInterface(IID_DevicePortBatch, batch.PutVoid()));
    constexpr ULONG kMiB = 1u << 20;
    std::vector<uint8_t> bytes(4 * kMiB);
    std::vector<DeviceRequest> requests;
    for (ULONG i = 0; i < 4; ++i) requests.push_back(MakeRequest(DeviceRequestRead, kArea, i * kMiB, kMiB, &bytes[i * kMiB]));
    const ULONGLONG start = GetTickCount64();
    EXPECT_HR(dz::wire::kHrTimeout, batch->Transfer(4, requests.data()));
    const ULONGLONG ms = GetTickCount64() - start;
    EXPECT_LT(ms, 1000u + 1500u) << "four frames of 400 ms each took " << ms << " ms";
    EXPECT_HR(S_OK, requests[0].hr);
    EXPECT_HR(dz::wire::kHrTimeout, requests[3].hr);
}

}  // namespace
}  // namespace dzt
