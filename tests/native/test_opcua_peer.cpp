// The OPC UA client core against a server this project did not write:
// node-opcua's (tests/opcua/server.js), started as a child process on a free
// loopback port. Connects, reads and writes each type, meets the server's
// refusals, browses with continuation points, resolves a browse path,
// registers nodes, moves messages larger than one chunk both ways, renews
// its channel's token, gets a new session after the server closed it, and
// is refused by a server that takes no anonymous sessions.
//
// With DZ_OPCUA_RECORD set to a folder, each connection's received bytes
// are written to a file of their own there: the raw material of the OPC UA
// fuzzers' seeds (tests/fuzz/opcua_seeds.py).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "router/opcua/opcua_client.h"
#include "router/opcua/opcua_status.h"

using namespace dz::opcua;
using namespace std::chrono_literals;

namespace {

// The folder is fixed at compile time. Both node_modules, which the child finds through NODE_PATH,
// and the pki folder handed to the server lie beneath it.
const std::string kPeerDir = DZ_OPCUA_PEER_DIR;

// node-opcua's server as a child process; closing its standard input or
// SIGKILL ends it.
class PeerServer {
public:
    // Stop resets what it has closed, so a test that stopped its server itself can still let the
    // destructor run.
    ~PeerServer() { Stop(); }

    // Forks the server with its standard input and output on pipes, then reads its output until it
    // names its address. On true, url, ns and port are filled. False means that a pipe could not
    // be made, the output ended early or 60 s went by; the child's process and input pipe are then
    // left to Stop.
    bool Start(const std::vector<std::string>& options)
    {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return false;
        std::vector<std::string> args = {"/usr/bin/node", DZ_SOURCE_DIR "/tests/opcua/server.js", "--pki",
                                         kPeerDir + "/pki"};
        args.insert(args.end(), options.begin(), options.end());
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            dup2(in[0], 0);
            // The child must drop the parent's ends. Holding in[1] itself, it would keep its own
            // standard input open and never see the end of input when the parent closes its end.
            close(out[0]);
            close(in[1]);
            setenv("NODE_PATH", (kPeerDir + "/node_modules").c_str(), 1);
            // execv wants a null-terminated array of mutable pointers. They point into args, which
            // lives until the new program replaces this one.
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit, unlike exit, runs none of the exit handlers
            // copied from the test process and does not flush its buffered output a second time.
            _exit(127);
        }
        // The parent's copy of the write end has to go as well, or a child that died early would
        // never show as end of output and the loop below would last its full 60 s.
        close(out[1]);
        close(in[0]);
        // Kept open as long as the server is to run, since the end of its input ends it.
        m_stdin = in[1];
        // Wait up to 60 s for the line that says where it listens.
        std::string text;
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out[0], POLLIN, 0};
            // Slices of 200 ms bring the loop back to its deadline check even when the server
            // prints nothing.
            if (poll(&p, 1, 200) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            // A pipe may deliver the line in pieces or after other output, so the text is gathered
            // and searched afresh after each read.
            text.append(buffer, static_cast<size_t>(n));
            const size_t at = text.find("LISTENING ");
            // The newline is required too, so that a half-arrived line is not parsed with its port
            // or namespace cut short. If the marker is missing, eol is npos as well.
            const size_t eol = at == std::string::npos ? at : text.find('\n', at);
            if (eol != std::string::npos) {
                // Ten is the length of the marker with its space. A line "LISTENING U:5000 ns=2"
                // gives url "U:5000", ns 2 and port 5000, the port being what follows the url's
                // last colon.
                const std::string line = text.substr(at + 10, eol - at - 10);
                const size_t space = line.find(' ');
                url = line.substr(0, space);
                ns = static_cast<uint16_t>(std::atoi(line.c_str() + line.find("ns=") + 3));
                port = static_cast<uint16_t>(std::atoi(url.c_str() + url.rfind(':') + 1));
                // The read end stays open after the line was found: with it closed, anything the
                // server printed later would meet a broken pipe.
                m_stdout = out[0];
                return true;
            }
        }
        close(out[0]);
        return false;
    }

    // Stops and resumes the process: a server that stops answering.
    void Pause() { kill(m_pid, SIGSTOP); }
    void Resume() { kill(m_pid, SIGCONT); }

    // May be called more than once: the pid and both descriptors go back to -1, so a second call
    // neither signals a process number since reused nor closes someone else's descriptor.
    void Stop()
    {
        if (m_pid > 0) {
            // SIGKILL also ends a process that SIGSTOP has paused. The wait then reaps it, so on
            // return the process is gone and the kernel has closed its sockets.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_stdin >= 0) close(m_stdin);
        if (m_stdout >= 0) close(m_stdout);
        m_stdin = m_stdout = -1;
    }

    // These three are set by Start when the listening line has been parsed; until then the url is
    // empty and the port 0.
    std::string url;
    uint16_t ns = 0;
    uint16_t port = 0;

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
};

