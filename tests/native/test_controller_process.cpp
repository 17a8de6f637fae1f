// The soft controller as a child process on loopback: it picks a free port
// and says so, serves many clients at once without mixing their data,
// releases a connection's handles with it, closes connections that send
// broken frames, refuses a bad configuration, stops cleanly on SIGTERM, and
// traces the requests it answers when asked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <memory>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/trace.h"
#include "common/wire_codec.h"
#include "examples/sample_values.h"

namespace wire = dz::wire;
using Bytes = std::vector<uint8_t>;

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A controller child process in a private temporary folder.
class ControllerProcess {
public:
    ControllerProcess()
    {
        char dir[] = "/tmp/dz-controller-test-XXXXXX";
        if (mkdtemp(dir))
            m_dir = dir;
    }
    ~ControllerProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_dir.empty())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    const std::string& dir() const { return m_dir; }

    // Starts the controller with this configuration; returns the port from
    // its ready file, or 0 when it did not become ready within 10 s.
    uint16_t start(const std::string& config, const std::vector<std::string>& more = {})
    {
        std::ofstream(m_dir + "/config.json") << config;
        const std::string ready = m_dir + "/ready";
        std::vector<std::string> args = {"--config", m_dir + "/config.json", "--port", "0", "--ready-file", ready};
        args.insert(args.end(), more.begin(), more.end());
        m_pid = spawn(args);
        for (int i = 0; i < 500; ++i) {
            const std::string text = read_file(ready);
            if (!text.empty())
                return static_cast<uint16_t>(std::atoi(text.c_str()));
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    // Runs the controller with these arguments; its exit code, or -1 when it
    // did not end within 10 s.
    int run(const std::vector<std::string>& args)
    {
        m_pid = spawn(args);
        return wait_exit();
    }

    // Sends SIGTERM and returns the exit code (-1: did not end in 10 s).
    int stop()
    {
        kill(m_pid, SIGTERM);
        return wait_exit();
    }

    std::string out() const { return read_file(m_dir + "/stdout"); }
    std::string err() const { return read_file(m_dir + "/stderr"); }

private:
    pid_t spawn(const std::vector<std::string>& args)
    {
        const std::string out = m_dir + "/stdout", err = m_dir + "/stderr";
        const pid_t pid = fork();
        if (pid == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(DZ_CONTROLLER_EXE));
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(DZ_CONTROLLER_EXE, argv.data());
            _exit(127);
        }
        return pid;
    }

    int wait_exit()
    {
        for (int i = 0; i < 1000; ++i) {
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    std::string m_dir;
    pid_t m_pid = -1;
};

struct Answer {
    bool ok = false;  // a reply arrived and decoded
    uint32_t result = 0;
    Bytes payload;
};

// A blocking client with a 5-second receive time-out, so that no test hangs.
class Client {
public:
    explicit Client(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval t{5, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        const int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(m_fd); }

    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }

    bool send_bytes(const Bytes& b)
    {
        return ::send(m_fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }

    // True when the peer has closed the connection (read gives end of file).
    bool closed_by_peer()
    {
        uint8_t b;
        return recv(m_fd, &b, 1, 0) == 0;
    }

    // True when the peer closes the connection within `ms` (replies that
    // arrive meanwhile are read and dropped).
    bool closes_within(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now()).count();
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            uint8_t b[256];
            const ssize_t got = recv(m_fd, b, sizeof b, 0);
            if (got <= 0)
                return true;
        }
    }

    // Sends the bytes one at a time, `gap_ms` apart, until all are sent or
    // the peer closes the connection; true when it closed.
    bool trickle(const Bytes& b, int gap_ms)
    {
        for (uint8_t byte : b) {
            if (!send_bytes(Bytes{byte}) || closes_within(gap_ms))
                return true;
        }
        return false;
    }

    Answer call(const Bytes& frame)
    {
        if (!send_bytes(frame))
            return Answer{};
        return answer_to(frame);
    }

    // Receives the reply to a frame sent before.
    Answer answer_to(const Bytes& frame)
    {
        Answer a;
        const uint32_t id = wire::get_u32(frame.data() + 4);
        Bytes reply(wire::kHeaderSize);
        wire::Header h;
        if (!recv_all(reply.data(), reply.size()) ||
            wire::decode_header(reply.data(), reply.size(), h) != wire::DecodeStatus::Ok)
            return a;
        reply.resize(h.length);
        if (!recv_all(reply.data() + wire::kHeaderSize, h.length - wire::kHeaderSize))
            return a;
        wire::Reply rep;
        if (wire::decode_reply(reply.data(), reply.size(), rep) != wire::DecodeStatus::Ok ||
            rep.header.request_id != id || rep.header.command != wire::get_u16(frame.data() + 8))
            return a;
        a.ok = true;
        a.result = rep.header.result;
        a.payload.assign(rep.payload, rep.payload + rep.payload_length);
        return a;
    }

    uint32_t next_id() { return ++m_id; }
    bool hello() { return call(wire::encode_hello_request(next_id(), kSampleTargetPort)).result == 0; }
    Answer read(uint32_t g, uint32_t o, uint32_t n)
    {
        return call(wire::encode_read_request(next_id(), kSampleTargetPort, g, o, n));
    }
    Answer write(uint32_t g, uint32_t o, const Bytes& d)
    {
        return call(wire::encode_write_request(next_id(), kSampleTargetPort, g, o, d.data(),
                                               static_cast<uint32_t>(d.size())));
    }
    Answer open(const std::string& name)
    {
        return call(wire::encode_read_write_request(next_id(), kSampleTargetPort, 0xF003, 0, 4,
                                                    reinterpret_cast<const uint8_t*>(name.data()),
                                                    static_cast<uint32_t>(name.size())));
    }

private:
    bool recv_all(uint8_t* p, size_t n)
    {
        while (n > 0) {
            const ssize_t got = recv(m_fd, p, n, 0);
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    uint32_t m_id = 0;
};

constexpr int kThreads = 8;
constexpr uint32_t kBlock = 64;

std::string config(const std::string& more = "", int max_connections = 16)
{
    std::string vars;
    for (int t = 0; t < kThreads; ++t)
        vars += std::string(t ? "," : "") + R"({ "name": "T)" + std::to_string(t) +
                R"(.counter", "type": "INT32", "group": "0x2000", "offset": )" +
                std::to_string(4 * t) + " }";
    return R"({ "max_handles": 16, "max_connections": )" + std::to_string(max_connections) +
           R"(,
  "areas": [ { "group": "0x2000", "size": 64 }, { "group": "0x2040", "size": 512 } ],
  "variables": [ )" + vars + " ]" + more + " }";
}

}  // namespace

