// DevicePort against the in-test controller: every operation, argument
// checks, controller result codes, time-outs, broken connections, bad
// replies, restarts and concurrent callers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "router/wire_connection.h"
#include "tests/router/router_fixture.h"
#include "tests/router/test_peer.h"
#include "examples/sample_values.h"

namespace dzt {
namespace {

using dz::ComPtr;
using Bytes = std::vector<uint8_t>;

// The write and read test compares this with the target port in each logged request, so it shows
// that the port given to Connect travels in the frames.
constexpr ULONG kTargetPort = kSampleTargetPort;
// Long enough for a close by the peer to reach this end of the connection.
constexpr DWORD kCloseArrivesMs = 50;

// A port connected through a route of its own to a fresh in-test controller.
class PortTest : public testing::Test {
protected:
    // The order matters: the route text needs the port number the peer is listening on, and
    // Connect needs the route. Connect also exchanges a Hello, so a test body starts with one
    // accepted connection and one log entry, and the tests count from there. The router reference
    // is local and released on return, so the tests use the port without holding the router
    // themselves.
    void SetUp() override
    {
        ASSERT_TRUE(m_peer.IsListening());
        m_route = std::make_unique<ScopedRoute>(HKEY_CURRENT_USER, m_id,
                                                L"127.0.0.1:" + std::to_wstring(m_peer.Port()));
        ComPtr<DeviceRouter> router;
        ASSERT_HR(S_OK, CreateRouter(&router));
        ASSERT_HR(S_OK, router->Connect(&m_id, kTargetPort, m_port.Put()));
        ASSERT_NE(m_port.Get(), nullptr);
    }

    // The group comes last so that it can default to the 4 KiB area; the calls on the port itself
    // take it first.
    HRESULT Write(uint32_t offset, const Bytes& data, uint32_t group = kGroupSmall)
    {
        return m_port->Write(group, offset, static_cast<ULONG>(data.size()), data.data());
    }
    // Reads length bytes; *hr receives the result.
    Bytes Read(uint32_t offset, uint32_t length, HRESULT* hr, uint32_t group = kGroupSmall)
    {
        // The 0xCC fill marks bytes that nobody wrote. The buffer is returned on failure too, so a
        // caller can compare it with Bytes(length, 0xCC) to prove that a failed read left it
        // alone.
        Bytes data(length, 0xCC);
        // Starts at a value no caller asks for, so a read that succeeds without setting the count
        // fails the check below.
        ULONG count = 0xFFFF;
        *hr = m_port->Read(group, offset, length, &count, data.data());
        if (SUCCEEDED(*hr)) {
            EXPECT_EQ(count, length);
        }
        return data;
    }
    size_t Count(wire::Command command) const { return m_peer.LogOf(command).size(); }

    // Members are destroyed in reverse order: the port is released first, then the route, and the
    // peer goes last, so the controller is still there while the port shuts down.
    TestPeer m_peer;
    RixNetId m_id = UniqueNetId();
    std::unique_ptr<ScopedRoute> m_route;
    ComPtr<DevicePort> m_port;
};

// ---- the operations ----------------------------------------------------------

TEST_F(PortTest, WritesAndReadsBackTheBytes)
{
    const Bytes data = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF};
    ASSERT_HR(S_OK, Write(100, data));
    EXPECT_EQ(m_peer.Memory(kGroupSmall, 100, 6), data);
    const auto writes = m_peer.LogOf(wire::Command::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].group, kGroupSmall);
    EXPECT_EQ(writes[0].offset, 100u);
    EXPECT_EQ(writes[0].targetPort, kTargetPort);
    EXPECT_EQ(writes[0].data, data);

    // Starts as a failure so that a helper that never stored a result could not pass; tests that
    // expect a failure start from S_OK for the same reason.
    HRESULT hr = E_FAIL;
    EXPECT_EQ(Read(100, 6, &hr), data);
    EXPECT_HR(S_OK, hr);
    const auto reads = m_peer.LogOf(wire::Command::Read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].offset, 100u);
    EXPECT_EQ(reads[0].readLength, 6u);
    EXPECT_EQ(reads[0].targetPort, kTargetPort);
    // Everything went over the connection that Connect opened.
    EXPECT_EQ(m_peer.ConnectionsAccepted(), 1);
}

