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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "DeviceRouter.h"
#include "com/com.h"
#include "router/modbus/modbus_tables.h"
#include "tests/router/router_fixture.h"
#include "examples/sample_values.h"
#include "common/status.h"
#include "common/symbol_browse.h"
#include "common/symbol_protocol.h"

namespace {

using dz::ComPtr;
using dzt::CreateRouter;
using dzt::ScopedRoute;
using dzt::UniqueNetId;
namespace wire = dz::wire;
namespace mb = dz::modbus;

// Offsets into the two register tables count bytes, two to a register with the low byte first, so
// register n starts at offset 2n and register 65535 at 131070. Coils and discrete inputs take one
// byte each, so there the offset is the bit's own number.
constexpr uint32_t HOLD = mb::kIndexGroupHoldingRegisters;
constexpr uint32_t INREG = mb::kIndexGroupInputRegisters;
constexpr uint32_t COIL = mb::kIndexGroupCoils;
constexpr uint32_t DISC = mb::kIndexGroupDiscreteInputs;

// What the peer does with the next request.
enum class Fault { None, NoAnswer, Close, WrongTransaction, WrongUnit, WrongFunction, Short, ByteCount,
                   // ByteCount changes only the reply to a read and WrongEcho only the reply to a
                   // write; with the other kind of request the fault is used up and the reply goes
                   // out unchanged. Trailing sends a correct reply with four more bytes behind it.
                   WrongEcho, Trailing, Exception };

// One request as it came over the wire: address and count are in registers or bits, not in the
// byte offsets the port's callers use. Connections are numbered from 1 in the order they were
// accepted.
struct Logged {
    int connection;
    uint8_t unit, function;
    uint16_t address, count;  // count: the value for functions 5 and 6
};

// Modbus sends 16-bit fields high byte first, while the port's byte image has the low byte first:
// a register holding 0x1234 travels as 12 34 and is read by a caller as 34 12.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void PutBe16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v >> 8); p[1] = static_cast<uint8_t>(v); }

// A Modbus TCP server of 65536 registers and bits per table on one thread,
// one connection at a time. Faults apply to the n-th request from now.
class ModbusPeer {
public:
    // Registers start at zero and bits start off, so a test can tell what was never written.
    ModbusPeer() : m_registers(65536), m_bits(65536)
    {
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port number stays 0, so the system picks a free one and getsockname below finds out
        // which.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        // On failure the port stays 0 and no thread starts. The tests check Port() against 0
        // before they use the peer.
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listener, 4) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~ModbusPeer()
    {
        // The order matters for the join at the end: the flag is set first, then closing the
        // listener ends a waiting accept and the shutdown ends a waiting recv. If the thread
        // stayed blocked in either call, the join would hang.
        m_stop = true;
        closesocket(m_listener);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Only a shutdown, because Run owns the socket and closes it. Run clears m_client
            // under the same lock before closing, so a handle already closed is not touched here.
            if (m_client != INVALID_SOCKET) shutdown(m_client, SD_BOTH);
        }
        if (m_thread.joinable()) m_thread.join();
    }
    uint16_t Port() const { return m_port; }
    // Arms one fault for one request: after = 0 hits the next one, after = 1 lets one pass first.
    // A second call replaces a fault still waiting. The exception code matters only with
    // Fault::Exception.
    void Inject(Fault f, uint8_t exception = 0, int after = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fault = f;
        m_exception = exception;
        m_faultAfter = after;
    }
    std::vector<Logged> Log()
    {
        // The copy is made under the lock because the server thread may be appending. A request is
        // logged before its reply goes out, so once a call has its answer, its requests are in the
        // log.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    void ClearLog()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.clear();
    }
    // Registers and bits from `size` on answer with exception 2, as past
    // the end of a device's table.
    void SetTableSize(uint32_t size)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tableSize = size;
    }
    int ConnectionsAccepted() const { return m_accepted; }
    // Every reply from now on waits this long.
    void SetDelay(int ms) { m_delayMs = ms; }