TEST(ControllerProcess, SaysWhenReadyAndStopsCleanly)
{
    ControllerProcess p;
    const uint16_t port = p.start(config());
    ASSERT_NE(port, 0) << p.err();
    {
        Client c(port);
        ASSERT_TRUE(c.connected());
        EXPECT_TRUE(c.hello());
    }
    EXPECT_EQ(p.stop(), 0);
    EXPECT_NE(p.out().find("ready port=" + std::to_string(port) + "\n"), std::string::npos)
        << p.out();
}

// The lines of a trace file, each without its "\r\n"; a last line without
// one is marked.
std::vector<std::string> trace_lines(const std::string& path)
{
    const std::string text = read_file(path);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start) + " (no line end)");
    return lines;
}

// The value of "key=value" in a trace line, or "(none)".
std::string trace_field(const std::string& line, const std::string& key)
{
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "(none)";
    const size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

std::string local_address(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

TEST(ControllerProcess, TracesEachRequestItAnswersInWholeLines)
{
    ControllerProcess p;
    const std::string trace = p.dir() + "/trace.log";
    const uint16_t port = p.start(config(), {"--trace", trace});
    ASSERT_NE(port, 0) << p.err();
    std::string client;
    {
        Client c(port);
        ASSERT_TRUE(c.connected());
        client = local_address(c.fd());
        ASSERT_TRUE(c.hello());
        EXPECT_EQ(c.write(0x2000, 4, {1, 2, 3}).result, 0u);
        EXPECT_EQ(c.read(0x2000, 8, 4).result, 0u);
        EXPECT_NE(c.read(0x9999, 0x10, 4).result, 0u);
        const uint8_t two[2] = {5, 6};
        wire::BatchItem items[2];
        items[0].command = wire::Command::Write;
        items[0].index_group = 0x2040;
        items[0].index_offset = 0x20;
        items[0].data = two;
        items[0].data_length = 2;
        items[1].command = wire::Command::Read;
        items[1].index_group = 0x9999;
        items[1].read_length = 8;
        EXPECT_EQ(c.call(wire::encode_batch_request(c.next_id(), kSampleTargetPort, items, 2)).result, 0u);
        EXPECT_EQ(c.call(wire::encode_read_state_request(c.next_id(), kSampleTargetPort)).result, 0u);
    }
    // Many connections at once, each request a line of its own.
    constexpr int kRequests = 100;
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            Client c(port);
            if (!c.hello())
                return;
            for (int i = 0; i < kRequests; ++i)
                answered += c.read(0x2040, static_cast<uint32_t>(i), static_cast<uint32_t>(i % 40)).ok;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(answered.load(), kThreads * kRequests);
    EXPECT_EQ(p.stop(), 0);

    struct Row {
        const char* op;
        const char* group;
        const char* offset;
        const char* write;
        const char* read;
        const char* result;
    };
    const Row rows[] = {
        {"Hello", "-", "-", "0", "0", "0x00000000"},
        {"Write", "0x2000", "0x4", "3", "0", "0x00000000"},
        {"Read", "0x2000", "0x8", "0", "4", "0x00000000"},
        {"Read", "0x9999", "0x10", "0", "4", "0x80040801"},
        {"Batch:Write", "0x2040", "0x20", "2", "0", "0x00000000"},
        {"Batch:Read", "0x9999", "0x0", "0", "8", "0x80040801"},
        {"ReadState", "-", "-", "0", "8", "0x00000000"},
    };
    const std::vector<std::string> lines = trace_lines(trace);
    const std::regex shape(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z client=127\.0\.0\.1:\d+ port=\d+ route=- op=\S+ )"
        R"(group=\S+ offset=\S+ write=\d+ read=\d+ result=0x[0-9A-F]{8} \S+ us=\d+)");
    const size_t n = sizeof rows / sizeof rows[0];
    ASSERT_EQ(lines.size(), n + kThreads * (1 + kRequests));
    for (size_t i = 0; i < n; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(trace_field(lines[i], "client"), client);
        EXPECT_EQ(trace_field(lines[i], "port"), std::to_string(kSampleTargetPort));
        EXPECT_EQ(trace_field(lines[i], "op"), r.op);
        EXPECT_EQ(trace_field(lines[i], "group"), r.group);
        EXPECT_EQ(trace_field(lines[i], "offset"), r.offset);
        EXPECT_EQ(trace_field(lines[i], "write"), r.write);
        EXPECT_EQ(trace_field(lines[i], "read"), r.read);
        EXPECT_EQ(trace_field(lines[i], "result"), r.result);
    }
    EXPECT_NE(lines[3].find(" DZ_E_UNKNOWN_INDEX_GROUP "), std::string::npos) << lines[3];
    std::map<std::string, int> per_client;
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        ++per_client[trace_field(line, "client")];
    }
    EXPECT_EQ(per_client.size(), 1u + kThreads);
    for (const auto& [who, count] : per_client)
        EXPECT_EQ(count, who == client ? static_cast<int>(n) : 1 + kRequests) << who;
}