TEST_F(PortTest, CarriesAMebibyteEachWay)
{
    Bytes data(1u << 20);
    // The low byte of i * 7 repeats every 256 bytes, so alone it would hide a block moved by 256
    // or 2048. Adding i >> 11 shifts the pattern by one every 2048 bytes: byte 0 is 0, byte 2048
    // is 1. The whole pattern repeats only after 512 KiB.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    // The odd offset keeps the transfer off any round boundary. It ends at 12345 + 1048576 =
    // 1060921, inside the 2 MiB area; the small area could not hold it.
    ASSERT_HR(S_OK, Write(12345, data, kGroupLarge));
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(Read(12345, static_cast<uint32_t>(data.size()), &hr, kGroupLarge) == data);
    EXPECT_HR(S_OK, hr);
}

TEST_F(PortTest, WritesOfNoBytesSendNone)
{
    // A null pointer is accepted because the length is 0; the argument table below expects
    // E_POINTER for the same call with length 1.
    EXPECT_HR(S_OK, m_port->Write(kGroupSmall, 8, 0, nullptr));
    EXPECT_HR(S_OK, m_port->WriteControl(2, 0, 0, nullptr));
    const auto log = m_peer.Log();
    ASSERT_EQ(log.size(), 3u);  // Hello, Write, WriteControl
    EXPECT_TRUE(log[1].data.empty());
    EXPECT_TRUE(log[2].data.empty());
}

TEST_F(PortTest, ReadWriteSendsTheBytesAndPlacesTheReplyAtTheStart)
{
    const Bytes sent = {9, 8, 7, 6};
    Bytes buffer(16, 0xCC);
    ULONG count = 0;
    // The read length and its buffer come before the write length and its data: 8 bytes are asked
    // for and 4 are sent.
    ASSERT_HR(S_OK, m_port->ReadWrite(kGroupSmall, 40, 8, &count, buffer.data(), 4, sent.data()));
    // The peer writes, then reads back 8 bytes from the same offset.
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), sent);
    // Bytes 44 to 47 were never written, so they come back as the zeros of the peer's fresh
    // memory.
    EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.begin() + 8), Bytes(4, 0));
    EXPECT_EQ(Bytes(buffer.begin() + 8, buffer.end()), Bytes(8, 0xCC)) << "nothing past the reply";
    const auto logged = m_peer.LogOf(wire::Command::ReadWrite);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].readLength, 8u);
    EXPECT_EQ(logged[0].data, sent);

    // A reply shorter than the read length is reported by its count.
    Bytes tail(8, 0xCC);
    // The read starts at 4093, so only bytes 4093 to 4095 exist: 3 of the 8 asked for. ReadWrite
    // succeeds with the short count, whereas a plain Read across the end is refused with
    // kHrOutOfRange in a later test.
    ASSERT_HR(S_OK, m_port->ReadWrite(kGroupSmall, kSmallSize - 3, 8, &count, tail.data(), 0, nullptr));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Bytes(tail.begin() + 3, tail.end()), Bytes(5, 0xCC));
}

TEST_F(PortTest, WriteControlSetsAndReadStateReportsBothStates)
{
    const Bytes extra = {0xAA, 0xBB};
    ASSERT_HR(S_OK, m_port->WriteControl(6, 0x1234, 2, extra.data()));
    const auto logged = m_peer.LogOf(wire::Command::WriteControl);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].runState, 6u);
    EXPECT_EQ(logged[0].deviceState, 0x1234u);
    EXPECT_EQ(logged[0].data, extra);

    ULONG run = 0, device = 0;
    ASSERT_HR(S_OK, m_port->ReadState(&run, &device));
    EXPECT_EQ(run, 6u);
    EXPECT_EQ(device, 0x1234u);
    // Both values have the top bit set, so a state that passed through a signed or narrower type
    // on its way would show.
    m_peer.SetRunState(0xFFFFFFFFu, 0x80000000u);
    ASSERT_HR(S_OK, m_port->ReadState(&run, &device));
    EXPECT_EQ(run, 0xFFFFFFFFu);
    EXPECT_EQ(device, 0x80000000u);
}