private:
    // Serves one connection until it ends and only then accepts the next. A client that reconnects
    // meanwhile waits in the listen queue, and its first request is answered late.
    void Run()
    {
        int number = 0;
        while (!m_stop) {
            const SOCKET c = accept(m_listener, nullptr, nullptr);
            // This is the way out once the destructor has closed the listener.
            if (c == INVALID_SOCKET) return;
            number = ++m_accepted;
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

    // TCP is a byte stream, so one recv may deliver only part of a request. False means that the
    // other side closed the connection or that the socket failed.
    bool ReceiveAll(SOCKET c, uint8_t* p, int n)
    {
        for (int got = 0; got < n;) {
            const int r = recv(c, reinterpret_cast<char*>(p + got), n - got, 0);
            if (r <= 0) return false;
            got += r;
        }
        return true;
    }

    // Answers requests until the connection ends, a length makes no sense or a fault calls for
    // closing. Returning is what closes the connection, since Run calls closesocket afterwards.
    void Serve(SOCKET c, int number)
    {
        for (;;) {
            // The largest Modbus TCP frame: 7 bytes of header and 253 of function and data.
            uint8_t q[260];
            if (!ReceiveAll(c, q, 7)) return;
            // The header's length field also counts the unit byte, which has already been received
            // as the seventh byte. A read request carries length 6, which leaves 5 bytes:
            // function, address and count.
            const int rest = Be16(q + 4) - 1;
            if (rest < 1 || rest > 253 || !ReceiveAll(c, q + 7, rest)) return;
            const uint8_t fn = q[7];
            const uint16_t address = Be16(q + 8), count = Be16(q + 10);
            Fault fault;
            uint8_t exception;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Logged before the fault is chosen, so requests that get no answer or a bad one
                // are counted too. That is how the tests see whether anything was sent twice.
                m_log.push_back({number, q[6], fn, address, count});
                // Counts down by one per request and fires at 0. After Inject(f, e, 1) the first
                // request sees 1 and passes, the second sees 0 and gets the fault, and the counter
                // then stands at -1, where it no longer matches until the next Inject.
                fault = m_faultAfter-- == 0 ? m_fault : Fault::None;
                if (fault != Fault::None && m_faultAfter < 0) m_fault = Fault::None;
                exception = m_exception;
                // Functions 5 and 6 carry a value where the others carry a count. Taken as a
                // count, 0xFF00 at coil 300 would reach 65580 and be refused as past the table.
                const uint32_t span = fn == 5 || fn == 6 ? 1u : count;
                // Computed in 32 bits, so the sum cannot wrap at 65536. With a table size of 100,
                // two registers from 98 end at 100 and pass, two from 99 end at 101 and get
                // exception 2. An injected fault takes precedence over this check.
                if (fault == Fault::None && address + span > m_tableSize) {
                    fault = Fault::Exception;
                    exception = 2;
                }
            }
            // Keeps the connection open and swallows whatever arrives until the client closes it.
            // Returning at once would close the socket, and the client would see a lost connection
            // instead of a time-out.
            if (fault == Fault::NoAnswer) {
                uint8_t sink[260];
                while (recv(c, reinterpret_cast<char*>(sink), sizeof sink, 0) > 0) {}
                return;
            }
            if (fault == Fault::Close) return;
            // Sleeps without holding the mutex, so the test thread can still read the log or arm a
            // fault meanwhile.
            if (m_delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs.load()));
            // The reply starts as a copy of the request's header, which makes transaction and unit
            // match. The length field is still the request's and is corrected further down, once
            // the size is known.
            std::vector<uint8_t> r(q, q + 7);
            r.push_back(fn);
            if (fault == Fault::Exception) {
                // An exception reply has the top bit of the function set and one code byte:
                // function 3 comes back as 0x83.
                r[7] = static_cast<uint8_t>(fn | 0x80);
                r.push_back(exception);
            } else if (fn == 1 || fn == 2 || fn == 3 || fn == 4) {
                const bool bits = fn <= 2;
                // Bits are packed eight to a byte and rounded up, so 10 coils take 2 bytes. The
                // largest reads, 125 registers or 2000 bits, both come to 250 bytes, which the
                // one-byte count can hold.
                const size_t n = bits ? (count + 7u) / 8u : 2u * count;
                // The fault announces two bytes more than follow, while the length in the header
                // stays true to what is sent.
                r.push_back(static_cast<uint8_t>(fault == Fault::ByteCount ? n + 2 : n));
                const size_t at = r.size();
                r.resize(at + n, 0);
                for (uint16_t i = 0; i < count; ++i) {
                    // The lowest address goes into the lowest bit of the first byte: coil address
                    // + 9 is bit 1 of the second byte.
                    if (bits && m_bits[address + i]) r[at + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
                    // Input registers are computed, not stored: register 1 reads 0x1001. Tests can
                    // therefore check them without a way to write them, and a read at the wrong
                    // address gives a different value.
                    if (!bits) PutBe16(&r[at + 2u * i], fn == 4 ? static_cast<uint16_t>(0x1000 + address + i)
                                                                  : m_registers[address + i]);
                }
            } else {
                // A single coil is switched on by the value 0xFF00; any other value switches it
                // off here.
                if (fn == 5) m_bits[address] = count == 0xFF00;
                if (fn == 6) m_registers[address] = count;
                // Byte 12 of a multiple write is its byte count, so the data begin at 13. The
                // conditions in the loop headers let each loop run for its own function alone.
                for (uint16_t i = 0; fn == 15 && i < count; ++i) m_bits[address + i] = (q[13 + i / 8] >> (i % 8)) & 1;
                for (uint16_t i = 0; fn == 16 && i < count; ++i) m_registers[address + i] = Be16(q + 13 + 2 * i);
                // A write is confirmed by repeating its address and its count, or its value for
                // functions 5 and 6.
                r.insert(r.end(), q + 8, q + 12);
                // Byte 9 is the low half of the repeated address, so a write to address 0 is
                // confirmed as one to address 1. The write itself has been carried out.
                if (fault == Fault::WrongEcho) r[9] ^= 1;
            }
            if (fault == Fault::WrongTransaction) r[1] ^= 1;
            if (fault == Fault::WrongUnit) r[6] ^= 1;
            // Picks a read function that differs from the one asked for, whichever that was.
            if (fault == Fault::WrongFunction) r[7] = fn == 3 ? 4 : 3;
            // The byte is dropped before the length is computed, so the header agrees with what is
            // sent and only the content is one byte too short. The client gets a whole frame to
            // reject, not one it would wait for.
            if (fault == Fault::Short) r.pop_back();
            // The length counts everything after the field itself, from the unit byte on: a
            // write's 12-byte reply carries 6.
            PutBe16(&r[4], static_cast<uint16_t>(r.size() - 6));
            // Added after the length was set, so these four bytes lie outside the frame, which is
            // correct in itself.
            if (fault == Fault::Trailing) r.insert(r.end(), {0, 0, 0, 0});
            send(c, reinterpret_cast<const char*>(r.data()), static_cast<int>(r.size()), 0);
        }
    }

    SOCKET m_listener = INVALID_SOCKET;
    SOCKET m_client = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    // Guards m_client, the log, the three fault fields and the table size. The registers and bits
    // need no lock, because after construction only the server thread touches them.
    std::mutex m_mutex;
    std::vector<uint16_t> m_registers;
    // Coils and discrete inputs read the same bits. Their values cannot tell which table was
    // asked; only the function in the log can.
    std::vector<bool> m_bits;
    std::vector<Logged> m_log;
    Fault m_fault = Fault::None;
    uint8_t m_exception = 0;
    // -1 means that no fault is waiting.
    int m_faultAfter = -1;
    // The limit is one past the last address, and 65536 does not fit in 16 bits.
    uint32_t m_tableSize = 65536;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_delayMs{0};
    std::thread m_thread;
};