// A loopback TCP stream with poll() bounding each step.
class SocketStream final : public Stream {
public:
    // Connects at once. A failure throws nothing but leaves m_fd at -1, which ok() reports.
    explicit SocketStream(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        // Without this, Nagle's algorithm may hold back a small segment until earlier data is
        // acknowledged, which slows short requests.
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (const char* dir = std::getenv("DZ_OPCUA_RECORD")) {
            // The counter is shared by the whole process and moves only after a successful
            // connect, so files are numbered from 1 in the order of connections made. If the file
            // cannot be opened, m_record stays null and nothing is recorded.
            static int s_connections = 0;
            const std::string path = std::string(dir) + "/connection-" + std::to_string(++s_connections);
            m_record = std::fopen(path.c_str(), "wb");
        }
    }
    ~SocketStream() override
    {
        if (m_fd >= 0) close(m_fd);
        if (m_record) std::fclose(m_record);
    }
    bool ok() const { return m_fd >= 0; }
    size_t sent = 0;  // bytes, all told
    // Counts calls of send_all, not of send(): a buffer the kernel takes in three parts is still
    // one. The test of large messages relies on this.
    size_t sends = 0;

    // The deadline covers the whole buffer, however many pieces it goes out in. After Timeout or
    // Closed a part may already be on its way; sent tells how much.
    Io send_all(const uint8_t* data, size_t size, TimePoint deadline) override
    {
        ++sends;
        while (size > 0) {
            if (!Wait(POLLOUT, deadline)) return Io::Timeout;
            // A write to a connection the peer has dropped would otherwise raise SIGPIPE and end
            // the test process. With the flag send returns -1, which becomes Closed.
            const ssize_t n = send(m_fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return Io::Closed;
            data += n;
            size -= static_cast<size_t>(n);
            sent += static_cast<size_t>(n);
        }
        return Io::Ok;
    }
    // Hands over whatever has arrived, up to capacity, so a caller that needs a whole message must
    // call again. received is set only with Ok. A recv of 0, the peer's orderly close, counts as
    // Closed just as an error does.
    Io receive_some(uint8_t* buffer, size_t capacity, TimePoint deadline, size_t& received) override
    {
        if (!Wait(POLLIN, deadline)) return Io::Timeout;
        const ssize_t n = recv(m_fd, buffer, capacity, 0);
        if (n <= 0) return Io::Closed;
        received = static_cast<size_t>(n);
        if (m_record) std::fwrite(buffer, 1, received, m_record);
        return Io::Ok;
    }

private:
    // Returns false once the deadline has passed, and also if poll itself fails. The remainder is
    // cut to whole milliseconds, so 0.9 ms left is already a time-out. A hang-up or socket error
    // makes poll return above zero, so it is the following send or recv that reports Closed.
    bool Wait(short events, TimePoint deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{m_fd, events, 0};
        return poll(&p, 1, static_cast<int>(left)) > 0;
    }
    int m_fd = -1;
    FILE* m_record = nullptr;
};

// The deadline is fixed at the moment of the call, so it has to be made anew for each request and
// not kept for several.
TimePoint In(std::chrono::milliseconds ms) { return Clock::now() + ms; }

// Only the address is set; the rest stays at its defaults, so a test changes just the option it is
// about.
ClientOptions Options(const PeerServer& server)
{
    ClientOptions o;
    o.endpoint_url = server.url;
    return o;
}

// One connected client: its stream, policy, identity and connection.
struct Connected {
    // The client is built from the other three members, so it must stay declared last: members are
    // constructed in order of declaration and destroyed in reverse. The TCP connection is made
    // here, the OPC UA handshake only in Connect.
    explicit Connected(const PeerServer& server, ClientOptions options)
        : stream(server.port), client(stream, std::move(options), none, anonymous)
    {
    }
    Status Connect() { return client.connect(In(10s)); }
    SocketStream stream;
    SecurityPolicyNone none;
    AnonymousIdentity anonymous;
    Client client;
};

// One server serves the whole suite, while each test gets a connection and session of its own.
// What a test writes stays on the server for the tests after it, so a value that others read has
// to be put back.
class OpcUaPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        struct stat st;
        ASSERT_EQ(stat((kPeerDir + "/node_modules/node-opcua").c_str(), &st), 0)
            << "node-opcua is not installed in " << kPeerDir << ": scripts/test installs it (dz_opcua_peer)";
        s_server = new PeerServer;
        ASSERT_TRUE(s_server->Start({"--max-nodes", "400"})) << "node-opcua's server did not start";
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        // s_server is still null if the check for node-opcua ended SetUpTestSuite early; the next
        // line would dereference it.
        ASSERT_NE(s_server, nullptr);
        c = std::make_unique<Connected>(*s_server, Options(*s_server));
        ASSERT_TRUE(c->stream.ok());
        const Status s = c->Connect();
        ASSERT_TRUE(s.good()) << status_name(s.code);
    }
    void TearDown() override
    {
        // c is null when SetUp stopped before making the connection.
        if (c) c->client.close(In(2s));
    }
    // Uses the namespace index the server printed at its start, so no test fixes that number
    // itself.
    NodeId Node(const std::string& id) const { return NodeId::Str(s_server->ns, id); }

    // Only the status of the Read as a whole is checked here. A refusal of the node itself comes
    // back in the DataValue's status, for the caller to look at.
    DataValue ReadOne(const std::string& id)
    {
        std::vector<DataValue> out;
        const Status s = c->client.read({ReadValueId{Node(id)}}, out, In(5s));
        EXPECT_TRUE(s.good()) << id << ": " << status_name(s.code);
        return out.empty() ? DataValue() : out[0];
    }
    // Returns the node's own result, so a test can expect a refusal, while a failure of the whole
    // Write is recorded here. An empty result list yields an error code, so it cannot pass for
    // Good.
    uint32_t WriteOne(const std::string& id, const Variant& v)
    {
        WriteValue w;
        w.node = Node(id);
        w.value.has_value = true;
        w.value.value = v;
        std::vector<uint32_t> results;
        const Status s = c->client.write({w}, results, In(5s));
        EXPECT_TRUE(s.good()) << id << ": " << status_name(s.code);
        return results.empty() ? status::BadUnexpectedError : results[0];
    }

    // Owned by the suite: deleted in TearDownTestSuite, after the last test has closed its
    // connection.
    static PeerServer* s_server;
    std::unique_ptr<Connected> c;
};
PeerServer* OpcUaPeer::s_server = nullptr;

