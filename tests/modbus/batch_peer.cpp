// DevicePortBatch::Transfer through the real router's Modbus route to a
// Modbus TCP server that this project did not write: every request gets
// what it would get alone, and the server's request log shows how few
// transactions carried them.
//
// Run by run_with_peer.sh against each peer (the libmodbus-based server and
// pymodbus's, tables of 3000 entries, input register k = 0x1000 + k,
// discrete input k set when k is a multiple of 3, tags.json):
//
//   test_modbus_batch.exe NET_ID PORT SHARED_FOLDER REQUEST_LOG OTHER_NET_ID
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "DeviceRouter.h"
#include "com/com.h"
#include "router/modbus/modbus_tables.h"
#include "common/status.h"
#include "common/symbol_protocol.h"

namespace {

using dz::ComPtr;
namespace mb = dz::modbus;
namespace wire = dz::wire;

// Index offsets count bytes under the register groups, two to a register, so offset 3000 is
// register 1500. Under the discrete inputs one offset is one input.
constexpr uint32_t HOLD = mb::kIndexGroupHoldingRegisters;
constexpr uint32_t INREG = mb::kIndexGroupInputRegisters;
constexpr uint32_t DISC = mb::kIndexGroupDiscreteInputs;

// Set by main before the tests run; SetUp and LogLines read them.
std::wstring g_netId, g_log;

// Statuses are compared as text so that a failed check prints hexadecimal rather than a signed
// decimal number.
std::string Hr(HRESULT hr)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(hr));
    return b;
}

