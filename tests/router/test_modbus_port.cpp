// The router's Modbus port against a Modbus TCP server inside the test
// program that logs every request and misbehaves on request: how requests
// are split at the per-transaction limits, which function each write takes,
// what is refused before anything is sent, every exception code's HRESULT,
// and that a bad reply, a time-out or a lost connection closes the
// connection, the next request opens a new one, and nothing is sent twice.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DeviceRouter.h"
#include "com.h"
#include "modbus_tables.h"
#include "router_fixture.h"
#include "sample_values.h"
#include "status.h"

namespace {

using dz::ComPtr;
using dzt::CreateRouter;
using dzt::ScopedRoute;
using dzt::UniqueNetId;
namespace wire = dz::wire;
namespace mb = dz::modbus;

constexpr uint32_t HOLD = mb::kIndexGroupHoldingRegisters;
constexpr uint32_t INREG = mb::kIndexGroupInputRegisters;
constexpr uint32_t COIL = mb::kIndexGroupCoils;
constexpr uint32_t DISC = mb::kIndexGroupDiscreteInputs;

// What the peer does with the next request.
enum class Fault { None, NoAnswer, Close, WrongTransaction, WrongUnit, WrongFunction, Short, ByteCount,
                   WrongEcho, Trailing, Exception };

struct Logged {
    int connection;
    uint8_t unit, function;
    uint16_t address, count;  // count: the value for functions 5 and 6
};

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void PutBe16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v >> 8); p[1] = static_cast<uint8_t>(v); }

// A Modbus TCP server of 65536 registers and bits per table on one thread,
// one connection at a time. Faults apply to the n-th request from now.
class ModbusPeer {
public:
    ModbusPeer() : m_registers(65536), m_bits(65536)
    {
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listener, 4) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~ModbusPeer()
    {
        m_stop = true;
        closesocket(m_listener);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_client != INVALID_SOCKET) shutdown(m_client, SD_BOTH);
        }
        if (m_thread.joinable()) m_thread.join();
    }
    uint16_t Port() const { return m_port; }
    void Inject(Fault f, uint8_t exception = 0, int after = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fault = f;
        m_exception = exception;
        m_faultAfter = after;
    }
    std::vector<Logged> Log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    void ClearLog()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.clear();
    }

private:
    void Run()
    {
        int number = 0;
        while (!m_stop) {
            const SOCKET c = accept(m_listener, nullptr, nullptr);
            if (c == INVALID_SOCKET) return;
            ++number;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_client = c;
            }
            Serve(c, number);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_client = INVALID_SOCKET;
            }
            closesocket(c);
        }
    }

    bool ReceiveAll(SOCKET c, uint8_t* p, int n)
    {
        for (int got = 0; got < n;) {
            const int r = recv(c, reinterpret_cast<char*>(p + got), n - got, 0);
            if (r <= 0) return false;
            got += r;
        }
        return true;
    }

    void Serve(SOCKET c, int number)
    {
        for (;;) {
            uint8_t q[260];
            if (!ReceiveAll(c, q, 7)) return;
            const int rest = Be16(q + 4) - 1;
            if (rest < 1 || rest > 253 || !ReceiveAll(c, q + 7, rest)) return;
            const uint8_t fn = q[7];
            const uint16_t address = Be16(q + 8), count = Be16(q + 10);
            Fault fault;
            uint8_t exception;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_log.push_back({number, q[6], fn, address, count});
                fault = m_faultAfter-- == 0 ? m_fault : Fault::None;
                if (fault != Fault::None && m_faultAfter < 0) m_fault = Fault::None;
                exception = m_exception;
            }
            if (fault == Fault::NoAnswer) {
                uint8_t sink[260];
                while (recv(c, reinterpret_cast<char*>(sink), sizeof sink, 0) > 0) {}
                return;
            }
            if (fault == Fault::Close) return;
            std::vector<uint8_t> r(q, q + 7);
            r.push_back(fn);
            if (fault == Fault::Exception) {
                r[7] = static_cast<uint8_t>(fn | 0x80);
                r.push_back(exception);
            } else if (fn == 1 || fn == 2 || fn == 3 || fn == 4) {
                const bool bits = fn <= 2;
                const size_t n = bits ? (count + 7u) / 8u : 2u * count;
                r.push_back(static_cast<uint8_t>(fault == Fault::ByteCount ? n + 2 : n));
                const size_t at = r.size();
                r.resize(at + n, 0);
                for (uint16_t i = 0; i < count; ++i) {
                    if (bits && m_bits[address + i]) r[at + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
                    if (!bits) PutBe16(&r[at + 2u * i], fn == 4 ? static_cast<uint16_t>(0x1000 + address + i)
                                                                  : m_registers[address + i]);
                }
            } else {
                if (fn == 5) m_bits[address] = count == 0xFF00;
                if (fn == 6) m_registers[address] = count;
                for (uint16_t i = 0; fn == 15 && i < count; ++i) m_bits[address + i] = (q[13 + i / 8] >> (i % 8)) & 1;
                for (uint16_t i = 0; fn == 16 && i < count; ++i) m_registers[address + i] = Be16(q + 13 + 2 * i);
                r.insert(r.end(), q + 8, q + 12);
                if (fault == Fault::WrongEcho) r[9] ^= 1;
            }
            if (fault == Fault::WrongTransaction) r[1] ^= 1;
            if (fault == Fault::WrongUnit) r[6] ^= 1;
            if (fault == Fault::WrongFunction) r[7] = fn == 3 ? 4 : 3;
            if (fault == Fault::Short) r.pop_back();
            PutBe16(&r[4], static_cast<uint16_t>(r.size() - 6));
            if (fault == Fault::Trailing) r.insert(r.end(), {0, 0, 0, 0});
            send(c, reinterpret_cast<const char*>(r.data()), static_cast<int>(r.size()), 0);
        }
    }

    SOCKET m_listener = INVALID_SOCKET;
    SOCKET m_client = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<uint16_t> m_registers;
    std::vector<bool> m_bits;
    std::vector<Logged> m_log;
    Fault m_fault = Fault::None;
    uint8_t m_exception = 0;
    int m_faultAfter = -1;
    std::thread m_thread;
};

class ModbusPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(0, m_peer.Port());
        m_route = std::make_unique<ScopedRoute>(
            HKEY_CURRENT_USER, m_id, L"modbus://127.0.0.1:" + std::to_wstring(m_peer.Port()) + L"?unit=9");
        ComPtr<DeviceRouter> router;
        ASSERT_HR(S_OK, CreateRouter(&router));
        ASSERT_HR(S_OK, router->Connect(&m_id, kSampleTargetPort, m_port.Put()));
        ASSERT_HR(S_OK, m_port->SetTimeout(1000));
    }
    HRESULT Read(uint32_t group, uint32_t offset, uint32_t length, std::vector<uint8_t>* out = nullptr)
    {
        std::vector<uint8_t> buffer(length + 1);
        ULONG n = 0;
        const HRESULT hr = m_port->Read(group, offset, length, &n, buffer.data());
        buffer.resize(length);
        if (out) *out = buffer;
        return hr;
    }
    HRESULT Write(uint32_t group, uint32_t offset, const std::vector<uint8_t>& data)
    {
        return m_port->Write(group, offset, static_cast<ULONG>(data.size()), data.data());
    }

    ModbusPeer m_peer;
    RixNetId m_id = UniqueNetId();
    std::unique_ptr<ScopedRoute> m_route;
    ComPtr<DevicePort> m_port;
};

struct SplitCase {
    const char* what;
    bool write;
    uint32_t group, offset, length;
    std::vector<Logged> requests;  // connection 1, unit 9
};

const SplitCase kSplits[] = {
    {"300 registers read", false, HOLD, 0, 600, {{1, 9, 3, 0, 125}, {1, 9, 3, 125, 125}, {1, 9, 3, 250, 50}}},
    {"a byte range reads the registers it touches", false, HOLD, 3, 4, {{1, 9, 3, 1, 3}}},
    {"input registers", false, INREG, 20, 252, {{1, 9, 4, 10, 125}, {1, 9, 4, 135, 1}}},
    {"4500 coils read", false, COIL, 100, 4500, {{1, 9, 1, 100, 2000}, {1, 9, 1, 2100, 2000}, {1, 9, 1, 4100, 500}}},
    {"discrete inputs", false, DISC, 0, 2001, {{1, 9, 2, 0, 2000}, {1, 9, 2, 2000, 1}}},
    {"250 registers written", true, HOLD, 1000, 500, {{1, 9, 16, 500, 123}, {1, 9, 16, 623, 123}, {1, 9, 16, 746, 4}}},
    {"one register written", true, HOLD, 8, 2, {{1, 9, 6, 4, 0x0201}}},
    {"124 registers written", true, HOLD, 0, 248, {{1, 9, 16, 0, 123}, {1, 9, 6, 123, 0x0201}}},
    {"2000 coils written", true, COIL, 10, 2000, {{1, 9, 15, 10, 1968}, {1, 9, 15, 1978, 32}}},
    {"one coil written", true, COIL, 7, 1, {{1, 9, 5, 7, 0xFF00}}},
    {"the last register", false, HOLD, 131070, 2, {{1, 9, 3, 65535, 1}}},
};