// Gives the bit pattern, so values are compared exactly, with no tolerance and with 0.0 distinct
// from -0.0. For example 12.5 is 0x4029000000000000.
uint64_t Bits(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}
// The 32-bit pattern fills the low half and the upper half is zero: 1.5f gives 0x3FC00000. Widened
// to double first, the same number would give 0x3FF8000000000000, so the overload matters.
uint64_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Values are held as the 64 bits a Variant's element carries. Signed ones are sign-extended: the
// Int16 -1234 is 0xFFFFFFFFFFFFFB2E, not 0xFB2E.
struct TypeCase {
    const char* name;
    BuiltinType type;
    uint64_t initial;  // as the server script sets it
    uint64_t written;
};

// The integers are written at an end of their range, where a wrong width or sign would show. The
// smallest Int32 is spelled as a subtraction because 2147483648 does not fit an int.
const TypeCase kTypes[] = {
    {"Boolean", BuiltinType::Boolean, 1, 0},
    {"SByte", BuiltinType::SByte, static_cast<uint64_t>(-12), static_cast<uint64_t>(-128)},
    {"Byte", BuiltinType::Byte, 200, 255},
    {"Int16", BuiltinType::Int16, static_cast<uint64_t>(-1234), static_cast<uint64_t>(-32768)},
    {"UInt16", BuiltinType::UInt16, 54321, 65535},
    {"Int32", BuiltinType::Int32, static_cast<uint64_t>(-123456), static_cast<uint64_t>(-2147483647 - 1)},
    {"UInt32", BuiltinType::UInt32, 4000000000u, 4294967295u},
    {"Float", BuiltinType::Float, Bits(1.5f), Bits(-0.15625f)},
    {"Double", BuiltinType::Double, Bits(3.141592653589793), Bits(-1e-300)},
};

}  // namespace

