// The router's OPC UA client core (router/opcua) run natively, reading one
// node and 100 nodes of node-opcua's server in one Read call each, against
// node-opcua's own client doing the same (bench/opcua_floor.js, over its
// control port), alternately in the same run: the same client code as the
// OPC UA rows of bench_opcua.exe, without Wine's sockets, so that the two
// rows together tell what the client costs and what the platform does.
//
//   bench_opcua_core --endpoint URL --ns N --floor-port F [--reps R] [--scale S]
//
// URL is opc.tcp://127.0.0.1:PORT/PATH as the server printed it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "router/opcua/opcua_client.h"

namespace {

namespace ua = dz::opcua;
using namespace std::chrono_literals;

// Gives back a connected IPv4 loopback descriptor that the caller must close, or -1 with nothing
// left open.
int Connect(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm may hold a small request back until earlier data is
    // acknowledged, and that wait would be measured as client time.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A blocking loopback stream, each step bounded by poll.
class SocketStream final : public ua::Stream {
public:
    // Takes over the descriptor and closes it at destruction; -1 is accepted and never closed.
    explicit SocketStream(int fd) : m_fd(fd) {}
    ~SocketStream() override
    {
        if (m_fd >= 0) close(m_fd);
    }

    // The deadline covers the whole buffer, not each send: Wait works out the time left again
    // before every partial send. A Timeout or Closed can come after part of the data has gone out.
    Io send_all(const uint8_t* data, size_t size, ua::TimePoint deadline) override
    {
        while (size > 0) {
            if (!Wait(POLLOUT, deadline)) return Io::Timeout;
            // MSG_NOSIGNAL turns a write to a closed peer into an error return, reported as
            // Closed, where SIGPIPE would end the program.
            const ssize_t n = send(m_fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return Io::Closed;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return Io::Ok;
    }
    // Hands over whatever one recv yields, from 1 to capacity bytes, so a caller needing a full
    // message must call again. received is written only on Ok; an orderly close by the peer (0
    // bytes) and a socket error both come back as Closed.
    Io receive_some(uint8_t* buffer, size_t capacity, ua::TimePoint deadline, size_t& received) override
    {
        if (!Wait(POLLIN, deadline)) return Io::Timeout;
        const ssize_t n = recv(m_fd, buffer, capacity, 0);
        if (n <= 0) return Io::Closed;
        received = static_cast<size_t>(n);
        return Io::Ok;
    }

private:
    bool Wait(short events, ua::TimePoint deadline)
    {
        // The cast truncates to whole milliseconds, so 0.9 ms left becomes 0 and counts as
        // expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ua::Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{m_fd, events, 0};
        // An error or hang-up also makes poll return a positive number; the send or recv that
        // follows then reports it.
        return poll(&p, 1, static_cast<int>(left)) > 0;
    }
    int m_fd;
};

// The floor's control connection: one request line, one reply line.
class Floor {
public:
    explicit Floor(int fd) : m_fd(fd) {}
    ~Floor()
    {
        if (m_fd >= 0) close(m_fd);
    }

    // One repetition of the floor: `loops` Read calls of `count` nodes.
    double Reads(long loops, int count)
    {
        // For 1000 loops of 100 nodes the line is "read 1000 0 100".
        const std::string line = "read " + std::to_string(loops) + " 0 " + std::to_string(count) + "\n";
        if (send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return -1;
        std::string reply;
        char c = 0;
        // Reading byte by byte takes nothing past the newline, so the next reply starts clean. The
        // 512 limit ends a reply that has no newline.
        while (reply.size() < 512) {
            if (recv(m_fd, &c, 1, 0) != 1) return -1;
            if (c == '\n') break;
            reply += c;
        }
        if (reply.compare(0, 3, "ns ") != 0) {
            std::fprintf(stderr, "the floor answered \"%s\"\n", reply.c_str());
            return -1;
        }
        // "ns 81250.5" gives 81250.5; a negative result is kept for failure, which is what Pair
        // tests.
        return std::atof(reply.c_str() + 3);
    }

private:
    int m_fd;
};

// Sorts its own copy, so the caller's repetitions stay in the order they were run. An even count
// averages the middle two: 1, 2, 3, 10 gives 2.5.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Numbers(const std::vector<double>& v)
{
    std::string text = "[";
    char number[32];
    for (size_t i = 0; i < v.size(); ++i) {
        std::snprintf(number, sizeof number, "%s%.6g", i ? ", " : "", v[i]);
        text += number;
    }
    return text + "]";
}

// One warm-up of each, then `reps` alternating repetitions (the order
// swapped every other time), as every other figure is taken.
bool Pair(const char* name, const char* note, int reps, const std::function<double()>& ours,
          const std::function<double()>& floor)
{
    std::vector<double> a, b;
    // The warm-up times are dropped, but a failure here already ends the figure.
    if (ours() < 0 || floor() < 0) return false;
    for (int r = 0; r < reps; ++r) {
        double o, f;
        // Swapping who goes first keeps a steady drift of the machine from always favouring the
        // same side.
        if (r % 2 == 0) {
            o = ours();
            f = floor();
        } else {
            f = floor();
            o = ours();
        }
        if (o < 0 || f < 0) return false;
        a.push_back(o);
        b.push_back(f);
    }
    const double mo = Median(a), mf = Median(b);
    // Both sides are times, so a ratio above 1 means ours is slower. name and note go into the
    // JSON unescaped and must hold no quotes or backslashes.
    std::printf("RESULT {\"figure\": \"%s\", \"unit\": \"ns\", \"ours\": %.6g, \"floor\": %.6g, \"ratio\": %.4g, "
                "\"reps\": %d, \"floor_is\": \"%s\", \"ours_reps\": %s, \"floor_reps\": %s}\n",
                name, mo, mf, mf > 0 ? mo / mf : 0.0, reps, note, Numbers(a).c_str(), Numbers(b).c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string endpoint;
    long ns = -1, floorPort = 0;
    int reps = 7;
    double scale = 1;
    // Options are read in pairs: a last option without a value is dropped, and an unknown one is
    // skipped along with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--endpoint") == 0) endpoint = argv[i + 1];
        if (std::strcmp(argv[i], "--ns") == 0) ns = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--floor-port") == 0) floorPort = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--scale") == 0) scale = std::atof(argv[i + 1]);
    }
    // The port follows the last colon and atol stops at the slash, so the path itself must contain
    // no colon.
    const size_t colon = endpoint.rfind(':');
    const long port = colon == std::string::npos ? 0 : std::atol(endpoint.c_str() + colon + 1);
    if (port <= 0 || port > 65535 || ns < 0 || ns > 65535 || floorPort <= 0 || floorPort > 65535) {
        std::fprintf(stderr, "usage: bench_opcua_core --endpoint URL --ns N --floor-port F [--reps R] [--scale S]\n");
        return 2;
    }
    Floor floor(Connect(static_cast<uint16_t>(floorPort)));
    // Declared before the client that uses it, and therefore destroyed after it.
    SocketStream stream(Connect(static_cast<uint16_t>(port)));
    ua::SecurityPolicyNone none;
    ua::AnonymousIdentity anonymous;
    ua::ClientOptions options;
    options.endpoint_url = endpoint;
    ua::Client client(stream, options, none, anonymous);
    const ua::Status connected = client.connect(ua::Clock::now() + 10s);
    if (!connected.good()) {
        std::fprintf(stderr, "no session with %s: %s\n", endpoint.c_str(), ua::status_name(connected.code).c_str());
        return 2;
    }

    // The nodes and the checks of the floor: List.vNNNN, an Int32 NNNN.
    const auto reads = [&](int count) {
        // Entry i names node i, as in List.v0007 for 7; the value check in timed depends on that
        // order.
        std::vector<ua::ReadValueId> ids;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "List.v%04d", i);
            ids.push_back(ua::ReadValueId{ua::NodeId::Str(static_cast<uint16_t>(ns), name)});
        }
        return ids;
    };
    // Gives mean nanoseconds per Read call, not per node, or -1 at the first failed call or wrong
    // value.
    const auto timed = [&](const std::vector<ua::ReadValueId>& ids, long loops) -> double {
        std::vector<ua::DataValue> values;
        const auto t0 = std::chrono::steady_clock::now();
        for (long n = 0; n < loops; ++n) {
            if (!client.read(ids, values, ua::Clock::now() + 5s).good()) return -1;
            for (size_t i = 0; i < ids.size(); ++i) {
                const ua::DataValue& v = values[i];
                if (ua::is_bad(v.status) || v.value.type != ua::BuiltinType::Int32 || v.value.values.empty() ||
                    static_cast<int32_t>(v.value.values[0].bits) != static_cast<int32_t>(i))
                    return -1;
            }
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / loops;
    };
    // At least one loop, since timed divides by the count. A scale of 0.5 gives 500 and 150; both
    // sides get the same number.
    const long nOne = std::max(1L, static_cast<long>(1000 * scale));
    const long nList = std::max(1L, static_cast<long>(300 * scale));
    const std::vector<ua::ReadValueId> one = reads(1), list = reads(100);
    bool ok = Pair("OPC UA, natively: the router's client core, a Read of one node",
                   "node-opcua's client: session.read of the same node", reps, [&] { return timed(one, nOne); },
                   [&] { return floor.Reads(nOne, 1); });
    ok = ok && Pair("OPC UA, natively: the router's client core, a Read of 100 nodes",
                    "node-opcua's client: session.read of the same 100 nodes", reps,
                    [&] { return timed(list, nList); }, [&] { return floor.Reads(nList, 100); });
    // Reached after a failed figure too, so the session is closed either way.
    client.close(ua::Clock::now() + 2s);
    if (!ok) std::fprintf(stderr, "a read failed\n");
    return ok ? 0 : 1;
}