// A variable by name is followed through its requests: the handle request
// names it and says the handle it got, the information request names it,
// the value request and the release say the handle; a name that is not
// printable ASCII shows its other bytes as \xNN.
TEST(ControllerProcess, TracesTheVariableOfEachSymbolRequest)
{
    ControllerProcess p;
    const std::string trace = p.dir() + "/trace.log";
    const uint16_t port = p.start(config(), {"--trace", trace});
    ASSERT_NE(port, 0) << p.err();
    uint32_t handle = 0;
    {
        Client c(port);
        ASSERT_TRUE(c.hello());
        const Answer h = c.open("T1.counter");
        ASSERT_EQ(h.result, 0u);
        ASSERT_EQ(h.payload.size(), 4u);
        handle = wire::get_u32(h.payload.data());
        const std::string name = "T1.counter";
        EXPECT_EQ(c.call(wire::encode_read_write_request(c.next_id(), kSampleTargetPort, 0xF009, 0, 512,
                                                         reinterpret_cast<const uint8_t*>(name.data()),
                                                         static_cast<uint32_t>(name.size())))
                      .result,
                  0u);
        EXPECT_EQ(c.read(0xF005, handle, 4).result, 0u);
        Bytes bytes(4);
        wire::put_u32(bytes.data(), handle);
        EXPECT_EQ(c.write(0xF006, 0, bytes).result, 0u);
        EXPECT_NE(c.open("No such\\one").result, 0u);
    }
    EXPECT_EQ(p.stop(), 0);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", handle);
    struct Row {
        const char* op;
        const char* group;
        const char* name;
        std::string handle;
    };
    const Row rows[] = {
        {"Hello", "-", "(none)", "(none)"},
        {"ReadWrite", "0xF003", "T1.counter", hex},
        {"ReadWrite", "0xF009", "T1.counter", "(none)"},
        {"Read", "0xF005", "(none)", hex},
        {"Write", "0xF006", "(none)", hex},
        {"ReadWrite", "0xF003", "No\\x20such\\x5Cone", "(none)"},
    };
    const std::vector<std::string> lines = trace_lines(trace);
    ASSERT_EQ(lines.size(), sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(trace_field(lines[i], "op"), rows[i].op);
        EXPECT_EQ(trace_field(lines[i], "group"), rows[i].group);
        EXPECT_EQ(trace_field(lines[i], "name"), rows[i].name);
        EXPECT_EQ(trace_field(lines[i], "handle"), rows[i].handle);
    }
}

TEST(ControllerProcess, ATraceFileThatCannotBeOpenedIsReportedAndRequestsAreServed)
{
    ControllerProcess p;
    const std::string trace = p.dir() + "/no-such-folder/trace.log";
    const uint16_t port = p.start(config(), {"--trace", trace});
    ASSERT_NE(port, 0) << p.err();
    {
        Client c(port);
        ASSERT_TRUE(c.hello());
        EXPECT_EQ(c.read(0x2000, 0, 4).result, 0u);
    }
    EXPECT_EQ(p.stop(), 0);
    EXPECT_NE(p.err().find("the trace file " + trace + " cannot be opened"), std::string::npos) << p.err();
}