TEST_F(PortTest, KeepsItsOwnTimeOut)
{
    ULONG timeout = 0;
    ASSERT_HR(S_OK, m_port->GetTimeout(&timeout));
    // The default is taken from the port instead of written here, so the test holds whatever the
    // router's setting is, as long as it is not 0.
    const ULONG routerDefault = timeout;
    EXPECT_GT(routerDefault, 0u);
    EXPECT_HR(S_OK, m_port->SetTimeout(250));
    EXPECT_HR(S_OK, m_port->GetTimeout(&timeout));
    EXPECT_EQ(timeout, 250u);
    EXPECT_HR(S_OK, m_port->SetTimeout(0));
    EXPECT_HR(S_OK, m_port->GetTimeout(&timeout));
    EXPECT_EQ(timeout, routerDefault) << "0 goes back to the router's setting";
    EXPECT_HR(E_POINTER, m_port->GetTimeout(nullptr));
}

TEST_F(PortTest, ResetDropsTheConnectionAndTheNextRequestOpensANewOne)
{
    EXPECT_HR(S_OK, m_port->Reset());
    ASSERT_HR(S_OK, Write(0, {1}));
    EXPECT_EQ(m_peer.ConnectionsAccepted(), 2);
    const auto log = m_peer.Log();
    // The entries are the Hello of Connect on connection 1, then a Hello and the write on
    // connection 2. Reset itself adds nothing to the log.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].command, static_cast<uint16_t>(wire::Command::Hello));
    EXPECT_EQ(log[1].connection, 2);
    EXPECT_EQ(log[2].connection, 2);
}

// ---- arguments ---------------------------------------------------------------

struct ArgumentCase {
    const char* what;
    HRESULT expected;
    // A plain function pointer is enough because the lambdas in the table capture nothing; a new
    // case must take what it needs from its two parameters.
    HRESULT (*call)(DevicePort* port, uint8_t* buffer);
};

// Each case breaks one argument and keeps the others valid, so the expected code can only come
// from that argument.
TEST_F(PortTest, RefusesBadArgumentsBeforeSendingAnything)
{
    static const ArgumentCase cases[] = {
        {"Write null data", E_POINTER, [](DevicePort* p, uint8_t*) { return p->Write(kGroupSmall, 0, 1, nullptr); }},
        {"Write too long", E_INVALIDARG,
         [](DevicePort* p, uint8_t* b) { return p->Write(kGroupSmall, 0, wire::kMaxWriteData + 1, b); }},
        {"Read null count", E_POINTER, [](DevicePort* p, uint8_t* b) { return p->Read(kGroupSmall, 0, 1, nullptr, b); }},
        {"Read null buffer", E_POINTER,
         [](DevicePort* p, uint8_t*) { ULONG n; return p->Read(kGroupSmall, 0, 1, &n, nullptr); }},
        {"Read too long", E_INVALIDARG,
         [](DevicePort* p, uint8_t* b) { ULONG n; return p->Read(kGroupSmall, 0, wire::kMaxReplyData + 1, &n, b); }},
        {"ReadWrite null count", E_POINTER,
         [](DevicePort* p, uint8_t* b) { return p->ReadWrite(kGroupSmall, 0, 1, nullptr, b, 1, b); }},
        {"ReadWrite null read buffer", E_POINTER,
         [](DevicePort* p, uint8_t* b) { ULONG n; return p->ReadWrite(kGroupSmall, 0, 1, &n, nullptr, 1, b); }},
        {"ReadWrite null write data", E_POINTER,
         [](DevicePort* p, uint8_t* b) { ULONG n; return p->ReadWrite(kGroupSmall, 0, 1, &n, b, 1, nullptr); }},
        {"ReadWrite read too long", E_INVALIDARG,
         [](DevicePort* p, uint8_t* b) {
             ULONG n;
             return p->ReadWrite(kGroupSmall, 0, wire::kMaxReplyData + 1, &n, b, 1, b);
         }},
        {"ReadWrite write too long", E_INVALIDARG,
         [](DevicePort* p, uint8_t* b) {
             ULONG n;
             return p->ReadWrite(kGroupSmall, 0, 1, &n, b, wire::kMaxReadWriteData + 1, b);
         }},
        {"WriteControl null data", E_POINTER, [](DevicePort* p, uint8_t*) { return p->WriteControl(1, 0, 1, nullptr); }},
        {"WriteControl too long", E_INVALIDARG,
         [](DevicePort* p, uint8_t* b) { return p->WriteControl(1, 0, wire::kMaxWriteData + 1, b); }},
        {"ReadState null run state", E_POINTER,
         [](DevicePort* p, uint8_t*) { ULONG d; return p->ReadState(nullptr, &d); }},
        {"ReadState null device state", E_POINTER,
         [](DevicePort* p, uint8_t*) { ULONG r; return p->ReadState(&r, nullptr); }},
    };
    // The "too long" cases claim far more than these 16 bytes, so the length must be refused
    // before the buffer is touched; otherwise the call would run past its end.
    uint8_t buffer[16] = {};
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_HR(c.expected, c.call(m_port.Get(), buffer));
    }
    EXPECT_EQ(m_peer.Log().size(), 1u) << "only the Hello of Connect reached the controller";
    // The largest lengths that fit are accepted.
    HRESULT hr = E_FAIL;
    Read(0, 16, &hr);
    EXPECT_HR(S_OK, hr);
}