// Every test gets a peer, a route under a fresh id and a connected port of its own, so connection
// numbers start at 1 in each test.
class ModbusPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(0, m_peer.Port());
        // The route must be in place before Connect looks it up. Unit 9 is the one that the
        // expected requests below name. Options() is called from SetUp, when the test object is
        // fully built, so a derived class's override takes effect.
        m_route = std::make_unique<ScopedRoute>(
            HKEY_CURRENT_USER, m_id, L"modbus://127.0.0.1:" + std::to_wstring(m_peer.Port()) + L"?unit=9" + Options());
        ComPtr<DeviceRouter> router;
        ASSERT_HR(S_OK, CreateRouter(&router));
        ASSERT_HR(S_OK, router->Connect(&m_id, kSampleTargetPort, m_port.Put()));
        // This one second is the wait of the NoAnswer cases and the limit against which the
        // time-out test picks its delay.
        ASSERT_HR(S_OK, m_port->SetTimeout(1000));
    }
    // More options of the route.
    virtual std::wstring Options() const { return L""; }
    HRESULT Read(uint32_t group, uint32_t offset, uint32_t length, std::vector<uint8_t>* out = nullptr)
    {
        // One byte more than asked for, so that a read of length 0 still passes a real buffer. The
        // bytes are handed out on failure too, and tests look at them only after checking the
        // result.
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

    // Members are destroyed in reverse order: the port lets go of its connection first, then the
    // route is removed, and the peer stops last.
    ModbusPeer m_peer;
    RixNetId m_id = UniqueNetId();
    std::unique_ptr<ScopedRoute> m_route;
    ComPtr<DevicePort> m_port;
};

// Offset and length are what a caller passes, in bytes for registers; the requests are what must
// reach the wire, in registers or bits.
struct SplitCase {
    const char* what;
    bool write;
    uint32_t group, offset, length;
    std::vector<Logged> requests;  // connection 1, unit 9
};

// The limits are 125 registers or 2000 bits for a read and 123 registers or 1968 coils for a
// write. Bytes 3 to 6 touch registers 1, 2 and 3, so three are read. When a split leaves a single
// register, as with 124 = 123 + 1, the last goes out with function 6, whose fourth field is the
// value.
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
        // The bytes 1, 2 make the register 0x0201, low byte first. For coils both are non-zero and
        // mean on. The bound leaves data of length 1 untouched.
        for (size_t i = 0; i + 1 < data.size(); i += 2) data[i + 1] = 2;  // registers 0x0201
        const HRESULT hr = c.write ? Write(c.group, c.offset, data) : Read(c.group, c.offset, c.length);
        EXPECT_HR(S_OK, hr) << c.what;
        const std::vector<Logged> log = m_peer.Log();
        // Stops here when the counts differ, because the loop below indexes both lists by the same
        // number.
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
    // Any non-zero byte switches a coil on, and reading gives back plain 0 or 1: the 7 and the 255
    // both return as 1.
    ASSERT_HR(S_OK, Write(COIL, 40, {0, 7, 1, 0, 255}));
    ASSERT_HR(S_OK, Read(COIL, 40, 5, &v));
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 1, 0, 1}), v);
}

TEST_F(ModbusPortTest, RefusesWhatHasNoModbusFormWithoutSending)
{
    ULONG n = 0, run = 0, device = 0;
    uint8_t buffer[8] = {};
    // The calls run while this array is being filled, one after another; the loop below only
    // compares results. The log check at the end therefore covers all of them together.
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
    // Codes 8 and 0 stand for those without an HRESULT of their own, which share the general one.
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
    // 600 bytes are 300 registers, sent as 123, 123 and 54. The second part is refused, so the
    // third is not sent and the log holds two. The first part stays written: nothing is rolled
    // back.
    m_peer.Inject(Fault::Exception, 2, 1);  // the second transaction
    EXPECT_HR(wire::kHrModbusIllegalDataAddress, Write(HOLD, 0, std::vector<uint8_t>(600, 7)));
    EXPECT_EQ(2u, m_peer.Log().size());
    std::vector<uint8_t> v;
    ASSERT_HR(S_OK, Read(HOLD, 244, 4, &v));  // registers 122 (written) and 123 (not)
    EXPECT_EQ((std::vector<uint8_t>{7, 7, 0, 0}), v);
}