// A FIFO that nobody reads does not hold the controller's start-up: it is
// refused as a trace that cannot be opened, and requests are served.
TEST(ControllerProcess, ATraceFifoWithoutAReaderIsRefusedAtOnce)
{
    ControllerProcess p;
    const std::string fifo = p.dir() + "/trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const uint16_t port = p.start(config(), {"--trace", fifo});
    ASSERT_NE(port, 0) << "the controller did not start: " << p.err();
    {
        Client c(port);
        ASSERT_TRUE(c.hello());
        EXPECT_EQ(c.read(0x2000, 0, 4).result, 0u);
    }
    EXPECT_EQ(p.stop(), 0);
    EXPECT_NE(p.err().find("the trace file " + fifo + " cannot be opened (a FIFO that nobody reads)"),
              std::string::npos)
        << p.err();
}

// Every line is appended under the lock of the trace file's byte at 2^62,
// the lock that the router takes (under Wine the same Unix lock): while
// another writer holds it, the controller's line waits, whole.
TEST(ControllerProcess, ATraceLineWaitsForTheLockOtherWritersHold)
{
    ControllerProcess p;
    const std::string trace = p.dir() + "/trace.log";
    const uint16_t port = p.start(config(), {"--trace", trace});
    ASSERT_NE(port, 0) << p.err();
    Client c(port);
    ASSERT_TRUE(c.hello());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t before = read_file(trace).size();
    const int fd = ::open(trace.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    struct flock at{};
    at.l_type = F_WRLCK;
    at.l_whence = SEEK_SET;
    at.l_start = static_cast<off_t>(wire::kTraceLockOffset);
    at.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_SETLK, &at), 0);
    EXPECT_EQ(c.read(0x2000, 0, 4).result, 0u);  // answered; its line waits
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_file(trace).size(), before) << "a line was written while another writer held the lock";
    at.l_type = F_UNLCK;
    ASSERT_EQ(fcntl(fd, F_SETLK, &at), 0);
    close(fd);
    std::string text = read_file(trace);
    for (int i = 0; i < 100 && text.size() == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = read_file(trace);
    }
    EXPECT_NE(text.find("op=Read group=0x2000", before), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(p.stop(), 0);
}

TEST(ControllerProcess, ConcurrentClientsKeepTheirOwnData)
{
    ControllerProcess p;
    const uint16_t port = p.start(config());
    ASSERT_NE(port, 0) << p.err();
    constexpr int kRounds = 200;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Client c(port);
            if (!c.connected() || !c.hello()) {
                ++faults;
                return;
            }
            const Answer h = c.open("t" + std::to_string(t) + ".COUNTER");
            if (h.result != 0 || h.payload.size() != 4) {
                ++faults;
                return;
            }
            const uint32_t handle = wire::get_u32(h.payload.data());
            for (int i = 0; i < kRounds; ++i) {
                Bytes block(kBlock);
                for (uint32_t k = 0; k < kBlock; ++k)
                    block[k] = static_cast<uint8_t>(t * 31 + i + k);
                Bytes counter(4);
                wire::put_u32(counter.data(), static_cast<uint32_t>(t << 16 | i));
                if (c.write(kSampleFreeArea, t * kBlock, block).result != 0 ||
                    c.write(0xF005, handle, counter).result != 0)
                    ++faults;
                const Answer back = c.read(kSampleFreeArea, t * kBlock, kBlock);
                const Answer by_address = c.read(kSampleVarArea, 4 * t, 4);
                if (!back.ok || back.payload != block || !by_address.ok ||
                    by_address.payload != counter)
                    ++faults;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(faults.load(), 0);

    // Each block and counter holds its own thread's last round.
    Client c(port);
    ASSERT_TRUE(c.hello());
    const Answer all = c.read(kSampleFreeArea, 0, kThreads * kBlock);
    const Answer counters = c.read(kSampleVarArea, 0, 4 * kThreads);
    ASSERT_TRUE(all.ok && counters.ok);
    for (int t = 0; t < kThreads; ++t) {
        for (uint32_t k = 0; k < kBlock; ++k)
            ASSERT_EQ(all.payload[t * kBlock + k], static_cast<uint8_t>(t * 31 + kRounds - 1 + k))
                << t << " " << k;
        EXPECT_EQ(wire::get_u32(&counters.payload[4 * t]),
                  static_cast<uint32_t>(t << 16 | (kRounds - 1)));
    }
    EXPECT_EQ(p.stop(), 0);
}

TEST(ControllerProcess, HandlesGoWithTheirConnection)
{
    ControllerProcess p;
    const uint16_t port = p.start(config());
    ASSERT_NE(port, 0) << p.err();
    for (int round = 0; round < 3; ++round) {
        Client c(port);
        ASSERT_TRUE(c.hello());
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(c.open("T0.counter").result, 0u) << round << " " << i;
        EXPECT_EQ(c.open("T0.counter").result, 6u);
    }
    EXPECT_EQ(p.stop(), 0);
}

TEST(ControllerProcess, BrokenFramesCloseOnlyTheirConnection)
{
    ControllerProcess p;
    const uint16_t port = p.start(config());
    ASSERT_NE(port, 0) << p.err();
    Client bystander(port);
    ASSERT_TRUE(bystander.hello());
    struct Row {
        const char* what;
        uint32_t length;
    } rows[] = {{"length below the header", 10},
                {"length above the maximum", wire::kMaxFrameSize + 1}};
    for (const Row& r : rows) {
        Client c(port);
        ASSERT_TRUE(c.hello());
        Bytes head = wire::encode_read_state_request(c.next_id(), kSampleTargetPort);
        wire::put_u32(head.data(), r.length);
        ASSERT_TRUE(c.send_bytes(head));
        EXPECT_TRUE(c.closed_by_peer()) << r.what;
    }
    {
        // A payload that does not fit its command: result 7, then closed.
        Client c(port);
        ASSERT_TRUE(c.hello());
        Bytes f = wire::encode_read_request(c.next_id(), kSampleTargetPort, kSampleVarArea, 0, 4);
        f.push_back(0);
        wire::put_u32(f.data(), static_cast<uint32_t>(f.size()));
        const Answer a = c.call(f);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.result, 7u);
        EXPECT_TRUE(c.closed_by_peer());
    }
    EXPECT_TRUE(bystander.read(kSampleVarArea, 0, 4).ok);
    EXPECT_EQ(p.stop(), 0);
}