// ---- controller result codes -------------------------------------------------

TEST_F(PortTest, TurnsEveryResultCodeIntoItsHresultAndKeepsTheConnection)
{
    std::vector<uint32_t> codes;
    // Only codes that can appear in a reply are tried, and 0 is left out because it means success
    // and has no failure HRESULT.
    for (const wire::Status& s : wire::kStatusTable)
        if (s.on_wire && s.code != 0) codes.push_back(s.code);
    ASSERT_FALSE(codes.empty());
    codes.push_back(0x42);  // unknown to this version, still in our range
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        m_peer.InjectFault(Fault::Result, code);
        Bytes data(4, 0xCC);
        // A nonzero start shows that a failed read sets the count to 0 and does not merely leave
        // it.
        ULONG count = 77;
        // The result code is added to a fixed base: 0x42 becomes 0x80040842. The fault lasts for
        // one request, so it is injected again for each code.
        EXPECT_HR(static_cast<HRESULT>(0x80040800u + code), m_port->Read(kGroupSmall, 0, 4, &count, data.data()));
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(data, Bytes(4, 0xCC)) << "a failed read leaves the buffer alone";
    }
    // A result code beyond our range cannot be told apart: a bad reply.
    m_peer.InjectFault(Fault::Result, 0x1234);
    EXPECT_HR(wire::kHrBadReply, Write(0, {1}));

    HRESULT hr = E_FAIL;
    Read(0, 4, &hr);
    EXPECT_HR(S_OK, hr);
    // This includes the 0x1234 reply: it gives kHrBadReply but was framed correctly, so the
    // connection stays. The malformed replies tested further down give the same HRESULT and do
    // cost the connection.
    EXPECT_EQ(m_peer.ConnectionsAccepted(), 1) << "a result code leaves the stream in step";
}

TEST_F(PortTest, ReportsTheControllersOwnRefusals)
{
    HRESULT hr = S_OK;
    // The peer has no memory under this group, so the refusal comes from the controller's answer
    // and not from the argument checks.
    Read(0, 4, &hr, 0x9999);
    EXPECT_HR(wire::kHrUnknownIndexGroup, hr);
    // Bytes 4094 to 4097 are asked for, but the area ends at 4095. The write below starts at 4096,
    // the first offset past the end, so even one byte is refused.
    Read(kSmallSize - 2, 4, &hr);
    EXPECT_HR(wire::kHrOutOfRange, hr);
    EXPECT_HR(wire::kHrOutOfRange, Write(kSmallSize, {1}));
}

// ---- time-outs, broken connections, bad replies --------------------------------

TEST_F(PortTest, TimesOutAgainstAControllerThatDoesNotAnswer)
{
    ASSERT_HR(S_OK, m_port->SetTimeout(300));
    m_peer.InjectFault(Fault::NoAnswer);
    const ULONGLONG start = GetTickCount64();
    HRESULT hr = S_OK;
    const Bytes data = Read(0, 4, &hr);
    EXPECT_HR(wire::kHrTimeout, hr);
    // The bound is far above the 300 ms time-out so that a slow machine does not fail the test; it
    // only catches a request that hangs.
    EXPECT_LT(GetTickCount64() - start, 5000u) << "the request came back within its bound";
    EXPECT_EQ(data, Bytes(4, 0xCC));

    // The next request opens a new connection and gets its own answer.
    ASSERT_HR(S_OK, Write(0, {5, 6, 7, 8}));
    EXPECT_EQ(Read(0, 4, &hr), (Bytes{5, 6, 7, 8}));
    EXPECT_HR(S_OK, hr);
    // The abandoned connection is not used again: an answer arriving late on it could otherwise be
    // read as the reply to the next request.
    EXPECT_EQ(m_peer.ConnectionsAccepted(), 2);
}