// The time-out bounds the call, not each transaction: a request split into
// many transactions, each answered well within the time-out, fails with
// the time-out once the call as a whole has used it up, and sends no
// transaction after that; one that fits within it succeeds.
TEST_F(ModbusPortTest, OneTimeOutBoundsAllTransactionsOfACall)
{
    // Two replies take 800 ms and fit into the time-out; a third would be complete only after 1200
    // ms. So each call below runs out during its third transaction at the latest, and the closing
    // read of 250 registers, which needs two, succeeds.
    constexpr int kDelayMs = 400;  // with the port's 1000 ms time-out
    m_peer.SetDelay(kDelayMs);
    const struct {
        const char* what;
        std::function<HRESULT()> call;
    } calls[] = {
        {"1000 registers read (8 transactions)", [&] { return Read(HOLD, 0, 2000); }},
        {"1000 registers written (9 transactions)", [&] { return Write(HOLD, 0, std::vector<uint8_t>(2000, 3)); }},
        {"a Transfer of reads of four tables",
         [&] {
             // 250 bytes are 125 registers or 250 bits, one transaction per table. The four
             // together need 1600 ms, so the limit has to hold across the requests of a Transfer
             // as well.
             std::vector<uint8_t> a(250), b(250), c(250), d(250);
             DeviceRequest r[] = {
                 {DeviceRequestRead, HOLD, 0, 250, a.data(), 0, nullptr, 0, S_OK},
                 {DeviceRequestRead, INREG, 0, 250, b.data(), 0, nullptr, 0, S_OK},
                 {DeviceRequestRead, COIL, 0, 250, c.data(), 0, nullptr, 0, S_OK},
                 {DeviceRequestRead, DISC, 0, 250, d.data(), 0, nullptr, 0, S_OK},
             };
             ComPtr<DevicePortBatch> batch;
             const HRESULT hr = m_port.As(&batch);
             return FAILED(hr) ? hr : batch->Transfer(4, r);
         }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        m_peer.ClearLog();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_HR(wire::kHrTimeout, c.call());
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Each transaction alone would have been in time: the whole took
        // 3.2 s and more before. A generous margin for a busy machine.
        std::printf("one time-out per call: %s ended after %lld ms, %zu transactions sent\n", c.what,
                    static_cast<long long>(ms.count()), m_peer.Log().size());
        // 2200 ms is below the 3200 ms that eight replies would take. The Transfer's four replies
        // would pass this bound at 1600 ms, so there it is the HRESULT that shows the limit at
        // work.
        EXPECT_LT(ms.count(), 1000 + 1200);
        // An upper limit, not an exact number: the peer may still be busy with the previous call's
        // last reply when a new call starts, and then fewer transactions fit into the second.
        EXPECT_LE(m_peer.Log().size(), 3u) << "transactions sent after the time was up";
    }
    // The peer answers one connection at a time: let it finish the reply
    // that the last call no longer waited for.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kDelayMs));
    // Cleared only after the pause, so that leftovers of the timed-out calls cannot be counted
    // with the next read.
    m_peer.ClearLog();
    EXPECT_HR(S_OK, Read(HOLD, 0, 250 * 2)) << "two transactions within the time-out";
    EXPECT_EQ(2u, m_peer.Log().size());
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
    // The connection each case starts on. The sound read that ends a case has opened the next one,
    // so the number grows by one per case.
    int connection = 1;
    for (const auto& c : cases) {
        m_peer.ClearLog();
        m_peer.Inject(c.fault);
        // A write, so that a second sending would show in the log; a read
        // where the fault is in a read's reply.
        HRESULT hr = S_OK;
        // The two special cases move four bytes, so the write goes out as function 16; the plain
        // write of one register uses function 6.
        if (c.fault == Fault::ByteCount) hr = Read(HOLD, 0, 4);
        else if (c.fault == Fault::WrongEcho) hr = Write(HOLD, 0, {5, 0, 6, 0});
        else hr = Write(HOLD, 0, {5, 0});
        EXPECT_HR(c.hr, hr) << int(c.fault);
        EXPECT_HR(S_OK, Read(HOLD, 0, 2)) << int(c.fault);
        const std::vector<Logged> log = m_peer.Log();
        // Exactly two: the request that met the fault and the read after it. A repeated request
        // would make three.
        ASSERT_EQ(2u, log.size()) << int(c.fault);
        EXPECT_EQ(connection, log[0].connection) << int(c.fault);
        EXPECT_EQ(connection + 1, log[1].connection) << int(c.fault) << ": the next request on a new connection";
        EXPECT_EQ(3, log[1].function);
        ++connection;
    }
}

TEST_F(ModbusPortTest, BytesNobodyAskedForCloseTheConnectionBeforeTheNextRequest)
{
    // The reply is correct, so the first read succeeds. The four bytes behind it must not be taken
    // for the start of the next reply, which is why the second read arrives on connection 2.
    m_peer.Inject(Fault::Trailing);
    EXPECT_HR(S_OK, Read(HOLD, 0, 2));
    EXPECT_HR(S_OK, Read(HOLD, 0, 2));
    const std::vector<Logged> log = m_peer.Log();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(2, log[1].connection);
}

// ---- DevicePortBatch: reads merged, everything else alone -------------------

struct Req {
    // One of the DeviceRequest kinds; group, offset and length are in the same units as for Read
    // and Write.
    ULONG kind;
    uint32_t group, offset, length;
    uint16_t value;  // what a write writes (in every register or coil)
};

class ModbusBatchTest : public ModbusPortTest {
protected:
    void SetUp() override
    {
        // The base class connects m_port, which the next line asks for its batch interface.
        ModbusPortTest::SetUp();
        ASSERT_HR(S_OK, m_port->QueryInterface(IID_DevicePortBatch, reinterpret_cast<void**>(m_batch.Put())));
    }
    // The requests of `reqs` with buffers of their own, carried in one Transfer.
    HRESULT Transfer(const std::vector<Req>& reqs)
    {
        // The requests hold raw pointers into m_buffers, so both vectors get their full size
        // before the loop and neither grows inside it. They are members so that the results can be
        // examined after the call.
        m_requests.assign(reqs.size(), DeviceRequest{});
        m_buffers.assign(reqs.size(), {});
        for (size_t i = 0; i < reqs.size(); ++i) {
            const Req& q = reqs[i];
            DeviceRequest& r = m_requests[i];
            r.nKind = q.kind;
            r.nIndexGroup = q.group;
            r.nIndexOffset = q.offset;
            // The extra byte at the end is a guard: it must still be 0xEE after a read, or the
            // port wrote past the length it was given.
            m_buffers[i].assign(q.length + 1, 0xEE);
            if (q.kind == DeviceRequestWrite) {
                // A register's value is laid down low byte first, while every coil gets the whole
                // value in its one byte.
                for (size_t b = 0; b < q.length; ++b)
                    m_buffers[i][b] = static_cast<uint8_t>(q.group == COIL ? q.value : q.value >> (8 * (b % 2)));
                r.nWriteLength = q.length;
                r.pWriteData = m_buffers[i].data();
            } else {
                // A ReadWrite request lands here too. It gets a buffer to read into and no data to
                // write, which the browse test uses to ask with an empty name.
                r.nReadLength = q.length;
                r.pReadData = m_buffers[i].data();
            }
            // Both fields start with values that no test expects, so a request whose result was
            // not filled in is noticed.
            r.hr = E_UNEXPECTED;
            r.nRead = 12345;
        }
        return m_batch->Transfer(static_cast<ULONG>(m_requests.size()), m_requests.data());
    }
    // Relies on the nRead that the call filled in, so use it only after a Transfer that answered
    // the request: the preset 12345 reaches beyond the buffers used here.
    std::vector<uint8_t> Bytes(size_t i) const
    {
        return std::vector<uint8_t>(m_buffers[i].begin(), m_buffers[i].begin() + m_requests[i].nRead);
    }

    ComPtr<DevicePortBatch> m_batch;
    std::vector<DeviceRequest> m_requests;
    std::vector<std::vector<uint8_t>> m_buffers;
};

// Each read starts where the one before ends: step 2 and n = 100 give bytes 0 to 199, which are
// registers 0 to 99.
std::vector<Req> Adjacent(uint32_t group, uint32_t step, uint32_t n, uint32_t from = 0)
{
    std::vector<Req> reqs;
    for (uint32_t i = 0; i < n; ++i) reqs.push_back({DeviceRequestRead, group, from + i * step, step, 0});
    return reqs;
}

std::vector<Req> Concat(std::vector<Req> a, const std::vector<Req>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct MergeCase {
    const char* what;
    std::vector<Req> requests;
    std::vector<Logged> transactions;  // connection 1, unit 9
};

// Transactions are expected by table and rising address, not in the order of the requests. The
// overlapping ranges cover bytes 0 to 9 and become one read of registers 0 to 4. A gap is not read
// across: bytes 0 to 3 and 6 to 7 leave out register 2 and take two transactions. The 260-byte
// read is 130 registers, split by itself into 125 and 5.
const MergeCase kMerges[] = {
    {"100 adjacent registers", Adjacent(HOLD, 2, 100), {{1, 9, 3, 0, 100}}},
    {"300 adjacent registers", Adjacent(HOLD, 2, 300), {{1, 9, 3, 0, 125}, {1, 9, 3, 125, 125}, {1, 9, 3, 250, 50}}},
    {"overlapping and unaligned ranges, out of order",
     {{DeviceRequestRead, HOLD, 6, 4, 0}, {DeviceRequestRead, HOLD, 1, 4, 0}, {DeviceRequestRead, HOLD, 3, 2, 0},
      {DeviceRequestRead, HOLD, 0, 8, 0}},
     {{1, 9, 3, 0, 5}}},
    {"a gap of one register", {{DeviceRequestRead, HOLD, 0, 4, 0}, {DeviceRequestRead, HOLD, 6, 2, 0}},
     {{1, 9, 3, 0, 2}, {1, 9, 3, 3, 1}}},
    {"two tables interleaved",
     {{DeviceRequestRead, INREG, 0, 2, 0}, {DeviceRequestRead, HOLD, 0, 2, 0}, {DeviceRequestRead, INREG, 2, 2, 0},
      {DeviceRequestRead, HOLD, 2, 4, 0}},
     {{1, 9, 3, 0, 3}, {1, 9, 4, 0, 2}}},
    {"3000 coils one by one", Adjacent(COIL, 1, 3000), {{1, 9, 1, 0, 2000}, {1, 9, 1, 2000, 1000}}},
    {"discrete inputs and coils at the same addresses",
     Concat(Adjacent(DISC, 1, 10), Adjacent(COIL, 1, 10)), {{1, 9, 1, 0, 10}, {1, 9, 2, 0, 10}}},
    {"a read larger than a transaction goes alone, its neighbours together",
     {{DeviceRequestRead, HOLD, 0, 2, 0}, {DeviceRequestRead, HOLD, 400, 260, 0}, {DeviceRequestRead, HOLD, 2, 2, 0},
      {DeviceRequestRead, HOLD, 4, 2, 0}},
     {{1, 9, 3, 0, 3}, {1, 9, 3, 200, 125}, {1, 9, 3, 325, 5}}},
    {"the last register and the one before", {{DeviceRequestRead, HOLD, 131070, 2, 0}, {DeviceRequestRead, HOLD, 131068, 2, 0}},
     {{1, 9, 3, 65534, 2}}},
};

TEST_F(ModbusBatchTest, MergesAdjacentReadsOfATableAndAnswersEachAsIfAlone)
{
    // Every register gets a value of its own, so bytes taken from the wrong place in a merged
    // reply show: register 300 has low byte 0x2C and high byte 0x41. One coil in three is on, a
    // pattern that does not line up with the eight bits of a byte.
    std::vector<uint8_t> registers(2 * 400), coils(3000);
    for (size_t k = 0; k < 400; ++k) {
        registers[2 * k] = static_cast<uint8_t>(k);
        registers[2 * k + 1] = static_cast<uint8_t>(0x40 + k / 256);
    }
    for (size_t k = 0; k < coils.size(); ++k) coils[k] = k % 3 == 1;
    ASSERT_HR(S_OK, Write(HOLD, 0, registers));
    ASSERT_HR(S_OK, Write(COIL, 0, coils));
    // The last two registers, 65534 and 65535, for the case at the end of the table.
    ASSERT_HR(S_OK, Write(HOLD, 131068, {0xCD, 0xAB, 0x34, 0x12}));
    for (const MergeCase& c : kMerges) {
        SCOPED_TRACE(c.what);
        // Each request alone first: what the Transfer must answer.
        std::vector<std::vector<uint8_t>> alone;
        for (const Req& q : c.requests) {
            std::vector<uint8_t> v;
            ASSERT_HR(S_OK, Read(q.group, q.offset, q.length, &v));
            alone.push_back(v);
        }
        // Drops the single reads, so that the log holds the Transfer's transactions alone.
        m_peer.ClearLog();
        ASSERT_HR(S_OK, Transfer(c.requests));
        for (size_t i = 0; i < c.requests.size(); ++i) {
            EXPECT_HR(S_OK, m_requests[i].hr) << "request " << i;
            EXPECT_EQ(c.requests[i].length, m_requests[i].nRead) << "request " << i;
            EXPECT_EQ(alone[i], Bytes(i)) << "request " << i;
            EXPECT_EQ(0xEE, m_buffers[i][c.requests[i].length]) << "request " << i << ": past its buffer";
        }
        const std::vector<Logged> log = m_peer.Log();
        ASSERT_EQ(c.transactions.size(), log.size());
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(1, log[i].connection) << "#" << i;
            EXPECT_EQ(c.transactions[i].function, log[i].function) << "#" << i;
            EXPECT_EQ(c.transactions[i].address, log[i].address) << "#" << i;
            EXPECT_EQ(c.transactions[i].count, log[i].count) << "#" << i;
        }
    }
}

TEST_F(ModbusBatchTest, WritesGoOneByOneInOrderAndReadsDoNotMergeAcrossThem)
{
    // Sets register 1 and coil 5 to known old values, so that a read before a write and one after
    // it give different answers.
    ASSERT_HR(S_OK, Write(HOLD, 2, {0x11, 0x11}));
    ASSERT_HR(S_OK, Write(COIL, 5, {0}));
    m_peer.ClearLog();
    ASSERT_HR(S_OK, Transfer({{DeviceRequestRead, HOLD, 0, 4, 0},
                              {DeviceRequestWrite, HOLD, 2, 2, 0x2222},
                              {DeviceRequestWrite, HOLD, 4, 2, 0x3333},
                              {DeviceRequestRead, HOLD, 2, 4, 0},
                              {DeviceRequestWrite, COIL, 5, 1, 1},
                              {DeviceRequestRead, COIL, 5, 1, 0}}));
    for (size_t i = 0; i < m_requests.size(); ++i) EXPECT_HR(S_OK, m_requests[i].hr) << i;
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0x11, 0x11}), Bytes(0));  // before the writes
    EXPECT_EQ((std::vector<uint8_t>{0x22, 0x22, 0x33, 0x33}), Bytes(3));
    EXPECT_EQ((std::vector<uint8_t>{1}), Bytes(5));
    EXPECT_EQ(0u, m_requests[1].nRead);
    const std::vector<Logged> log = m_peer.Log();
    // Pairs of function and address. The writes to the neighbouring registers 1 and 2 stay two
    // single writes, and the first read is not joined with the one at register 1, which has to see
    // what they wrote.
    const std::vector<std::pair<int, int>> expected = {{3, 0}, {6, 1}, {6, 2}, {3, 1}, {5, 5}, {1, 5}};
    ASSERT_EQ(expected.size(), log.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(expected[i].first, log[i].function) << "#" << i;
        EXPECT_EQ(expected[i].second, log[i].address) << "#" << i;
    }
}