// An empty text converts no number and gives false, which is how SetUp notices a run without
// arguments.
bool ParseNetId(const std::wstring& text, RixNetId* id)
{
    unsigned v[6];
    if (swscanf(text.c_str(), L"%u.%u.%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
    for (int i = 0; i < 6; ++i) {
        // Without this check the cast below would cut 256 down to 0 and connect to a different
        // address.
        if (v[i] > 255) return false;
        id->b[i] = static_cast<unsigned char>(v[i]);
    }
    return true;
}

// The server's request log, one line per request it took.
std::vector<std::string> LogLines()
{
    // The file is read afresh on each call because the server keeps appending to it. A file that
    // cannot be opened yields no lines.
    std::ifstream f(std::string(g_log.begin(), g_log.end()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// A test queues requests with Add, sends them all with Transfer, then checks m_requests and the
// log lines from Transactions. Element i of m_requests, m_reads and m_writes belongs to one
// request, so the three vectors must grow together.
class ModbusBatchPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        RixNetId id{};
        ASSERT_TRUE(ParseNetId(g_netId, &id)) << "no net address given (run by run_with_peer.sh)";
        ComPtr<IUnknown> unknown;
        // The object is created as IUnknown and run with OleRun before the router interface is
        // asked for. A failed ASSERT in SetUp keeps the test body from running, so the tests can
        // use m_port and m_batch unchecked.
        ASSERT_EQ(Hr(S_OK), Hr(CoCreateInstance(CLSID_DeviceRouterClass, nullptr, CLSCTX_INPROC_SERVER,
                                                IID_IUnknown, unknown.PutVoid())));
        ASSERT_EQ(Hr(S_OK), Hr(OleRun(unknown.Get())));
        ComPtr<DeviceRouter> router;
        ASSERT_EQ(Hr(S_OK), Hr(unknown.As(&router)));
        ASSERT_EQ(Hr(S_OK), Hr(router->Connect(&id, 7000, m_port.Put())));
        ASSERT_EQ(Hr(S_OK), Hr(m_port->QueryInterface(IID_DevicePortBatch, reinterpret_cast<void**>(m_batch.Put()))));
        m_logFrom = LogLines().size();
    }
    // For a read, length sizes the buffer; for a write it is ignored and the size of the write
    // bytes counts, which is why the tests pass 0.
    void Add(ULONG kind, uint32_t group, uint32_t offset, uint32_t length, std::vector<uint8_t> write = {})
    {
        DeviceRequest r{};
        r.nKind = kind;
        r.nIndexGroup = group;
        r.nIndexOffset = offset;
        m_writes.push_back(std::move(write));
        // A write gets an empty read buffer too, which keeps the indexes of the vectors in step.
        m_reads.emplace_back(kind == DeviceRequestRead ? length : 0);
        if (kind == DeviceRequestRead) r.nReadLength = length;
        else r.nWriteLength = static_cast<ULONG>(m_writes.back().size());
        // A failure is preset so that a request whose result Transfer never fills in cannot pass
        // for a success.
        r.hr = E_UNEXPECTED;
        m_requests.push_back(r);
    }
    HRESULT Transfer()
    {
        // The pointers are filled in once every request has been added, so no buffer may be
        // resized or removed until Transfer returns.
        for (size_t i = 0; i < m_requests.size(); ++i) {
            m_requests[i].pReadData = m_reads[i].data();
            m_requests[i].pWriteData = m_writes[i].data();
        }
        // The mark is taken right before the batch, so writes, handle lookups and single reads
        // made earlier in a test are not counted.
        m_logFrom = LogLines().size();
        return m_batch->Transfer(static_cast<ULONG>(m_requests.size()), m_requests.data());
    }
    // The low byte comes first: bytes 0x05, 0x10 give 0x1005. Request i must be a read of at least
    // two bytes.
    uint16_t Register(size_t i) const { return static_cast<uint16_t>(m_reads[i][0] | m_reads[i][1] << 8); }
    // The requests the server took since the last Transfer.
    std::vector<std::string> Transactions() const
    {
        std::vector<std::string> lines = LogLines();
        // This needs a log that only grows. The libmodbus server flushes each line before it
        // replies, so the lines of a finished batch are already in the file.
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(m_logFrom));
        return lines;
    }

    ComPtr<DevicePort> m_port;
    ComPtr<DevicePortBatch> m_batch;
    std::vector<DeviceRequest> m_requests;
    std::vector<std::vector<uint8_t>> m_reads, m_writes;
    size_t m_logFrom = 0;
};

TEST_F(ModbusBatchPeer, AHundredAdjacentRegistersInOneTransaction)
{
    for (uint32_t k = 0; k < 100; ++k) Add(DeviceRequestRead, INREG, 2 * k, 2);
    ASSERT_EQ(Hr(S_OK), Hr(Transfer()));
    for (uint32_t k = 0; k < 100; ++k) {
        EXPECT_EQ(Hr(S_OK), Hr(m_requests[k].hr)) << k;
        EXPECT_EQ(2u, m_requests[k].nRead) << k;
        EXPECT_EQ(0x1000 + k, Register(k)) << k;
    }
    // The fields are unit 1, function 4 (read input registers), first register 0 and 100
    // registers.
    EXPECT_EQ(std::vector<std::string>{"1 4 0 100"}, Transactions());
}

TEST_F(ModbusBatchPeer, AdjacentReadsAsFewTransactionsAsTheLimitsAllow)
{
    std::vector<uint8_t> values(600);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i * 7);
    // This single write fills registers 1500 to 1799 before the batch, so its own transactions
    // stay out of the expected list.
    ASSERT_EQ(Hr(S_OK), Hr(m_port->Write(HOLD, 3000, static_cast<ULONG>(values.size()), values.data())));
    for (uint32_t k = 0; k < 300; ++k) Add(DeviceRequestRead, HOLD, 3000 + 2 * k, 2);
    for (uint32_t k = 0; k < 2500; ++k) Add(DeviceRequestRead, DISC, k, 1);
    ASSERT_EQ(Hr(S_OK), Hr(Transfer()));
    bool same = true;
    // One flag stands for thousands of checks. It is not reset, so a wrong register also fails the
    // check on the discrete inputs below.
    for (uint32_t k = 0; k < 300; ++k)
        same &= m_requests[k].hr == S_OK && m_reads[k][0] == values[2 * k] && m_reads[k][1] == values[2 * k + 1];
    EXPECT_TRUE(same) << "the registers read back";
    for (uint32_t k = 0; k < 2500; ++k) same &= m_requests[300 + k].hr == S_OK && m_reads[300 + k][0] == (k % 3 == 0);
    EXPECT_TRUE(same) << "the discrete inputs";
    // A Modbus read carries at most 125 registers or 2000 bits, so 300 registers split into 125 +
    // 125 + 50 and 2500 inputs into 2000 + 500.
    EXPECT_EQ((std::vector<std::string>{"1 3 1500 125", "1 3 1625 125", "1 3 1750 50", "1 2 0 2000", "1 2 2000 500"}),
              Transactions());
}

TEST_F(ModbusBatchPeer, AnAddressPastTheTableFailsOnlyItsOwnRequest)
{
    // The tables end at entry 2999, so ten of these reads lie inside and ten past the end. The
    // server refuses the merged read as a whole, and only the repeats tell the good requests from
    // the bad.
    for (uint32_t k = 2990; k < 3010; ++k) Add(DeviceRequestRead, INREG, 2 * k, 2);
    ASSERT_EQ(Hr(S_OK), Hr(Transfer()));
    for (uint32_t k = 2990; k < 3010; ++k) {
        const size_t i = k - 2990;
        if (k < 3000) {
            EXPECT_EQ(Hr(S_OK), Hr(m_requests[i].hr)) << k;
            EXPECT_EQ(0x1000 + k, Register(i)) << k;
        } else {
            EXPECT_EQ(Hr(wire::kHrModbusIllegalDataAddress), Hr(m_requests[i].hr)) << k;
            EXPECT_EQ(0u, m_requests[i].nRead) << k;
        }
    }
    // The merged read, then each request alone.
    std::vector<std::string> expected = {"1 4 2990 20"};
    for (uint32_t k = 2990; k < 3010; ++k) expected.push_back("1 4 " + std::to_string(k) + " 1");
    EXPECT_EQ(expected, Transactions());
}

TEST_F(ModbusBatchPeer, WritesOneByOneAndReadsAfterThemSeeThem)
{
    // The value of this read is not compared, since the registers hold whatever was there before.
    // It shows that the later read of the same bytes is not answered from this one.
    Add(DeviceRequestRead, HOLD, 4000, 4);
    Add(DeviceRequestWrite, HOLD, 4000, 0, {0x34, 0x12});
    Add(DeviceRequestWrite, HOLD, 4002, 0, {0x78, 0x56});
    Add(DeviceRequestRead, HOLD, 4000, 4);
    ASSERT_EQ(Hr(S_OK), Hr(Transfer()));
    for (size_t i = 0; i < m_requests.size(); ++i) EXPECT_EQ(Hr(S_OK), Hr(m_requests[i].hr)) << i;
    EXPECT_EQ((std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56}), m_reads[3]);
    // Bytes 0x34, 0x12 are the word 0x1234, logged as 4660, and 0x5678 is 22136. Although the two
    // registers are adjacent, each write stays a function 6 request of its own, in the order
    // queued.
    EXPECT_EQ((std::vector<std::string>{"1 3 2000 2", "1 6 2000 4660", "1 6 2001 22136", "1 3 2000 2"}),
              Transactions());
}