TEST_F(PortTest, TimesOutAWriteThatTheControllerDoesNotTake)
{
    ASSERT_HR(S_OK, m_port->SetTimeout(300));
    m_peer.PauseReading(true);
    // The data must be too large for the socket buffers, or the send would finish and only the
    // wait for a reply would time out. It must also stay within kMaxWriteData, or the call would
    // end with E_INVALIDARG.
    const Bytes data(8u << 20, 0x5A);
    const ULONGLONG start = GetTickCount64();
    EXPECT_HR(wire::kHrTimeout, m_port->Write(kGroupLarge, 0, static_cast<ULONG>(data.size()), data.data()));
    EXPECT_LT(GetTickCount64() - start, 5000u) << "the request came back within its bound";
    // Reading must resume before the next write, because a paused peer would not read the Hello of
    // the new connection either.
    m_peer.PauseReading(false);
    // The part that did go out was never followed by the rest: the
    // connection is gone and the next request uses a new one.
    ASSERT_HR(S_OK, Write(0, {1}));
    EXPECT_EQ(m_peer.ConnectionsAccepted(), 2);
}

TEST_F(PortTest, AWriteWhoseConnectionBreaksFailsAndIsNotSentAgain)
{
    m_peer.InjectFault(Fault::Close);
    EXPECT_HR(wire::kHrConnectionLost, Write(16, {1, 2}));
    // The peer had logged the write before it closed, and from this end that looks the same as a
    // write that was lost. Sending it again could carry it out twice, so the caller gets the
    // failure and decides.
    EXPECT_EQ(Count(wire::Command::Write), 1u);

    HRESULT hr = E_FAIL;
    Read(16, 2, &hr);
    EXPECT_HR(S_OK, hr);
    EXPECT_EQ(Count(wire::Command::Write), 1u) << "the failed write was not repeated";
    EXPECT_EQ(m_peer.ConnectionsAccepted(), 2);
}

TEST_F(PortTest, FailsABadReplyAndNeverTakesItForALaterAnswer)
{
    const Fault faults[] = {Fault::WrongId, Fault::WrongCommand, Fault::NoReplyFlag, Fault::ShortPayload,
                            Fault::LongPayload};
    // Known nonzero bytes let the good read after each fault be told apart from fresh memory and
    // from the 0xCC fill.
    ASSERT_HR(S_OK, Write(0, {1, 2, 3, 4}));
    // Each fault costs one connection. The count is raised before it is compared, so the five
    // rounds expect 2, 3, 4, 5 and 6.
    int connections = 1;
    for (Fault fault : faults) {
        SCOPED_TRACE(static_cast<int>(fault));
        m_peer.InjectFault(fault);
        HRESULT hr = S_OK;
        const Bytes data = Read(0, 4, &hr);
        EXPECT_HR(wire::kHrBadReply, hr);
        EXPECT_EQ(data, Bytes(4, 0xCC));
        // The connection was closed: the next request runs on a new one.
        EXPECT_EQ(Read(0, 4, &hr), (Bytes{1, 2, 3, 4}));
        EXPECT_HR(S_OK, hr);
        EXPECT_EQ(m_peer.ConnectionsAccepted(), ++connections);
    }
}

TEST_F(PortTest, DropsAConnectionOnWhichBytesArriveThatNobodyAskedFor)
{
    ASSERT_HR(S_OK, Write(0, {1, 2, 3, 4}));
    m_peer.InjectFault(Fault::TrailingBytes);
    HRESULT hr = E_FAIL;
    // The reply itself is complete and correct, so this read succeeds; the extra bytes count
    // against the connection, not against the request they followed.
    EXPECT_EQ(Read(0, 4, &hr), (Bytes{1, 2, 3, 4}));
    EXPECT_HR(S_OK, hr);
    // The stray bytes came with the reply: the next request finds them
    // before it sends and goes to a new connection.
    EXPECT_EQ(Read(0, 4, &hr), (Bytes{1, 2, 3, 4}));
    EXPECT_HR(S_OK, hr);
    EXPECT_EQ(m_peer.ConnectionsAccepted(), 2);
}