TEST_F(ModbusBatchTest, AnExceptionToAMergedReadIsAnsweredRequestByRequest)
{
    m_peer.SetTableSize(100);  // registers 100 and beyond: illegal data address
    // Byte 190 is register 95, so these ten bytes fill registers 95 to 99, the last five the peer
    // still has.
    ASSERT_HR(S_OK, Write(HOLD, 190, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    m_peer.ClearLog();
    // The call succeeds although two of its requests fail, because an exception belongs to the
    // request that caused it. The first four cover registers 95 to 101 and are tried as one read
    // of seven, which the peer refuses.
    ASSERT_HR(S_OK, Transfer({{DeviceRequestRead, HOLD, 190, 6, 0},
                              {DeviceRequestRead, HOLD, 196, 4, 0},
                              {DeviceRequestRead, HOLD, 198, 4, 0},  // registers 99 and 100
                              {DeviceRequestRead, HOLD, 202, 2, 0},
                              {DeviceRequestRead, INREG, 0, 2, 0}}));
    EXPECT_HR(S_OK, m_requests[0].hr);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6}), Bytes(0));
    EXPECT_HR(S_OK, m_requests[1].hr);
    EXPECT_EQ((std::vector<uint8_t>{7, 8, 9, 10}), Bytes(1));
    EXPECT_HR(wire::kHrModbusIllegalDataAddress, m_requests[2].hr);
    EXPECT_EQ(0u, m_requests[2].nRead);
    EXPECT_HR(wire::kHrModbusIllegalDataAddress, m_requests[3].hr);
    EXPECT_HR(S_OK, m_requests[4].hr);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x10}), Bytes(4));
    // The merged read, each of its requests alone, then the other table;
    // an exception is a sound reply, so all on one connection.
    const std::vector<Logged> log = m_peer.Log();
    // Pairs of address and count.
    const std::vector<std::pair<int, int>> expected = {{95, 7}, {95, 3}, {98, 2}, {99, 2}, {101, 1}, {0, 1}};
    ASSERT_EQ(expected.size(), log.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(1, log[i].connection) << "#" << i;
        EXPECT_EQ(expected[i].first, log[i].address) << "#" << i;
        EXPECT_EQ(expected[i].second, log[i].count) << "#" << i;
    }
    // A single read's exception is its result, with no second transaction.
    m_peer.ClearLog();
    ASSERT_HR(S_OK, Transfer({{DeviceRequestRead, HOLD, 300, 2, 0}}));
    EXPECT_HR(wire::kHrModbusIllegalDataAddress, m_requests[0].hr);
    EXPECT_EQ(1u, m_peer.Log().size());
}