TEST_F(OpcUaPeer, EachTypeReadsAndWritesBack)
{
    for (const TypeCase& t : kTypes) {
        const std::string id = std::string("Scalar.") + t.name;
        DataValue v = ReadOne(id);
        ASSERT_TRUE(v.has_value) << id;
        EXPECT_EQ(v.value.type, t.type) << id;
        ASSERT_EQ(v.value.values.size(), 1u) << id;
        EXPECT_EQ(v.value.values[0].bits, t.initial) << id;
        EXPECT_EQ(WriteOne(id, scalar_variant(t.type, t.written)), status::Good) << id;
        EXPECT_EQ(ReadOne(id).value.values.at(0).bits, t.written) << id;
        // The initial value goes back because the server outlives this test:
        // BrowsePathsAndRegisteredNodes expects Scalar.Int32 to be -123456.
        EXPECT_EQ(WriteOne(id, scalar_variant(t.type, t.initial)), status::Good) << id;
    }
    DataValue s = ReadOne("Scalar.String");
    EXPECT_EQ(s.value.type, BuiltinType::String);
    EXPECT_EQ(s.value.values.at(0).bytes.value, "hello");
    // The text holds two-byte UTF-8 characters. The literal is split before the "e" because a hex
    // escape takes every hex digit that follows, and "e" is one.
    EXPECT_EQ(WriteOne("Scalar.String", string_variant("Gr\xc3\xbc\xc3\x9f" "e")), status::Good);
    EXPECT_EQ(ReadOne("Scalar.String").value.values.at(0).bytes.value, "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_EQ(WriteOne("Scalar.String", string_variant("hello")), status::Good);

    // The arrays, five of each.
    const DataValue a = ReadOne("Array.Int16");
    EXPECT_TRUE(a.value.is_array);
    EXPECT_EQ(a.value.type, BuiltinType::Int16);
    ASSERT_EQ(a.value.values.size(), 5u);
    // The cast undoes the sign extension. The first and last elements hold the two ends of the
    // Int16 range.
    EXPECT_EQ(static_cast<int64_t>(a.value.values[0].bits), -32768);
    EXPECT_EQ(static_cast<int64_t>(a.value.values[4].bits), 32767);
    const DataValue strings = ReadOne("Array.String");
    ASSERT_EQ(strings.value.values.size(), 5u);
    EXPECT_EQ(strings.value.values[3].bytes.value, "Gr\xc3\xbc\xc3\x9f" "e");
}

TEST_F(OpcUaPeer, TheServersRefusalsComeBackPerNode)
{
    std::vector<DataValue> out;
    // The Read as a whole succeeds though two of its nodes are refused. Each result carries its
    // own status, in the order the nodes were asked for.
    ASSERT_TRUE(c->client
                    .read({ReadValueId{Node("Line1.speed")}, ReadValueId{Node("No.such.node")},
                           ReadValueId{Node("Line1.secret")}, ReadValueId{Node("Line1.limit")}},
                          out, In(5s))
                    .good());
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].status, status::Good);
    EXPECT_EQ(out[0].value.values.at(0).bits, Bits(12.5));
    EXPECT_EQ(out[1].status, status::BadNodeIdUnknown);
    EXPECT_EQ(out[2].status, status::BadUserAccessDenied);
    EXPECT_EQ(out[3].status, status::Good);

    EXPECT_EQ(WriteOne("Line1.limit", scalar_variant(BuiltinType::Double, Bits(1.0))), status::BadNotWritable);
    // An Int32 written to a Double node: the type is not changed on the way.
    EXPECT_EQ(WriteOne("Line1.speed", scalar_variant(BuiltinType::Int32, 3)), status::BadTypeMismatch);
    // The refused write must have left the old value in place.
    EXPECT_EQ(ReadOne("Line1.speed").value.values.at(0).bits, Bits(12.5));
    EXPECT_EQ(WriteOne("No.such.node", scalar_variant(BuiltinType::Int32, 3)), status::BadNodeIdUnknown);
}

TEST_F(OpcUaPeer, MoreNodesThanTheServersLimitIsOneRefusal)
{
    // The server takes 400 nodes in one Read: 401 are refused as a whole.
    std::vector<ReadValueId> nodes;
    for (int i = 0; i < 401; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "List.v%04d", i);
        nodes.push_back(ReadValueId{Node(name)});
    }
    std::vector<DataValue> out;
    // Here the refusal is the status of the call itself, unlike an unknown node, which fails only
    // its own entry.
    EXPECT_EQ(c->client.read(nodes, out, In(5s)).code, status::BadTooManyOperations);
    // Dropping List.v0400 leaves exactly the 400 nodes given as --max-nodes, so the limit itself
    // is still accepted.
    nodes.pop_back();
    ASSERT_TRUE(c->client.read(nodes, out, In(5s)).good());
    ASSERT_EQ(out.size(), 400u);
    // The last node asked for is List.v0399 and holds 399, which shows that the results keep the
    // order of the request.
    EXPECT_EQ(out[399].value.values.at(0).bits, 399u);
    EXPECT_TRUE(c->client.is_open());
}