TEST_F(ModbusBatchPeer, ValuesByHandleShareTransactions)
{
    const char* names[] = {"Sensor.pi", "Sensor.count", "Sensor.label"};
    const ULONG sizes[] = {4, 4, 8};
    std::vector<std::vector<uint8_t>> alone;
    for (size_t i = 0; i < 3; ++i) {
        uint8_t handle[4] = {};
        ULONG n = 0;
        // The name goes out as the write data, without its terminating zero, and the four bytes
        // that come back are the handle.
        ASSERT_EQ(Hr(S_OK), Hr(m_port->ReadWrite(dz::symbol::kIndexGroupSymbolHandle, 0, 4, &n, handle,
                                                 static_cast<ULONG>(std::strlen(names[i])),
                                                 reinterpret_cast<const BYTE*>(names[i]))));
        const uint32_t h = static_cast<uint32_t>(handle[0] | handle[1] << 8 | handle[2] << 16 | handle[3] << 24);
        std::vector<uint8_t> value(sizes[i]);
        // Reading each value alone first gives the batch something to be compared with.
        ASSERT_EQ(Hr(S_OK), Hr(m_port->Read(dz::symbol::kIndexGroupSymbolValue, h, sizes[i], &n, value.data())));
        alone.push_back(value);
        Add(DeviceRequestRead, dz::symbol::kIndexGroupSymbolValue, h, sizes[i]);
    }
    ASSERT_EQ(Hr(S_OK), Hr(Transfer()));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Hr(S_OK), Hr(m_requests[i].hr)) << names[i];
        EXPECT_EQ(alone[i], m_reads[i]) << names[i];
    }
    EXPECT_EQ((std::vector<uint8_t>{'A', 'B', 'C', 'D', 'E', 'F', 'G', 0}), m_reads[2]);
    // The 4-byte value at 602 takes two registers. The other 4-byte value and the 8-byte label
    // adjoin, so six registers from 610 carry both; the gap from 604 to 609 is not read.
    EXPECT_EQ((std::vector<std::string>{"1 4 602 2", "1 4 610 6"}), Transactions());
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int n = 0;
    // This is the whole command line, from which InitGoogleTest has removed nothing, so any gtest
    // flag must follow the positional arguments or the indexes below shift.
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &n);
    if (args && n > 4) {
        g_netId = args[1];
        g_log = args[4];
    }
    LocalFree(args);
    // SetUp creates COM objects on this thread, so COM must be ready before the tests run. Each
    // fixture releases its pointers when its test ends, before CoUninitialize.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    const int rc = RUN_ALL_TESTS();
    CoUninitialize();
    if (rc == 0) std::printf("MODBUS BATCH PASSED\n");
    return rc;
}