TEST_F(ModbusPortTest, SplitsAtTheTransactionLimitsAndPicksTheFunction)
{
    for (const SplitCase& c : kSplits) {
        m_peer.ClearLog();
        std::vector<uint8_t> data(c.length, 1);
        for (size_t i = 0; i + 1 < data.size(); i += 2) data[i + 1] = 2;  // registers 0x0201
        const HRESULT hr = c.write ? Write(c.group, c.offset, data) : Read(c.group, c.offset, c.length);
        EXPECT_HR(S_OK, hr) << c.what;
        const std::vector<Logged> log = m_peer.Log();
        ASSERT_EQ(c.requests.size(), log.size()) << c.what;
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(c.requests[i].connection, log[i].connection) << c.what << " #" << i;
            EXPECT_EQ(c.requests[i].unit, log[i].unit) << c.what << " #" << i;
            EXPECT_EQ(c.requests[i].function, log[i].function) << c.what << " #" << i;
            EXPECT_EQ(c.requests[i].address, log[i].address) << c.what << " #" << i;
            EXPECT_EQ(c.requests[i].count, log[i].count) << c.what << " #" << i;
        }
    }
}

TEST_F(ModbusPortTest, ReadsTheByteImage)
{
    ASSERT_HR(S_OK, Write(HOLD, 20, {0x34, 0x12, 0x01, 0x00}));  // registers 10 and 11
    std::vector<uint8_t> v;
    ASSERT_HR(S_OK, Read(HOLD, 21, 2, &v));
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0x01}), v);  // the high byte of 10, the low byte of 11
    ASSERT_HR(S_OK, Read(INREG, 3, 3, &v));            // registers 1 and 2: 0x1001, 0x1002
    EXPECT_EQ((std::vector<uint8_t>{0x10, 0x02, 0x10}), v);
    ASSERT_HR(S_OK, Write(COIL, 40, {0, 7, 1, 0, 255}));
    ASSERT_HR(S_OK, Read(COIL, 40, 5, &v));
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 1, 0, 1}), v);
}

TEST_F(ModbusPortTest, RefusesWhatHasNoModbusFormWithoutSending)
{
    ULONG n = 0, run = 0, device = 0;
    uint8_t buffer[8] = {};
    const struct {
        const char* what;
        HRESULT expected;
        HRESULT actual;
    } cases[] = {
        {"register write at an odd offset", wire::kHrOddRegisterWrite, Write(HOLD, 1, {1, 2})},
        {"register write of an odd length", wire::kHrOddRegisterWrite, Write(HOLD, 0, {1, 2, 3})},
        {"a byte to a register", wire::kHrOddRegisterWrite, Write(HOLD, 0, {1})},
        {"input registers", wire::kHrReadOnlyTable, Write(INREG, 0, {1, 2})},
        {"discrete inputs", wire::kHrReadOnlyTable, Write(DISC, 0, {1})},
        {"a bare command", wire::kHrNoModbusForm, m_port->Write(HOLD, 0, 0, nullptr)},
        {"WriteControl", wire::kHrNoModbusForm, m_port->WriteControl(5, 0, 0, nullptr)},
        {"ReadState", wire::kHrNoModbusForm, m_port->ReadState(&run, &device)},
        {"ReadWrite by address", wire::kHrNoModbusForm, m_port->ReadWrite(HOLD, 0, 2, &n, buffer, 2, buffer)},
        {"another index group", wire::kHrUnknownIndexGroup, Read(kSampleVarArea, 0, 4)},
        {"past register 65535", wire::kHrOutOfRange, Read(HOLD, 131070, 4)},
        {"past coil 65535", wire::kHrOutOfRange, Write(COIL, 65535, {1, 1})},
        {"a name without a tag map", wire::kHrUnknownSymbol,
         m_port->ReadWrite(0xF003, 0, 4, &n, buffer, 4, reinterpret_cast<const BYTE*>("Line"))},
    };
    for (const auto& c : cases) EXPECT_HR(c.expected, c.actual) << c.what;
    EXPECT_EQ(0u, m_peer.Log().size());
}