TEST_F(OpcUaPeer, BrowseFollowsContinuationPoints)
{
    BrowseDescription objects;
    objects.node = NodeId::Num(0, node::ObjectsFolder);
    std::vector<BrowseResult> out;
    // A maximum of 0 references asks for no limit, so the folder is expected in one answer.
    ASSERT_TRUE(c->client.browse({objects}, 0, out, In(5s)).good());
    ASSERT_EQ(out.size(), 1u);
    std::vector<std::string> names;
    for (const ReferenceDescription& r : out[0].references) names.push_back(r.browse_name.name.value);
    for (const char* expected : {"Scalars", "Arrays", "Line1", "Plant", "List", "Test"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;

    // The list's 1000 variables, 128 at a time.
    BrowseDescription list;
    // names was filled in step with the references, so a position in one is the position in the
    // other. The id is taken before the next browse overwrites out.
    list.node = out[0].references[std::find(names.begin(), names.end(), "List") - names.begin()].node.id;
    ASSERT_TRUE(c->client.browse({list}, 128, out, In(5s)).good());
    std::vector<std::string> variables;
    int rounds = 1;
    for (;;) {
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].status, status::Good);
        EXPECT_LE(out[0].references.size(), 128u);
        // References to nodes of other classes are passed over, so that the count below is of the
        // list's variables alone.
        for (const ReferenceDescription& r : out[0].references)
            if (r.node_class == static_cast<uint32_t>(NodeClass::Variable)) variables.push_back(r.browse_name.name.value);
        // Either form, a null or an empty continuation point, means that nothing is left to fetch.
        if (out[0].continuation_point.null || out[0].continuation_point.value.empty()) break;
        // Keeps a server that hands out continuation points without end from holding the test
        // forever.
        ASSERT_LT(rounds, 20);
        // Copied out first, since the call writes its results into the same vector.
        const Bytes point = out[0].continuation_point;
        ASSERT_TRUE(c->client.browse_next(false, {point}, out, In(5s)).good());
        ++rounds;
    }
    EXPECT_EQ(variables.size(), 1000u);
    // Seven rounds of 128 bring at most 896 references, so 1000 variables need at least eight.
    EXPECT_GE(rounds, 8);
    // Sorted so that the test does not depend on the server's order; the zero-padded names sort as
    // their numbers do.
    std::sort(variables.begin(), variables.end());
    EXPECT_EQ(variables.front(), "v0000");
    EXPECT_EQ(variables.back(), "v0999");

    // A continuation point released is gone.
    ASSERT_TRUE(c->client.browse({list}, 10, out, In(5s)).good());
    // Ten references out of more than 1000 leave the server holding a continuation point to
    // release.
    const Bytes point = out[0].continuation_point;
    ASSERT_FALSE(point.null);
    ASSERT_TRUE(c->client.browse_next(true, {point}, out, In(5s)).good());
    // The call itself succeeds; the refusal is found in the status of its single result.
    ASSERT_TRUE(c->client.browse_next(false, {point}, out, In(5s)).good());
    EXPECT_EQ(out.at(0).status, status::BadContinuationPointInvalid);
}

TEST_F(OpcUaPeer, BrowsePathsAndRegisteredNodes)
{
    // Builds a path down from the Objects folder, one element for each name, all in the server's
    // namespace. {"Line1", "speed"} becomes two elements.
    const auto path = [&](std::vector<std::string> names) {
        BrowsePath p;
        p.starting_node = NodeId::Num(0, node::ObjectsFolder);
        for (const std::string& n : names) {
            RelativePathElement e;
            e.target_name.ns = s_server->ns;
            e.target_name.name = Bytes(n);
            p.elements.push_back(e);
        }
        return p;
    };
    std::vector<BrowsePathResult> out;
    ASSERT_TRUE(c->client
                    .translate({path({"Line1", "speed"}), path({"Plant", "Hall", "Cell", "temperature"}),
                                path({"Line1", "nothing"})},
                               out, In(5s))
                    .good());
    ASSERT_EQ(out.size(), 3u);
    ASSERT_EQ(out[0].targets.size(), 1u);
    EXPECT_EQ(out[0].targets[0].target.id, Node("Line1.speed"));
    ASSERT_EQ(out[1].targets.size(), 1u);
    EXPECT_EQ(out[1].targets[0].target.id, Node("Plant.Hall.Cell.temperature"));
    // A path that leads nowhere fails alone; the two before it still have their targets.
    EXPECT_EQ(out[2].status, status::BadNoMatch);

    std::vector<NodeId> registered;
    ASSERT_TRUE(c->client.register_nodes({Node("Line1.speed"), Node("Scalar.Int32")}, registered, In(5s)).good());
    ASSERT_EQ(registered.size(), 2u);
    std::vector<DataValue> values;
    // The server may answer with other ids than those registered, so the values read through them
    // are checked and not the ids.
    ASSERT_TRUE(c->client.read({ReadValueId{registered[0]}, ReadValueId{registered[1]}}, values, In(5s)).good());
    EXPECT_EQ(values.at(0).value.values.at(0).bits, Bits(12.5));
    EXPECT_EQ(static_cast<int64_t>(values.at(1).value.values.at(0).bits), -123456);
    EXPECT_TRUE(c->client.unregister_nodes(registered, In(5s)).good());
}