TEST_F(ModbusBatchTest, AFailedExchangeEndsTheTransferAndNothingIsSentTwice)
{
    // The four requests make three transactions: the two reads merged as number 0, then the writes
    // to registers 5 and 6 as 1 and 2. Closing at 1 therefore leaves two requests answered, and a
    // bad reply at 2 leaves three. The exception at 1 costs only the first write its result, and
    // the second write is still sent.
    const struct {
        Fault fault;
        int after;  // the transaction that fails
        HRESULT hr;
        size_t answered;  // requests answered before it
    } cases[] = {
        {Fault::NoAnswer, 0, wire::kHrTimeout, 0},
        {Fault::Close, 1, wire::kHrConnectionLost, 2},
        {Fault::WrongTransaction, 2, wire::kHrBadReply, 3},
        {Fault::Exception, 1, S_OK, 4},  // not a failure of the exchange
    };
    const std::vector<Req> reqs = {{DeviceRequestRead, HOLD, 0, 2, 0}, {DeviceRequestRead, HOLD, 2, 2, 0},
                                   {DeviceRequestWrite, HOLD, 10, 2, 0x0505}, {DeviceRequestWrite, HOLD, 12, 2, 0x0606}};
    int connection = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.fault));
        m_peer.ClearLog();
        m_peer.Inject(c.fault, 4, c.after);
        EXPECT_HR(c.hr, Transfer(reqs));
        for (size_t i = 0; i < reqs.size(); ++i) {
            // Requests before the failing transaction keep their success; the failing one and
            // those after it all carry the result of the call. With WrongTransaction the peer has
            // carried out the write by then, so a failed result does not prove that the device is
            // unchanged.
            const HRESULT expected = c.fault == Fault::Exception && i == 2 ? wire::kHrModbusDeviceFailure
                                     : i < c.answered                     ? S_OK
                                                                          : c.hr;
            EXPECT_HR(expected, m_requests[i].hr) << i;
            if (FAILED(expected)) {
                EXPECT_EQ(0u, m_requests[i].nRead) << i;
            }
        }
        // Nothing after the failing transaction; the next request on a new connection.
        const size_t sent = c.fault == Fault::Exception ? 3 : static_cast<size_t>(c.after) + 1;
        EXPECT_HR(S_OK, Read(HOLD, 0, 2));
        const std::vector<Logged> log = m_peer.Log();
        ASSERT_EQ(sent + 1, log.size());
        // An exception leaves the connection open, so only the other faults move the next read to
        // a new one.
        if (c.fault != Fault::Exception) ++connection;
        EXPECT_EQ(connection, log.back().connection);
    }
}