// When every place is taken, a newcomer that says Hello takes the place
// of the connection that has moved no byte for longest; one that is being
// answered keeps its place, and when all are, the newcomer is refused.
TEST(ControllerProcess, ANewcomerTakesThePlaceOfTheConnectionIdleLongest)
{
    ControllerProcess p;
    const uint16_t port = p.start(config(R"(, "faults": [ { "action": "delay", "command": "Read", "group": "0x2000", "ms": 1500 } ])", 2));
    ASSERT_NE(port, 0) << p.err();
    Client a(port), b(port);
    ASSERT_TRUE(a.hello());
    ASSERT_TRUE(b.hello());
    ASSERT_TRUE(a.read(kSampleFreeArea, 0, 4).ok);  // b is now the idle one
    Client c(port);
    ASSERT_TRUE(c.hello());
    EXPECT_TRUE(b.closes_within(2000)) << "the connection idle longest gave up its place";
    EXPECT_TRUE(a.read(kSampleFreeArea, 0, 4).ok);
    EXPECT_TRUE(c.read(kSampleFreeArea, 0, 4).ok);
    // Both places being answered (a read delayed by the fault plan): a
    // newcomer is refused, and both are answered.
    const Bytes slow_a = wire::encode_read_request(a.next_id(), kSampleTargetPort, kSampleVarArea, 0, 4);
    const Bytes slow_c = wire::encode_read_request(c.next_id(), kSampleTargetPort, kSampleVarArea, 0, 4);
    ASSERT_TRUE(a.send_bytes(slow_a));
    ASSERT_TRUE(c.send_bytes(slow_c));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Client d(port);
    ASSERT_TRUE(d.send_bytes(wire::encode_hello_request(d.next_id(), kSampleTargetPort)));
    EXPECT_TRUE(d.closes_within(1000)) << "a newcomer took the place of a connection being answered";
    EXPECT_TRUE(a.answer_to(slow_a).ok);
    EXPECT_TRUE(c.answer_to(slow_c).ok);
    EXPECT_EQ(p.stop(), 0);
}