// What an observer is told, message by message: the service, the request
// handle, and the nodes the request names; the session's messages name none
// (their token, nonces and identity are never told).
struct Told {
    std::string service;
    uint32_t handle = 0;
    std::vector<std::string> nodes;  // "ID", "ID attr=A", "ID path=P"
};
// Flattens each message into plain strings, so a whole conversation can be compared with a written
// list. sent does not look at on: the silence tested further down depends on the client asking
// observing() first.
class RecordingObserver final : public MessageObserver {
public:
    void sent(const SentMessage& m) noexcept override
    {
        Told t{m.service, m.request_handle, {}};
        // The suffixes come in a fixed order, attribute, path, range, and an absent one adds
        // nothing. With namespace 2, an element range reads "ns=2;s=Array.Int16 range=1:3".
        for (const SentNode& n : m.nodes)
            t.nodes.push_back(n.node + (n.attribute ? std::string(" attr=") + n.attribute : "") +
                              (n.path.empty() ? "" : " path=" + n.path) +
                              (n.range.empty() ? "" : " range=" + n.range));
        told.push_back(t);
    }
    bool observing() const noexcept override { return on; }
    std::vector<Told> told;
    bool on = true;
};

TEST_F(OpcUaPeer, AnObserverIsToldEachMessageWithTheNodesItNames)
{
    // A connection of its own is needed: the fixture's is already open, and the observer must be
    // set before Connect to be told of the Hello.
    Connected fresh(*s_server, Options(*s_server));
    RecordingObserver seen;
    fresh.client.set_observer(&seen);
    ASSERT_TRUE(fresh.Connect().good());
    // With namespace index 2, the first prefix is "ns=2;s=" for node ids and the second "2:" for
    // the steps of a path.
    const std::string ns = "ns=" + std::to_string(s_server->ns) + ";s=";
    const std::string q = std::to_string(s_server->ns) + ":";

    std::vector<DataValue> values;
    ReadValueId elements{Node("Array.Int16")};
    elements.index_range = "1:3";
    ASSERT_TRUE(fresh.client
                    .read({ReadValueId{Node("Line1.speed"), attribute::DataType}, ReadValueId{Node("Line1.speed")},
                           elements},
                          values, In(5s))
                    .good());
    WriteValue w;
    w.node = Node("Scalar.Int32");
    w.value.has_value = true;
    w.value.value.type = BuiltinType::Int32;
    w.value.value.values.resize(1);
    // The value the server started with, so the write changes nothing for other tests.
    w.value.value.values[0].bits = static_cast<uint64_t>(-123456);
    std::vector<uint32_t> results;
    ASSERT_TRUE(fresh.client.write({w}, results, In(5s)).good());
    BrowsePath path;
    path.starting_node = NodeId::Num(0, node::ObjectsFolder);
    // The second step holds characters with a meaning in a path's text form. They are expected
    // back escaped with "&": "a/b.c&d" becomes "a&/b&.c&&d".
    for (const char* step : {"Line1", "a/b.c&d"}) {
        RelativePathElement e;
        e.target_name.ns = s_server->ns;
        e.target_name.name = Bytes(step);
        path.elements.push_back(e);
    }
    std::vector<BrowsePathResult> paths;
    ASSERT_TRUE(fresh.client.translate({path}, paths, In(5s)).good());
    std::vector<NodeId> registered;
    ASSERT_TRUE(fresh.client.register_nodes({Node("Line1.name")}, registered, In(5s)).good());
    BrowseDescription d;
    d.node = Node("Line1.speed");
    std::vector<BrowseResult> browsed;
    ASSERT_TRUE(fresh.client.browse({d}, 1, browsed, In(5s)).good());

    // Connect alone accounts for the first five messages. The zeros are placeholders, as handles
    // are checked by their order below. A read of the default attribute is told without "attr=",
    // as the second Read entry shows.
    const std::vector<Told> expected = {
        {"Hello", 0, {}},
        {"OpenSecureChannel", 0, {}},
        {"GetEndpoints", 0, {}},
        {"CreateSession", 0, {}},
        {"ActivateSession", 0, {}},
        {"Read", 0, {ns + "Line1.speed attr=DataType", ns + "Line1.speed", ns + "Array.Int16 range=1:3"}},
        {"Write", 0, {ns + "Scalar.Int32"}},
        {"TranslateBrowsePathsToNodeIds", 0, {"i=85 path=/" + q + "Line1/" + q + "a&/b&.c&&d"}},
        {"RegisterNodes", 0, {ns + "Line1.name"}},
        {"Browse", 0, {ns + "Line1.speed"}},
    };
    ASSERT_EQ(seen.told.size(), expected.size());
    uint32_t last = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen.told[i].service, expected[i].service) << i;
        EXPECT_EQ(seen.told[i].nodes, expected[i].nodes) << expected[i].service;
        // Each request's own handle, the one the server answers; the Hello has none.
        if (i == 0) {
            EXPECT_EQ(seen.told[i].handle, 0u);
        } else {
            // Handles must rise strictly from request to request, but gaps between them are
            // allowed.
            EXPECT_GT(seen.told[i].handle, last) << expected[i].service;
            last = seen.told[i].handle;
        }
    }

    // Not observing: nothing is told. Closing is told as it goes.
    seen.told.clear();
    seen.on = false;
    ASSERT_TRUE(fresh.client.read({ReadValueId{Node("Line1.speed")}}, values, In(5s)).good());
    EXPECT_TRUE(seen.told.empty());
    seen.on = true;
    fresh.client.close(In(2s));
    // Two and no more: the read made while not observing is not told afterwards, and the session
    // is closed before the channel that carries it.
    ASSERT_EQ(seen.told.size(), 2u);
    EXPECT_EQ(seen.told[0].service, "CloseSession");
    EXPECT_EQ(seen.told[1].service, "CloseSecureChannel");
}