TEST_F(ModbusBatchTest, RefusalsAreResultsOfTheirOwnAndBadArgumentsFailTheCall)
{
    uint8_t byte = 1;
    std::vector<Req> reqs = {{DeviceRequestRead, HOLD, 0, 2, 0},          {DeviceRequestWrite, INREG, 0, 2, 1},
                             {DeviceRequestWrite, HOLD, 1, 2, 1},         {DeviceRequestRead, kSampleVarArea, 0, 4, 0},
                             {DeviceRequestReadWrite, HOLD, 0, 0, 0},     {DeviceRequestRead, 0xF005, 77, 4, 0},
                             {DeviceRequestRead, HOLD, 131070, 4, 0},     {DeviceRequestRead, HOLD, 2, 2, 0},
                             {DeviceRequestRead, HOLD, 4, 0, 0}};
    ASSERT_HR(S_OK, Transfer(reqs));
    // One result per request, in order. The read of length 0 at the end succeeds with no bytes and
    // needs no transaction.
    const HRESULT expected[] = {S_OK, wire::kHrReadOnlyTable, wire::kHrOddRegisterWrite, wire::kHrUnknownIndexGroup,
                                wire::kHrNoModbusForm, wire::kHrInvalidHandle, wire::kHrOutOfRange, S_OK, S_OK};
    for (size_t i = 0; i < reqs.size(); ++i) EXPECT_HR(expected[i], m_requests[i].hr) << i;
    EXPECT_EQ(0u, m_requests[8].nRead);
    // The registers are neighbours, but the requests between them, writes among them, keep the two
    // reads apart.
    EXPECT_EQ(2u, m_peer.Log().size());  // the two reads of registers 0 and 1

    // A request of no kind, a length without a buffer: the whole call, nothing sent.
    m_peer.ClearLog();
    std::vector<DeviceRequest> bad(2, DeviceRequest{});
    // A valid request by itself, yet it ends with E_INVALIDARG as well: arguments are checked for
    // the whole batch before anything is sent.
    bad[0] = {DeviceRequestRead, HOLD, 0, 1, &byte, 0, nullptr, 0, E_UNEXPECTED};
    bad[1] = {7, HOLD, 0, 1, &byte, 0, nullptr, 0, E_UNEXPECTED};
    EXPECT_HR(E_INVALIDARG, m_batch->Transfer(2, bad.data()));
    EXPECT_HR(E_INVALIDARG, bad[0].hr);
    // Two bytes to write and a null pointer for them.
    bad[1] = {DeviceRequestWrite, HOLD, 0, 0, nullptr, 2, nullptr, 0, E_UNEXPECTED};
    EXPECT_HR(E_POINTER, m_batch->Transfer(2, bad.data()));
    EXPECT_HR(E_POINTER, m_batch->Transfer(1, nullptr));
    EXPECT_HR(S_OK, m_batch->Transfer(0, nullptr));
    EXPECT_EQ(0u, m_peer.Log().size());
}

// The route with the Modbus suites' tag map: values by handle are merged
// like the registers and bits they stand for.
class ModbusTagBatchTest : public ModbusBatchTest {
protected:
    std::wstring Options() const override
    {
        // The source folder is widened character by character, which is right for a path in plain
        // ASCII.
        return L"&tags=Z:" + std::wstring(DZ_SOURCE_DIR, DZ_SOURCE_DIR + strlen(DZ_SOURCE_DIR)) +
               L"/tests/modbus/tags.json";
    }
    // Writing a name to group 0xF003 returns a four-byte handle, low byte first. The handle then
    // serves as the offset in group 0xF005, which reads the value. A failed lookup is reported,
    // and the zeros in the buffer make the result 0.
    uint32_t Handle(const char* name)
    {
        uint8_t handle[4] = {};
        ULONG n = 0;
        const HRESULT hr = m_port->ReadWrite(0xF003, 0, 4, &n, handle, static_cast<ULONG>(strlen(name)),
                                             reinterpret_cast<const BYTE*>(name));
        EXPECT_HR(S_OK, hr) << name;
        return static_cast<uint32_t>(handle[0] | handle[1] << 8 | handle[2] << 16 | handle[3] << 24);
    }
};

TEST_F(ModbusTagBatchTest, MergesValuesByHandleInTheirWordOrder)
{
    // 56 bytes from offset 200 on, running from 0x31 to 0x68.
    std::vector<uint8_t> registers(56);  // holding registers 100 to 127, all different
    for (size_t i = 0; i < registers.size(); ++i) registers[i] = static_cast<uint8_t>(0x31 + i);
    ASSERT_HR(S_OK, Write(HOLD, 200, registers));
    ASSERT_HR(S_OK, Write(COIL, 50, {1}));
    const struct {
        const char* name;
        uint32_t length;  // what is asked for: the value's size, or less
    } tags[] = {{"Line.counter", 4}, {"Line.total", 4},  {"Line.speed", 8},   {"Line.speedLow", 8},
                {"Tank.level", 2},   {"Line.word", 2},   {"Line.byte", 1},    {"Line.ratio", 4},
                {"Line.flag", 1},    {"Tank.name", 16},  {"Tank.name", 5},    {"Pump.running", 1},
                {"Door.closed", 1},  {"Sensor.pi", 4},   {"Sensor.count", 4}, {"Sensor.label", 8}};
    std::vector<Req> reqs;
    std::vector<std::vector<uint8_t>> alone;
    for (const auto& t : tags) {
        const uint32_t handle = Handle(t.name);
        reqs.push_back({DeviceRequestRead, 0xF005, handle, t.length, 0});
        std::vector<uint8_t> v;
        ASSERT_HR(S_OK, Read(0xF005, handle, t.length, &v)) << t.name;
        alone.push_back(v);
    }
    // Line.counter and Line.total must give different bytes, or the comparison below could not
    // notice a merged reply put together in the wrong word order.
    EXPECT_NE(alone[0], alone[1]);  // low word first and high word first differ
    m_peer.ClearLog();
    ASSERT_HR(S_OK, Transfer(reqs));
    for (size_t i = 0; i < reqs.size(); ++i) {
        EXPECT_HR(S_OK, m_requests[i].hr) << tags[i].name;
        EXPECT_EQ(alone[i], Bytes(i)) << tags[i].name;
    }
    // Holding 100-117 and 120-127, coil 50, discrete input 3, input 602-603 and 610-615.
    const std::vector<Logged> log = m_peer.Log();
    // Function, address and count. Registers 118 and 119 belong to none of the values and are left
    // out, which splits the holding registers into two reads.
    const std::vector<std::tuple<int, int, int>> expected = {{3, 100, 18}, {3, 120, 8}, {4, 602, 2},
                                                             {4, 610, 6},  {1, 50, 1},  {2, 3, 1}};
    ASSERT_EQ(expected.size(), log.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(std::get<0>(expected[i]), log[i].function) << "#" << i;
        EXPECT_EQ(std::get<1>(expected[i]), log[i].address) << "#" << i;
        EXPECT_EQ(std::get<2>(expected[i]), log[i].count) << "#" << i;
    }
}