// Each time-out closes the connection when its time is up, however the peer
// spends it: saying nothing, or sending a byte now and then. The controller
// starts each clock at a moment this side cannot see (the connection
// accepted, the Hello's reply sent, a frame's first byte read): "not before
// its time" is measured from before the connection was made, which lies
// before any of them, and "not long after" from the last step of the row,
// which lies after them.
TEST(ControllerProcess, TimeOutsCloseSilentSlowAndIdleConnections)
{
    const int kHelloMs = 400, kFrameMs = 600, kIdleMs = 800;
    ControllerProcess p;
    const uint16_t port = p.start(config(", \"hello_timeout_ms\": " + std::to_string(kHelloMs) +
                                         ", \"frame_timeout_ms\": " + std::to_string(kFrameMs) +
                                         ", \"idle_timeout_ms\": " + std::to_string(kIdleMs)));
    ASSERT_NE(port, 0) << p.err();
    const Bytes hello = wire::encode_hello_request(1, kSampleTargetPort);
    const Bytes write = wire::encode_write_request(2, kSampleTargetPort, kSampleFreeArea, 0,
                                                   Bytes(64, 7).data(), 64);
    struct Row {
        const char* what;
        std::function<bool(Client&)> before;  // the clock starts after it
        Bytes first;    // then sent at once (a frame's first bytes), or
        Bytes trickle;  // sent a byte every 100 ms
        int expected_ms;
    };
    const Row rows[] = {
        {"says nothing", [](Client&) { return true; }, {}, {}, kHelloMs},
        {"sends its Hello a byte at a time", [](Client&) { return true; }, {}, hello, kHelloMs},
        {"sends half a Hello", [](Client&) { return true; }, Bytes(hello.begin(), hello.begin() + 10), {}, kHelloMs},
        {"says Hello, then nothing", [](Client& c) { return c.hello(); }, {}, {}, kIdleMs},
        {"says Hello, then half a frame", [](Client& c) { return c.hello(); },
         Bytes(write.begin(), write.begin() + 30), {}, kFrameMs},
        {"says Hello, then a frame a byte at a time", [](Client& c) { return c.hello(); }, {}, write, kFrameMs},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto earliest = std::chrono::steady_clock::now();
        Client c(port);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(r.before(c));
        const auto start = std::chrono::steady_clock::now();
        bool closed;
        if (!r.trickle.empty()) {
            closed = c.trickle(r.trickle, 100) || c.closes_within(3000);
        } else {
            ASSERT_TRUE(r.first.empty() || c.send_bytes(r.first));
            closed = c.closes_within(r.expected_ms + 3000);
        }
        const auto end = std::chrono::steady_clock::now();
        const auto since = [end](std::chrono::steady_clock::time_point t) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(end - t).count();
        };
        EXPECT_TRUE(closed);
        // The controller gives up once less than a millisecond is left.
        EXPECT_GE(since(earliest), r.expected_ms - 1) << "closed before its time";
        EXPECT_LE(since(start), r.expected_ms + 1000) << "closed long after its time";
    }
    EXPECT_EQ(p.stop(), 0);
}

// A reply that the peer does not take within the frame time-out is given
// up, and the connection closed: a client that asks for 16 MiB and never
// reads cannot hold the reply and its thread for ever.
TEST(ControllerProcess, AReplyThePeerDoesNotTakeIsGivenUp)
{
    ControllerProcess p;
    const uint16_t port = p.start(R"({ "frame_timeout_ms": 500, "areas": [ { "group": "0x2040", "size": 16777216 } ] })");
    ASSERT_NE(port, 0) << p.err();
    Client c(port);
    ASSERT_TRUE(c.hello());
    // More than the sockets' buffers on both sides hold.
    const Bytes read = wire::encode_read_request(c.next_id(), kSampleTargetPort, kSampleFreeArea, 0, wire::kMaxReplyData);
    ASSERT_TRUE(c.send_bytes(read));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    // Now take what came: less than the reply, then the end.
    size_t got = 0;
    uint8_t buffer[65536];
    ssize_t n;
    while ((n = recv(c.fd(), buffer, sizeof buffer, 0)) > 0)
        got += static_cast<size_t>(n);
    EXPECT_EQ(n, 0) << "the connection was not closed";
    EXPECT_LT(got, wire::kMaxFrameSize) << "the whole reply waited for the peer";
    EXPECT_EQ(p.stop(), 0);
}

// The idle time-out counts from the last frame: a client that asks now and
// then, each time within it, is served for much longer than it.
TEST(ControllerProcess, TheIdleTimeOutRestartsWithEveryFrame)
{
    ControllerProcess p;
    const uint16_t port = p.start(config(R"(, "idle_timeout_ms": 500)"));
    ASSERT_NE(port, 0) << p.err();
    Client c(port);
    ASSERT_TRUE(c.hello());
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(c.closes_within(300)) << "request " << i;
        EXPECT_TRUE(c.read(kSampleFreeArea, 0, 4).ok) << "request " << i;
    }
    EXPECT_TRUE(c.closes_within(2000));
    EXPECT_EQ(p.stop(), 0);
}