TEST_F(OpcUaPeer, MessagesLargerThanAChunkGoBothWays)
{
    const DataValue text = ReadOne("Big.text");
    ASSERT_EQ(text.value.values.at(0).bytes.value.size(), 300000u);
    EXPECT_EQ(text.value.values[0].bytes.value.substr(0, 12), "012345678901");

    DataValue doubles = ReadOne("Big.doubles");
    ASSERT_EQ(doubles.value.values.size(), 40000u);
    EXPECT_EQ(doubles.value.values[39999].bits, Bits(39999 * 0.5));
    // Written back changed: 320 kB out in chunks of at most the server's buffer.
    for (size_t i = 0; i < doubles.value.values.size(); ++i) doubles.value.values[i].bits = Bits(i * -2.0);
    const size_t sends = c->stream.sends;
    EXPECT_EQ(WriteOne("Big.doubles", doubles.value), status::Good);
    // 40000 doubles of 8 bytes are 320000 bytes. With a server buffer of 65536, for example, the
    // division gives 4, a lower bound since it rounds down and leaves out headers.
    EXPECT_GE(c->stream.sends - sends, 320000 / c->client.peer_limits().receive_buffer_size);
    const DataValue back = ReadOne("Big.doubles");
    ASSERT_EQ(back.value.values.size(), 40000u);
    // An element from the middle, -24690, would show a chunk lost or out of place where the count
    // alone might not.
    EXPECT_EQ(back.value.values[12345].bits, Bits(12345 * -2.0));
    EXPECT_TRUE(c->client.is_open());
}

TEST_F(OpcUaPeer, AResponseBeyondOurMessageLimitIsRefused)
{
    ClientOptions small = Options(*s_server);
    // Well under the 300000 bytes of Big.text, yet ample for the handshake and the small read that
    // follows.
    small.limits.max_message_size = 100000;
    Connected limited(*s_server, small);
    ASSERT_TRUE(limited.Connect().good());
    std::vector<DataValue> out;
    const Status s = limited.client.read({ReadValueId{Node("Big.text")}}, out, In(5s));
    // node-opcua aborts the response (an abort chunk) and keeps the channel.
    EXPECT_TRUE(s.code == status::BadTcpMessageTooLarge || s.code == status::BadResponseTooLarge)
        << status_name(s.code);
    // Not local: the refusal came from the server and was not the client's own verdict.
    EXPECT_FALSE(s.local);
    ASSERT_TRUE(limited.client.is_open());
    EXPECT_TRUE(limited.client.read({ReadValueId{Node("Line1.speed")}}, out, In(5s)).good());
    limited.client.close(In(2s));
}

TEST_F(OpcUaPeer, TheChannelTokenIsRenewedBeforeItsLifetimeEnds)
{
    // node-opcua's shortest token lifetime is 2.5 s: renewed at three quarters.
    ClientOptions quick = Options(*s_server);
    quick.requested_lifetime_ms = 2500;
    Connected renewing(*s_server, quick);
    ASSERT_TRUE(renewing.Connect().good());
    const uint32_t first_token = renewing.client.token_id();
    const auto end = Clock::now() + 4500ms;
    int reads = 0;
    // With a pause of 100 ms after each read, 4.5 s allow some 45 reads, so the time ends the loop
    // and not the count.
    while (Clock::now() < end && reads < 200) {
        std::vector<DataValue> out;
        const Status s = renewing.client.read({ReadValueId{Node("Line1.speed")}}, out, In(5s));
        ASSERT_TRUE(s.good()) << status_name(s.code) << " after " << reads << " reads";
        ++reads;
        std::this_thread::sleep_for(100ms);
    }
    // Three quarters of 2500 ms is 1875 ms, so renewals fall due at about 1.9 s and 3.8 s, both
    // within the 4.5 s.
    EXPECT_GE(renewing.client.renewals(), 2u);
    EXPECT_NE(renewing.client.token_id(), first_token);
    // Renewing the token concerns the channel only; the session goes on through it.
    EXPECT_EQ(renewing.client.sessions_created(), 1u);
    renewing.client.close(In(2s));
}