TEST_F(PortTest, GoesOnAfterTheControllerWasRestartedBetweenTwoRequests)
{
    ASSERT_HR(S_OK, Write(0, {1, 2, 3, 4}));
    ASSERT_TRUE(m_peer.Restart());
    // Idle for a moment, so that the close reaches this end, as it has
    // when a restart or an idle time-out closed a connection.
    Sleep(kCloseArrivesMs);

    // The old connection is gone before anything of this write was sent, so
    // the write goes out once, on a new connection.
    ASSERT_HR(S_OK, Write(8, {9, 9}));
    // The peer's log and its connection numbers carry on across Restart, while its memory does
    // not. So the first write is still listed and the new connection is number 2.
    const auto writes = m_peer.LogOf(wire::Command::Write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].connection, 2);
    EXPECT_EQ(writes[1].data, (Bytes{9, 9}));
    HRESULT hr = E_FAIL;
    EXPECT_EQ(Read(0, 4, &hr), Bytes(4, 0)) << "the restarted controller has fresh memory";
    EXPECT_HR(S_OK, hr);
    EXPECT_EQ(m_peer.ConnectionsAccepted(), 2);
}

TEST_F(PortTest, FailsWhileTheControllerIsGoneAndRecoversWhenItIsBack)
{
    m_peer.StopListening();
    // Once the close has reached this end, the closed connection is found
    // before anything is sent, and no new one can be made.
    Sleep(kCloseArrivesMs);
    EXPECT_HR(wire::kHrUnreachable, Write(0, {1}));
    ULONG run = 0, device = 0;
    EXPECT_HR(wire::kHrUnreachable, m_port->ReadState(&run, &device));
    // An unreachable controller means that nothing was sent, unlike kHrConnectionLost, where the
    // controller may have seen the request.
    EXPECT_EQ(Count(wire::Command::Write), 0u);

    // The peer comes back on the same port, so the route written in SetUp still leads to it and
    // the same DevicePort recovers without a new Connect.
    ASSERT_TRUE(m_peer.Restart());
    EXPECT_HR(S_OK, Write(0, {1}));
    EXPECT_EQ(Count(wire::Command::Write), 1u);
}

// ---- several requests in one exchange --------------------------------------------

DeviceRequest BatchRequest(ULONG kind, ULONG readLength, BYTE* readData, ULONG writeLength, const BYTE* writeData)
{
    return MakeRequest(kind, kGroupSmall, 0, readLength, readData, writeLength, writeData);
}

TEST_F(PortTest, ABatchIsCheckedWholeBeforeAnythingIsSent)
{
    ComPtr<DevicePortBatch> batch;
    // The batch interface is asked of the connected port itself, so no second Connect is needed.
    ASSERT_HR(S_OK, m_port->QueryInterface(IID_DevicePortBatch, batch.PutVoid()));
    BYTE buffer[8] = {};
    const BYTE data[4] = {1, 2, 3, 4};
    // A valid request to put around each bad one; alone it would have no reason to be refused.
    const DeviceRequest sound = BatchRequest(DeviceRequestRead, 4, buffer, 0, nullptr);
    struct Row {
        const char* what;
        DeviceRequest bad;
        HRESULT hr;
    };
    // The last two rows use the limits themselves, where the single-call table goes one past them.
    // A batch shares one frame, so the length is judged with what its neighbours need: the two
    // sound reads already add 8 bytes to the large read.
    const Row rows[] = {
        {"an unknown kind", BatchRequest(0, 4, buffer, 0, nullptr), E_INVALIDARG},
        {"a kind past the last", BatchRequest(DeviceRequestReadWrite + 1, 4, buffer, 0, nullptr), E_INVALIDARG},
        {"a read with write bytes", BatchRequest(DeviceRequestRead, 4, buffer, 4, data), E_INVALIDARG},
        {"a write that asks for bytes", BatchRequest(DeviceRequestWrite, 4, buffer, 4, data), E_INVALIDARG},
        {"a read without a buffer", BatchRequest(DeviceRequestRead, 4, nullptr, 0, nullptr), E_POINTER},
        {"a write without data", BatchRequest(DeviceRequestWrite, 0, nullptr, 4, nullptr), E_POINTER},
        {"a ReadWrite without data", BatchRequest(DeviceRequestReadWrite, 4, buffer, 4, nullptr), E_POINTER},
        {"a read larger than a reply", BatchRequest(DeviceRequestRead, wire::kMaxReplyData, buffer, 0, nullptr), E_INVALIDARG},
        {"a write larger than a frame", BatchRequest(DeviceRequestWrite, 0, nullptr, wire::kMaxWriteData, data), E_INVALIDARG},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The bad request sits in the middle, so stopping at the first sound one, or marking only
        // the bad one, would fail the checks below.
        DeviceRequest requests[3] = {sound, r.bad, sound};
        EXPECT_HR(r.hr, batch->Transfer(3, requests));
        for (const DeviceRequest& q : requests) {
            EXPECT_HR(r.hr, q.hr);
            EXPECT_EQ(q.nRead, 0u);
        }
    }
    // A null array is an error only when the count says there are requests in it; an empty batch
    // succeeds and sends nothing.
    EXPECT_HR(E_POINTER, batch->Transfer(1, nullptr));
    EXPECT_HR(S_OK, batch->Transfer(0, nullptr));
    EXPECT_EQ(Count(wire::Command::Batch), 0u) << "nothing was sent";
}