// Connections wait for their Hello without a place, at most
// max_before_hello of them, the oldest making room for a newcomer: however
// many silent or slow connections come, a client that says Hello is served
// at once, and those that said Hello fill every place.
TEST(ControllerProcess, ConnectionsWithoutAHelloCannotKeepOthersOut)
{
    const int kMax = 8, kBeforeHello = 3, kSilent = 20;
    ControllerProcess p;
    const uint16_t port = p.start(config(", \"max_before_hello\": " + std::to_string(kBeforeHello) +
                                         R"(, "hello_timeout_ms": 60000)", kMax));
    ASSERT_NE(port, 0) << p.err();
    const Bytes hello = wire::encode_hello_request(1, kSampleTargetPort);
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(silent.back()->connected());
        // Every other one has sent part of a Hello.
        if (i % 2) {
            ASSERT_TRUE(silent.back()->send_bytes(Bytes(hello.begin(), hello.begin() + 11)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < kSilent - kBeforeHello; ++i)
        EXPECT_TRUE(silent[i]->closes_within(2000)) << "silent connection " << i;
    EXPECT_FALSE(silent[kSilent - 1]->closes_within(100)) << "the newest silent connection";
    // Clients that say Hello are served at once and fill every place.
    std::vector<std::unique_ptr<Client>> served;
    while (static_cast<int>(served.size()) < kMax) {
        served.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(served.back()->hello()) << "client " << served.size();
        ASSERT_TRUE(served.back()->read(kSampleFreeArea, 0, 4).ok);
    }
    for (auto& c : served)
        EXPECT_TRUE(c->read(kSampleFreeArea, 0, 4).ok);
    EXPECT_EQ(p.stop(), 0);
}

// The frame memory is charged as a frame's bytes arrive: headers that
// announce large frames, and then send nothing, hold next to none of it,
// and keep no request out.
TEST(ControllerProcess, AFrameHeaderAloneHoldsNoFrameMemory)
{
    ControllerProcess p;
    const uint16_t port = p.start(R"({ "areas": [ { "group": "0x2040", "size": 16777216 } ] })");
    ASSERT_NE(port, 0) << p.err();
    std::vector<std::unique_ptr<Client>> holders;
    // Three of 16 MiB and one of 8 MiB: 56 MiB announced, what large
    // requests may hold of the default 64 MiB.
    for (const uint32_t length : {wire::kMaxWriteData, wire::kMaxWriteData, wire::kMaxWriteData, wire::kMaxWriteData / 2}) {
        holders.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(holders.back()->hello());
        const Bytes frame_start = wire::encode_write_request(holders.back()->next_id(), kSampleTargetPort,
                                                             kSampleFreeArea, 0, Bytes(64).data(), 64);
        Bytes head(frame_start.begin(), frame_start.begin() + wire::kHeaderSize + 12);
        wire::put_u32(head.data(), length + wire::kHeaderSize + 12);  // the announced length
        wire::put_u32(head.data() + wire::kHeaderSize + 8, length);
        ASSERT_TRUE(holders.back()->send_bytes(head));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Client c(port);
    ASSERT_TRUE(c.hello());
    for (const uint32_t n : {64u * 1024, 1024u * 1024, 8u * 1024 * 1024}) {
        const Answer a = c.read(kSampleFreeArea, 0, n);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.result, 0u) << "a read of " << n << " bytes";
    }
    EXPECT_EQ(p.stop(), 0);
}

// The memory of frames and replies has a budget; a request that does not fit
// is answered with a device error and its connection stays in step. Large
// requests leave the last eighth of the budget to small ones.
TEST(ControllerProcess, RequestsBeyondTheFrameMemoryAreRefusedAndTheConnectionGoesOn)
{
    const uint32_t kBudget = 1u << 20;  // large requests may use 896 KiB of it
    ControllerProcess p;
    const uint16_t port = p.start(R"({ "frame_memory": )" + std::to_string(kBudget) +
                                  R"(, "areas": [ { "group": "0x2040", "size": 1048576 } ] })");
    ASSERT_NE(port, 0) << p.err();
    Client holder(port);
    ASSERT_TRUE(holder.hello());
    Client c(port);
    ASSERT_TRUE(c.hello());
    auto ramp = [](size_t n) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>(i * 7 + 3);
        return b;
    };
    const Bytes data = ramp(400 * 1024);
    ASSERT_EQ(c.write(kSampleFreeArea, 0, data).result, 0u);
    const Bytes held_frame = wire::encode_write_request(holder.next_id(), kSampleTargetPort, kSampleFreeArea,
                                                        0, ramp(800 * 1024).data(), 800 * 1024);
    struct Row {
        const char* what;
        bool holding;  // while `holder` has sent most of an 800 KiB frame
        std::function<Answer(Client&)> request;
        uint32_t result;
    };
    const Row rows[] = {
        {"a write larger than large requests may hold", false,
         [&](Client& k) { return k.write(kSampleFreeArea, 0, ramp(900 * 1024)); }, 9},
        {"a read whose reply does not fit", false, [](Client& k) { return k.read(kSampleFreeArea, 0, 600 * 1024); }, 9},
        {"a read whose reply fits", false, [](Client& k) { return k.read(kSampleFreeArea, 0, 400 * 1024); }, 0},
        {"a Batch whose reply does not fit", false,
         [](Client& k) {
             const wire::BatchItem items[] = {{wire::Command::Read, kSampleFreeArea, 0, 250 * 1024, nullptr, 0},
                                              {wire::Command::Read, kSampleFreeArea, 0, 250 * 1024, nullptr, 0}};
             return k.call(wire::encode_batch_request(k.next_id(), kSampleTargetPort, items, 2));
         },
         9},
        // As much as one read may have: a batch costs what its reply would
        // as one read.
        {"a Batch whose reply is as large as a read that fits", false,
         [](Client& k) {
             const wire::BatchItem items[] = {{wire::Command::Read, kSampleFreeArea, 0, 200 * 1024, nullptr, 0},
                                              {wire::Command::Read, kSampleFreeArea, 0, 200 * 1024, nullptr, 0}};
             Answer a = k.call(wire::encode_batch_request(k.next_id(), kSampleTargetPort, items, 2));
             wire::BatchResult results[2];
             if (a.ok && a.result == 0) {
                 // The second item's bytes, for the comparison below.
                 EXPECT_EQ(wire::decode_batch_reply(a.payload.data(), static_cast<uint32_t>(a.payload.size()), items,
                                                    2, results),
                           wire::DecodeStatus::Ok);
                 a.payload.assign(results[1].data, results[1].data + results[1].length);
             }
             return a;
         },
         0},
        {"a large write while another frame is held", true,
         [&](Client& k) { return k.write(kSampleFreeArea, 0, ramp(200 * 1024)); }, 9},
        {"a small read while another frame is held", true, [](Client& k) { return k.read(kSampleFreeArea, 0, 64); }, 0},
        {"a small write while another frame is held", true,
         [&](Client& k) { return k.write(kSampleFreeArea, 0, Bytes(data.begin(), data.begin() + 1000)); }, 0},
    };
    bool holding = false;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.holding && !holding) {
            // A request's memory goes back once its reply is sent, a moment
            // after the client has it: one more round trip makes sure.
            ASSERT_TRUE(c.read(kSampleFreeArea, 0, 4).ok);
            ASSERT_TRUE(holder.send_bytes(Bytes(held_frame.begin(), held_frame.end() - 1)));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            holding = true;
        }
        const Answer a = r.request(c);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.result, r.result);
        if (r.result == 0 && !a.payload.empty()) {
            EXPECT_TRUE(std::equal(a.payload.begin(), a.payload.end(), data.begin()));
        }
    }
    // The held frame, once whole, is served; then the budget is free again.
    ASSERT_TRUE(holder.send_bytes(Bytes(held_frame.end() - 1, held_frame.end())));
    const Answer done = holder.answer_to(held_frame);
    ASSERT_TRUE(done.ok);
    EXPECT_EQ(done.result, 0u);
    ASSERT_TRUE(holder.read(kSampleFreeArea, 0, 4).ok);
    EXPECT_EQ(c.write(kSampleFreeArea, 0, ramp(200 * 1024)).result, 0u);
    EXPECT_EQ(p.stop(), 0);
}