TEST_F(ModbusPortTest, EveryExceptionCodeIsItsHresult)
{
    const struct {
        uint8_t code;
        HRESULT hr;
    } cases[] = {
        {1, wire::kHrModbusIllegalFunction}, {2, wire::kHrModbusIllegalDataAddress},
        {3, wire::kHrModbusIllegalDataValue}, {4, wire::kHrModbusDeviceFailure},
        {5, wire::kHrModbusAcknowledge},      {6, wire::kHrModbusDeviceBusy},
        {10, wire::kHrModbusGatewayPath},     {11, wire::kHrModbusGatewayTarget},
        {8, wire::kHrModbusException},        {0, wire::kHrModbusException},
    };
    for (const auto& c : cases) {
        m_peer.Inject(Fault::Exception, c.code);
        EXPECT_HR(c.hr, Read(HOLD, 0, 2)) << "exception " << int(c.code);
    }
    // An exception is a sound reply: the connection stays.
    EXPECT_HR(S_OK, Read(HOLD, 0, 2));
    for (const Logged& l : m_peer.Log()) EXPECT_EQ(1, l.connection);
}

TEST_F(ModbusPortTest, ASplitWriteStopsAtTheFailingTransaction)
{
    m_peer.Inject(Fault::Exception, 2, 1);  // the second transaction
    EXPECT_HR(wire::kHrModbusIllegalDataAddress, Write(HOLD, 0, std::vector<uint8_t>(600, 7)));
    EXPECT_EQ(2u, m_peer.Log().size());
    std::vector<uint8_t> v;
    ASSERT_HR(S_OK, Read(HOLD, 244, 4, &v));  // registers 122 (written) and 123 (not)
    EXPECT_EQ((std::vector<uint8_t>{7, 7, 0, 0}), v);
}

TEST_F(ModbusPortTest, AFaultClosesTheConnectionAndNothingIsSentTwice)
{
    const struct {
        Fault fault;
        HRESULT hr;
    } cases[] = {
        {Fault::WrongTransaction, wire::kHrBadReply}, {Fault::WrongUnit, wire::kHrBadReply},
        {Fault::WrongFunction, wire::kHrBadReply},    {Fault::Short, wire::kHrBadReply},
        {Fault::ByteCount, wire::kHrBadReply},        {Fault::WrongEcho, wire::kHrBadReply},
        {Fault::NoAnswer, wire::kHrTimeout},          {Fault::Close, wire::kHrConnectionLost},
    };
    int connection = 1;
    for (const auto& c : cases) {
        m_peer.ClearLog();
        m_peer.Inject(c.fault);
        // A write, so that a second sending would show in the log; a read
        // where the fault is in a read's reply.
        HRESULT hr = S_OK;
        if (c.fault == Fault::ByteCount) hr = Read(HOLD, 0, 4);
        else if (c.fault == Fault::WrongEcho) hr = Write(HOLD, 0, {5, 0, 6, 0});
        else hr = Write(HOLD, 0, {5, 0});
        EXPECT_HR(c.hr, hr) << int(c.fault);
        EXPECT_HR(S_OK, Read(HOLD, 0, 2)) << int(c.fault);
        const std::vector<Logged> log = m_peer.Log();
        ASSERT_EQ(2u, log.size()) << int(c.fault);
        EXPECT_EQ(connection, log[0].connection) << int(c.fault);
        EXPECT_EQ(connection + 1, log[1].connection) << int(c.fault) << ": the next request on a new connection";
        EXPECT_EQ(3, log[1].function);
        ++connection;
    }
}

TEST_F(ModbusPortTest, BytesNobodyAskedForCloseTheConnectionBeforeTheNextRequest)
{
    m_peer.Inject(Fault::Trailing);
    EXPECT_HR(S_OK, Read(HOLD, 0, 2));
    EXPECT_HR(S_OK, Read(HOLD, 0, 2));
    const std::vector<Logged> log = m_peer.Log();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(2, log[1].connection);
}

}  // namespace