TEST_F(PortTest, ABatchToAControllerThatDoesNotKnowItFailsEveryRequestAndKeepsTheConnection)
{
    // This in-test controller answers Batch with result 5, as a controller
    // of an older protocol answers any command it does not know.
    ComPtr<DevicePortBatch> batch;
    ASSERT_HR(S_OK, m_port->QueryInterface(IID_DevicePortBatch, batch.PutVoid()));
    BYTE buffer[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    const BYTE data[4] = {1, 2, 3, 4};
    DeviceRequest requests[2] = {BatchRequest(DeviceRequestWrite, 0, nullptr, 4, data),
                                 BatchRequest(DeviceRequestRead, 4, buffer, 0, nullptr)};
    EXPECT_HR(wire::kHrUnsupported, batch->Transfer(2, requests));
    for (const DeviceRequest& q : requests) {
        EXPECT_HR(wire::kHrUnsupported, q.hr);
        EXPECT_EQ(q.nRead, 0u);
    }
    EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 0xCC));
    // Both requests travelled in one Batch frame, and after the refusal the port did not fall back
    // to sending them one by one, which would leave a Write in the log.
    EXPECT_EQ(Count(wire::Command::Batch), 1u);
    HRESULT hr = E_FAIL;
    Read(0, 4, &hr);
    EXPECT_HR(S_OK, hr);
    EXPECT_EQ(m_peer.ConnectionsAccepted(), 1) << "a result code leaves the connection open";
}

// ---- threads -----------------------------------------------------------------

TEST_F(PortTest, ServesSeveralThreadsOnOnePort)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    // The workers only count failures; the check runs on the test's own thread once all have been
    // joined. The counter is atomic because several workers may raise it at once.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    DevicePort* port = m_port.Get();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([port, t, &failures] {
            for (int i = 0; i < kRounds; ++i) {
                // Each thread has its own 32 bytes, at offsets 0, 64, 128 and 192, so no thread
                // overwrites what another is about to read back.
                const uint32_t offset = static_cast<uint32_t>(t * 64);
                // The fill value changes every round: thread 1 writes 16, then 17. Reading back
                // the bytes of an earlier round therefore counts as a failure.
                const Bytes data(32, static_cast<uint8_t>(t * 16 + i));
                if (FAILED(port->Write(kGroupSmall, offset, 32, data.data()))) ++failures;
                Bytes back(32);
                ULONG count = 0;
                if (FAILED(port->Read(kGroupSmall, offset, 32, &count, back.data())) || back != data) ++failures;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 threads with 25 rounds give 100 writes: none was lost and none was sent twice.
    EXPECT_EQ(Count(wire::Command::Write), static_cast<size_t>(kThreads * kRounds));
    // The threads share the one connection, so their requests and replies must not mix on it; a
    // mismatched reply would have forced a new connection.
    EXPECT_EQ(m_peer.ConnectionsAccepted(), 1);
}

}  // namespace
}  // namespace dzt