TEST_F(OpcUaPeer, ASessionTheServerClosedIsMadeAnewOnTheNextRequest)
{
    EXPECT_EQ(WriteOne("Test.closeSessions", scalar_variant(BuiltinType::Boolean, 1)), status::Good);
    // The write is answered before its effect is relied on; the pause gives the server time to
    // close the sessions.
    std::this_thread::sleep_for(300ms);
    std::vector<DataValue> out;
    // The request that meets the closed session fails, and is not sent again.
    const Status failed = c->client.read({ReadValueId{Node("Line1.speed")}}, out, In(5s));
    EXPECT_TRUE(failed.code == status::BadSessionIdInvalid || failed.code == status::BadSessionClosed)
        << status_name(failed.code);
    EXPECT_FALSE(failed.local);
    // Only the session is given up. The channel stays open, so the next request can create a
    // session on the same connection.
    EXPECT_FALSE(c->client.has_session());
    EXPECT_TRUE(c->client.is_open());
    const Status next = c->client.read({ReadValueId{Node("Line1.speed")}}, out, In(5s));
    EXPECT_TRUE(next.good()) << status_name(next.code);
    // One session from SetUp and one for the second read; the failed read made none.
    EXPECT_EQ(c->client.sessions_created(), 2u);
}

TEST_F(OpcUaPeer, ASessionIdleForItsTimeOutIsMadeAnewBeforeTheRequest)
{
    ClientOptions brief = Options(*s_server);
    brief.session_timeout_ms = 500;
    Connected idle(*s_server, brief);
    ASSERT_TRUE(idle.Connect().good());
    // 900 ms without a request is well beyond the 500 ms asked for.
    std::this_thread::sleep_for(900ms);
    std::vector<DataValue> out;
    const Status s = idle.client.read({ReadValueId{Node("Line1.speed")}}, out, In(5s));
    // The first read already succeeds, unlike after a close by the server: the client replaces the
    // session before sending and does not wait to be refused.
    EXPECT_TRUE(s.good()) << status_name(s.code);
    EXPECT_EQ(idle.client.sessions_created(), 2u);
    idle.client.close(In(2s));
}

TEST(OpcUaPeerRefusing, AServerWithoutAnonymousSessionsIsRefusedAtConnect)
{
    PeerServer server;
    // Needs a server of its own, as the option is given when the process starts.
    ASSERT_TRUE(server.Start({"--no-anonymous"}));
    Connected c(server, Options(server));
    const Status s = c.Connect();
    EXPECT_EQ(s.code, status::BadIdentityTokenRejected) << status_name(s.code);
}

TEST(OpcUaPeerLost, AServerThatStopsAnsweringTimesOutAndOneKilledBreaksTheConnection)
{
    // Not the suite's server, since this one is paused and then killed.
    PeerServer server;
    ASSERT_TRUE(server.Start({}));
    const NodeId speed = NodeId::Str(server.ns, "Line1.speed");
    std::vector<DataValue> out;
    {
        Connected c(server, Options(server));
        ASSERT_TRUE(c.Connect().good());
        // A stopped process keeps its sockets, and the kernel still takes in bytes for it. The
        // client therefore meets silence, not a closed connection.
        server.Pause();
        const auto start = Clock::now();
        const Status s = c.client.read({ReadValueId{speed}}, out, In(1s));
        // Resumed before any check, so the server runs again for the second half whatever the
        // checks find.
        server.Resume();
        EXPECT_EQ(s.code, status::BadTimeout) << status_name(s.code);
        EXPECT_TRUE(s.local);
        EXPECT_LT(Clock::now() - start, 3s);
        EXPECT_FALSE(c.client.is_open());
        // A time-out gives up the connection, and a later read is refused at once; the client does
        // not reconnect by itself.
        EXPECT_EQ(c.client.read({ReadValueId{speed}}, out, In(1s)).code, status::BadNotConnected);
    }
    {
        // Answering again: a new connection works.
        Connected c(server, Options(server));
        ASSERT_TRUE(c.Connect().good());
        // Shows that the connection works before the kill, so the failure after it can only come
        // from losing the server.
        ASSERT_TRUE(c.client.read({ReadValueId{speed}}, out, In(5s)).good());
        server.Stop();
        const Status s = c.client.read({ReadValueId{speed}}, out, In(2s));
        EXPECT_TRUE(s.local);
        // The killed process's sockets are closed by the kernel, so the read ends with a closed
        // connection and not with the time-out seen above.
        EXPECT_EQ(s.code, status::BadConnectionClosed) << status_name(s.code);
        EXPECT_FALSE(c.client.is_open());
    }
}