// The tag map's names are browsed one level at a time, answered by the
// port from the map alone: nothing reaches the device.
TEST_F(ModbusTagBatchTest, BrowsesTheTagMapWithoutTheDevice)
{
    m_peer.ClearLog();
    // Turns a reply into one line of text, each entry as name:type with a + when it has children.
    // A refused call gives "failed" and a reply that cannot be decoded "malformed", so neither can
    // pass for an empty level.
    auto browse = [&](const std::string& name) {
        std::vector<uint8_t> reply(dz::symbol::kBrowsePageLength);
        ULONG n = 0;
        const HRESULT hr = m_port->ReadWrite(dz::symbol::kIndexGroupBrowse, 0, static_cast<ULONG>(reply.size()), &n,
                                             reply.data(), static_cast<ULONG>(name.size()),
                                             reinterpret_cast<const BYTE*>(name.data()));
        std::string rows = hr == S_OK ? "" : "failed";
        dz::symbol::BrowsePage page;
        if (hr == S_OK && !dz::symbol::decode_browse_page(reply.data(), n, &page)) rows = "malformed";
        for (const dz::symbol::BrowseEntry& e : page.entries)
            rows += (rows.empty() ? "" : " ") + e.full_name + ":" + std::to_string(e.data_type) +
                    (e.has_children ? "+" : "");
        return rows;
    };
    // The empty name asks for the top level. Its entries are only groups of names, with type 0 and
    // children.
    EXPECT_EQ(browse(""), "Door:0+ Line:0+ Pump:0+ Sensor:0+ Tank:0+");
    EXPECT_EQ(browse("Line"), "Line.byte:17 Line.counter:3 Line.flag:33 Line.ratio:4 Line.speed:5 "
                              "Line.speedLow:5 Line.total:19 Line.word:18");
    // Upper and lower case do not matter in the question; the reply has the map's own spelling.
    EXPECT_EQ(browse("sensor"), "Sensor.count:3 Sensor.label:30 Sensor.pi:4");
    EXPECT_EQ(browse("Valve"), "failed");

    // Through the batch interface, the same reply.
    ASSERT_HR(S_OK, Transfer({{DeviceRequestReadWrite, dz::symbol::kIndexGroupBrowse, 0, 4096, 0}}));
    // The request carries no name, so it is answered with the same five top-level entries.
    EXPECT_HR(S_OK, m_requests[0].hr);
    dz::symbol::BrowsePage page;
    const std::vector<uint8_t> bytes = Bytes(0);
    ASSERT_TRUE(dz::symbol::decode_browse_page(bytes.data(), bytes.size(), &page));
    EXPECT_EQ(page.entries.size(), 5u);
    EXPECT_TRUE(m_peer.Log().empty());
}

// A malformed route, or a tag map that cannot be read, fails Connect with
// the malformed-route HRESULT before any connection is made.
TEST(ModbusConnect, RefusesAMalformedRouteOrTagMapWithoutConnecting)
{
    ModbusPeer peer;
    ASSERT_NE(0, peer.Port());
    const std::wstring base = L"modbus://127.0.0.1:" + std::to_wstring(peer.Port());
    const std::wstring source(DZ_SOURCE_DIR, DZ_SOURCE_DIR + strlen(DZ_SOURCE_DIR));
    // In order: a unit that does not fit in one byte, an option that does not exist, an empty
    // path, a file that is missing and one that is not a tag map.
    const std::wstring routes[] = {base + L"?unit=256", base + L"?unit=1&colour=red", base + L"?tags=",
                                   base + L"?tags=Z:" + source + L"/tests/modbus/no-such-map.json",
                                   base + L"?tags=Z:" + source + L"/tests/modbus/suite.js"};
    ComPtr<DeviceRouter> router;
    ASSERT_HR(S_OK, CreateRouter(&router));
    for (const std::wstring& value : routes) {
        SCOPED_TRACE(std::string(value.begin(), value.end()));
        // A new id for every route, so no case can be answered from an earlier one.
        const RixNetId id = UniqueNetId();
        ScopedRoute route(HKEY_CURRENT_USER, id, value);
        ComPtr<DevicePort> port;
        EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), router->Connect(&id, kSampleTargetPort, port.Put()));
        EXPECT_EQ(nullptr, port.Get());
    }
    EXPECT_EQ(0, peer.ConnectionsAccepted());
    // Modbus has no greeting: Connect is the TCP connection, nothing is sent.
    const RixNetId id = UniqueNetId();
    // The same address with a readable map connects, which shows that the refusals above came from
    // the options and not from the peer.
    ScopedRoute route(HKEY_CURRENT_USER, id, base + L"?tags=Z:" + source + L"/tests/modbus/tags.json");
    ComPtr<DevicePort> port;
    ASSERT_HR(S_OK, router->Connect(&id, kSampleTargetPort, port.Put()));
    EXPECT_EQ(0u, peer.Log().size());
}

}  // namespace