// At the default frame memory, a Batch whose replies add up to nearly a
// whole frame is served on an idle controller, as its reads one by one are.
TEST(ControllerProcess, ABatchThatItsReadsOneByOneFitIsServed)
{
    ControllerProcess p;
    const uint16_t port = p.start(R"({ "areas": [ { "group": "0x2040", "size": 16777216 } ] })");
    ASSERT_NE(port, 0) << p.err();
    Client c(port);
    ASSERT_TRUE(c.hello());
    const uint32_t kItem = 1u << 20;
    std::vector<wire::BatchItem> items;
    while (wire::batch_reply_size(items.data(), items.size()) + kItem + wire::kBatchResultFixed <=
           wire::kMaxReplyData - 1024 * 1024)
        items.push_back({wire::Command::Read, kSampleFreeArea, static_cast<uint32_t>(items.size()) * kItem, kItem,
                         nullptr, 0});
    ASSERT_GE(items.size(), 14u);  // about 14-15 MiB of replies
    for (const wire::BatchItem& item : items)
        ASSERT_EQ(c.read(item.index_group, item.index_offset, item.read_length).result, 0u);
    const Answer a = c.call(wire::encode_batch_request(c.next_id(), kSampleTargetPort, items.data(), items.size()));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.result, 0u);
    ASSERT_GE(a.payload.size(), 12u);
    EXPECT_EQ(wire::get_u32(a.payload.data() + 4), 0u) << "the first item's result";
    EXPECT_EQ(p.stop(), 0);
}

TEST(ControllerProcess, StopsWhileAConnectionIsFrozen)
{
    ControllerProcess p;
    const uint16_t port =
        p.start(config(R"(, "faults": [ { "action": "freeze", "command": "ReadState" } ])"));
    ASSERT_NE(port, 0) << p.err();
    Client c(port);
    ASSERT_TRUE(c.hello());
    ASSERT_TRUE(c.send_bytes(wire::encode_read_state_request(c.next_id(), kSampleTargetPort)));
    EXPECT_EQ(p.stop(), 0);
    EXPECT_TRUE(c.closed_by_peer());
}

TEST(ControllerProcess, RefusesABadConfigurationWithItsLine)
{
    struct Row {
        const char* text;
        const char* message;
    } rows[] = {
        {"{\n  \"areas\": [\n    { \"group\": 1 \"size\": 4 }\n  ]\n}\n", "config.json: line 3, column "},
        {R"({ "areas": [], "variables": [ { "name": "Line.z", "type": "INT32", "group": 1, "offset": 0 } ] })",
         "variable \"Line.z\": no area is declared at index group 0x1"},
    };
    for (const Row& r : rows) {
        ControllerProcess p;
        std::ofstream(p.dir() + "/config.json") << r.text;
        EXPECT_EQ(p.run({"--config", p.dir() + "/config.json", "--port", "0"}), 2);
        EXPECT_NE(p.err().find(r.message), std::string::npos) << p.err();
        EXPECT_EQ(p.out().find("ready"), std::string::npos);
    }
}
