// The Modbus codec against two servers this project did not write: the
// libmodbus-based test server and pymodbus's, each started as a child
// process on a free loopback port. Every function of the codec goes out and
// its reply comes back through decode_reply and check_reply.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "router/modbus/modbus_codec.h"

namespace mb = dz::modbus;
using mb::DecodeStatus;
using mb::Function;

namespace {

// The first element of the command must be a path to the executable, because execv does not search
// PATH. The name also becomes part of the test's name.
struct Peer {
    const char* name;
    std::vector<std::string> command;  // the server and its fixed arguments
};

std::vector<Peer> Peers()
{
    // DZ_SOURCE_DIR has to be a string literal, since it is joined to the script's path by literal
    // concatenation.
    return {{"libmodbus", {DZ_MODBUS_SERVER_EXE}},
            {"pymodbus", {"/usr/bin/python3", DZ_SOURCE_DIR "/tests/modbus/pymodbus_server.py"}}};
}

// A server child process, killed at the end of the test.
class ServerProcess {
public:
    ~ServerProcess()
    {
        // The guard matters: m_pid is -1 before a start and after a failed fork, and kill(-1, ...)
        // would signal every process this user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            // Reaps the child so that no zombie remains. It also means the server is gone before
            // its directory is removed.
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    // The port it listens on, or 0 when it did not get ready in 20 s.
    uint16_t Start(const Peer& peer, const std::vector<std::string>& extra)
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/dz-modbus-test-XXXXXX";
        if (!mkdtemp(dir)) return 0;
        m_dir = dir;
        const std::string ready = m_dir + "/ready";
        std::vector<std::string> args = peer.command;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--ready-file", ready});
        // The argument strings are built before the fork. The child gets its own copy of them, and
        // the pointers collected below stay valid until execv replaces the process.
        m_pid = fork();
        if (m_pid == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            std::freopen("/dev/null", "w", stdout);
            execv(argv[0], argv.data());
            // Reached only when execv failed. _exit skips the exit handlers and stdio buffers
            // copied from the test process. The parent is not told and finds out when its wait
            // ends with port 0.
            _exit(127);
        }
        // 400 tries 50 ms apart make up the 20 s. The file is opened anew each time because it may
        // not exist yet.
        for (int i = 0; i < 400; ++i) {
            std::ifstream in(ready);
            std::string text;
            // rfind with position 0 is a prefix test. For "port=1502" the five characters of
            // "port=" are skipped and 1502 is returned.
            if (in >> text && text.rfind("port=", 0) == 0) return static_cast<uint16_t>(std::atoi(text.c_str() + 5));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

private:
    pid_t m_pid = -1;
    std::string m_dir;
};

// A blocking TCP client with one request under way at a time. Ok() must be true before Exchange is
// called.
class Client {
public:
    explicit Client(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(m_fd);
            m_fd = -1;
        }
        // The 2 s limit applies to each recv call. It turns a silent server into a failed Exchange
        // instead of a hang, which AnotherUnitGetsNoReply relies on.
        timeval tv{2, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() { if (m_fd >= 0) close(m_fd); }
    bool Ok() const { return m_fd >= 0; }

    // Sends the request and receives its reply; false on no reply in time.
    bool Exchange(uint8_t unit, const mb::Request& request, mb::Reply* reply, DecodeStatus* status)
    {
        // Each request gets a new number, the first being 0x7FF1, so check_reply can tell a late
        // answer to an earlier request from the one awaited.
        const uint16_t id = ++m_id;
        const std::vector<uint8_t> frame = mb::encode_request(id, unit, request);
        // An empty frame means that the encoder refused the request. A partial send counts as a
        // failure too and is not resumed.
        if (frame.empty() || send(m_fd, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size()))
            return false;
        // The read has two stages: first just the header, then, once its length field is known, up
        // to the end of the frame. Asking for no more than is needed leaves the bytes of a later
        // reply in the socket.
        size_t have = 0, need = mb::kMbapSize;
        bool header = false;
        while (have < need) {
            const ssize_t n = recv(m_fd, m_buffer + have, need - have, 0);
            // 0 is a closed connection and -1 an error or the receive timeout. Both end as "no
            // reply".
            if (n <= 0) return false;
            have += static_cast<size_t>(n);
            if (have == need && !header) {
                mb::Mbap h;
                // The length comes from the peer and m_buffer holds kMaxFrameSize bytes, so the
                // header's status is tested before its length sets how much to read.
                if (mb::decode_mbap(m_buffer, have, h) != DecodeStatus::Ok) return false;
                need = mb::frame_size(h);
                header = true;
            }
        }
        *status = mb::decode_reply(m_buffer, have, *reply);
        // A decoding error is kept and not overwritten by the check. The true returned afterwards
        // only means that a whole frame came, so callers have to look at the status as well.
        if (*status == DecodeStatus::Ok) *status = mb::check_reply(*reply, id, unit, request);
        return true;
    }

private:
    int m_fd = -1;
    uint16_t m_id = 0x7FF0;  // wraps past 0xFFFF during the test
    uint8_t m_buffer[mb::kMaxFrameSize];
};

class ModbusPeers : public ::testing::TestWithParam<Peer> {};

TEST_P(ModbusPeers, EveryFunctionRoundTrips)
{
    // Declared before the client, so it is destroyed after it: the connection closes first and
    // then the server is killed.
    ServerProcess server;
    const uint16_t port = server.Start(GetParam(), {"--unit", "1", "--tables", "3000"});
    ASSERT_NE(0, port) << GetParam().name << " did not get ready";
    Client c(port);
    ASSERT_TRUE(c.Ok());
    mb::Reply r;
    DecodeStatus s;

    // 123 registers are the most one write may carry. The values step by 3 and are all different,
    // so a shifted or swapped register shows.
    std::vector<uint16_t> regs(123);
    for (size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<uint16_t>(0xA000 + 3 * i);
    ASSERT_TRUE(c.Exchange(1, {Function::WriteMultipleRegisters, 100, 123, regs.data()}, &r, &s));
    ASSERT_EQ(DecodeStatus::Ok, s);
    EXPECT_FALSE(r.is_exception());
    const uint16_t one = 0xBEEF;
    ASSERT_TRUE(c.Exchange(1, {Function::WriteSingleRegister, 99, 1, &one}, &r, &s));
    ASSERT_EQ(DecodeStatus::Ok, s);
    // Reads addresses 99 to 223, the most one read may ask for. Entry 0 is the single write,
    // entries 1 to 123 the block from 100, and entry 124 is address 223, which nothing wrote and
    // which must still be 0.
    ASSERT_TRUE(c.Exchange(1, {Function::ReadHoldingRegisters, 99, 125}, &r, &s));
    ASSERT_EQ(DecodeStatus::Ok, s);
    std::vector<uint16_t> back(125);
    mb::read_registers(r, 125, back.data());
    EXPECT_EQ(0xBEEF, back[0]);
    for (size_t i = 0; i < regs.size(); ++i) EXPECT_EQ(regs[i], back[1 + i]) << i;
    EXPECT_EQ(0, back[124]);

    ASSERT_TRUE(c.Exchange(1, {Function::ReadInputRegisters, 2000, 3}, &r, &s));
    ASSERT_EQ(DecodeStatus::Ok, s);
    mb::read_registers(r, 3, back.data());
    // The expected content of an input register is 0x1000 plus its address.
    EXPECT_EQ(0x1000 + 2000, back[0]);
    EXPECT_EQ(0x1000 + 2002, back[2]);

    std::vector<uint8_t> coils(1968);
    // A pattern of period 5 does not line up with the 8 bits of a byte, so wrong bit order or a
    // lost byte cannot go unnoticed.
    for (size_t i = 0; i < coils.size(); ++i) coils[i] = (i % 5 == 1) ? 1 : 0;
    ASSERT_TRUE(c.Exchange(1, {Function::WriteMultipleCoils, 10, 1968, nullptr, coils.data()}, &r, &s));
    ASSERT_EQ(DecodeStatus::Ok, s);
    const uint8_t on = 1;
    ASSERT_TRUE(c.Exchange(1, {Function::WriteSingleCoil, 9, 1, nullptr, &on}, &r, &s));
    ASSERT_EQ(DecodeStatus::Ok, s);
    ASSERT_TRUE(c.Exchange(1, {Function::ReadCoils, 9, 2000}, &r, &s));
    ASSERT_EQ(DecodeStatus::Ok, s);
    std::vector<uint8_t> bits(2000);
    mb::read_bits(r, 2000, bits.data());
    EXPECT_EQ(1, bits[0]);
    // bits[0] is coil 9, so coil 10 + i is found at 1 + i. ASSERT stops at the first difference
    // instead of printing up to 1968 of them.
    for (size_t i = 0; i < coils.size(); ++i) ASSERT_EQ(coils[i], bits[1 + i]) << i;

    ASSERT_TRUE(c.Exchange(1, {Function::ReadDiscreteInputs, 1, 7}, &r, &s));
    ASSERT_EQ(DecodeStatus::Ok, s);
    mb::read_bits(r, 7, bits.data());
    // The read starts at address 1, so the two set entries are addresses 3 and 6.
    const uint8_t inputs[7] = {0, 0, 1, 0, 0, 1, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(inputs[i], bits[i]) << i;
}

TEST_P(ModbusPeers, AddressBeyondTheTableIsAnException)
{
    ServerProcess server;
    const uint16_t port = server.Start(GetParam(), {"--unit", "1", "--tables", "100"});
    ASSERT_NE(0, port);
    Client c(port);
    ASSERT_TRUE(c.Ok());
    mb::Reply r;
    DecodeStatus s;
    // With tables of 100 the last address is 99, so two registers from 99 reach one too far, while
    // two from 98 just fit. The exception still comes back as Ok, because it does answer the
    // request.
    ASSERT_TRUE(c.Exchange(1, {Function::ReadHoldingRegisters, 99, 2}, &r, &s));
    ASSERT_EQ(DecodeStatus::Ok, s);
    ASSERT_TRUE(r.is_exception());
    EXPECT_EQ(static_cast<uint8_t>(mb::Exception::IllegalDataAddress), r.exception);
    // The connection stays usable.
    ASSERT_TRUE(c.Exchange(1, {Function::ReadHoldingRegisters, 98, 2}, &r, &s));
    EXPECT_EQ(DecodeStatus::Ok, s);
    EXPECT_FALSE(r.is_exception());
}

TEST_P(ModbusPeers, AnotherUnitGetsNoReply)
{
    ServerProcess server;
    const uint16_t port = server.Start(GetParam(), {"--unit", "1"});
    ASSERT_NE(0, port);
    Client c(port);
    ASSERT_TRUE(c.Ok());
    mb::Reply r;
    DecodeStatus s;
    // The server was started for unit 1 only. The call waits out the client's receive timeout, and
    // status and reply are not set, so only the return value is looked at.
    EXPECT_FALSE(c.Exchange(7, {Function::ReadHoldingRegisters, 0, 1}, &r, &s));
}

// Test names may hold only letters, digits and underscores and must differ from each other, which
// is a constraint on Peer::name too.
INSTANTIATE_TEST_SUITE_P(Peers, ModbusPeers, ::testing::ValuesIn(Peers()),
                         [](const ::testing::TestParamInfo<Peer>& p) { return std::string(p.param.name); });

}  // namespace
