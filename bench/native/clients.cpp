// The soft controller serving several clients at once: each client is a
// thread with a TCP connection of its own (TCP_NODELAY) that says Hello and
// then sends 4-byte Read requests one after the other, each waiting for its
// reply. The rate is the replies of all clients per second of a fixed
// window, counted only after every client is connected.
//
//   bench_clients --tcp-port N [--clients 1,4,16] [--seconds S] [--reps R]
//                 [--controller-cores C]
//
// The clients run on the cores the program is allowed (scripts/bench pins
// it with taskset); --controller-cores only tells the row how many cores
// the controller was pinned to.
//
// Prints one RESULT line per client count above 1: its median rate against
// the median single-client rate (the ratio is the controller's speed-up),
// and one for a single client alone. This is the controller's own figure:
// native threads, no script, no router; what scripts side by side get is
// the script row of scripts/bench.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/wire_codec.h"
#include "examples/sample_values.h"

namespace {

namespace wire = dz::wire;
using Clock = std::chrono::steady_clock;

const uint32_t kTargetPort = kSampleTargetPort;
const uint32_t kGroup = kSampleFreeArea;
// No reply within this many seconds fails the run rather than hanging it.
constexpr time_t kReceiveTimeoutSeconds = 5;

bool SendAll(int fd, const uint8_t* data, size_t size)
{
    while (size) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, uint8_t* data, size_t size)
{
    while (size) {
        const ssize_t n = recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// One exchange: the frame out, a reply of exactly replySize bytes in, result 0.
// The header comes first and says how long the reply is, so that a short
// error reply fails the exchange instead of leaving it waiting for bytes
// that never come; the socket's receive time-out bounds every wait.
bool Exchange(int fd, const std::vector<uint8_t>& frame, uint8_t* reply, size_t replySize)
{
    if (replySize < wire::kHeaderSize) return false;
    if (!SendAll(fd, frame.data(), frame.size()) || !ReceiveAll(fd, reply, wire::kHeaderSize)) return false;
    wire::Header header;
    if (wire::decode_header(reply, wire::kHeaderSize, header) != wire::DecodeStatus::Ok ||
        header.length != replySize || header.result != 0)
        return false;
    return ReceiveAll(fd, reply + wire::kHeaderSize, replySize - wire::kHeaderSize);
}

int Connect(uint16_t tcpPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const timeval receiveTimeout{kReceiveTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(tcpPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    uint8_t reply[wire::kHeaderSize + wire::kHelloPayload];
    if (!Exchange(fd, wire::encode_hello_request(1, kTargetPort), reply, sizeof reply)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Replies per second of `clients` concurrent clients over `seconds`, or a
// negative number when a client could not connect or an exchange failed.
double Rate(uint16_t tcpPort, int clients, double seconds)
{
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        const int fd = Connect(tcpPort);
        if (fd < 0) {
            for (int f : fds) close(f);
            return -1;
        }
        fds.push_back(fd);
    }
    std::atomic<bool> go{false}, stop{false}, failed{false};
    std::vector<long> counts(static_cast<size_t>(clients), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            std::vector<uint8_t> frame = wire::encode_read_request(2, kTargetPort, kGroup, 0, 4);
            uint8_t reply[wire::kHeaderSize + 4];
            uint32_t id = 2;
            long n = 0;
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            while (!stop.load(std::memory_order_relaxed)) {
                wire::put_u32(frame.data() + 4, ++id);
                if (!Exchange(fds[static_cast<size_t>(i)], frame, reply, sizeof reply)) {
                    failed = true;
                    break;
                }
                ++n;
            }
            counts[static_cast<size_t>(i)] = n;
        });
    }
    const auto t0 = Clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    const auto t1 = Clock::now();
    for (std::thread& t : threads) t.join();
    for (int f : fds) close(f);
    if (failed) return -1;
    long total = 0;
    for (long c : counts) total += c;
    // The replies that arrived after the window closed are few (one per
    // client at most) against the tens of thousands counted.
    return static_cast<double>(total) / std::chrono::duration<double>(t1 - t0).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The values as a JSON array.
std::string Numbers(const std::vector<double>& values)
{
    std::string text = "[";
    char number[32];
    for (size_t i = 0; i < values.size(); ++i) {
        std::snprintf(number, sizeof number, "%s%.6g", i ? ", " : "", values[i]);
        text += number;
    }
    return text + "]";
}

std::vector<int> ParseCounts(const char* text)
{
    std::vector<int> counts;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p || n < 1 || n > 256) return {};
        counts.push_back(static_cast<int>(n));
        p = *end == ',' ? end + 1 : end;
        if (*end && *end != ',') return {};
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv)
{
    long tcpPort = 0;
    int reps = 7;
    double seconds = 0.5;
    int controllerCores = 0;
    std::vector<int> clients = {1, 4, 16};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--tcp-port") == 0) tcpPort = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--reps") == 0) reps = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--clients") == 0) clients = ParseCounts(argv[i + 1]);
        if (std::strcmp(argv[i], "--controller-cores") == 0) controllerCores = std::atoi(argv[i + 1]);
    }
    if (tcpPort <= 0 || tcpPort > 65535 || clients.empty() || reps < 1 || !(seconds > 0 && seconds <= 60)) {
        std::fprintf(stderr, "usage: bench_clients --tcp-port N [--clients 1,4,16] [--seconds S] [--reps R] "
                             "[--controller-cores C]\n");
        return 2;
    }
    if (std::find(clients.begin(), clients.end(), 1) == clients.end()) clients.insert(clients.begin(), 1);

    std::map<int, std::vector<double>> rates;
    for (int r = 0; r < reps; ++r) {
        for (int n : clients) {
            const double rate = Rate(static_cast<uint16_t>(tcpPort), n, seconds);
            if (rate < 0) {
                std::fprintf(stderr, "%d clients: a connection or an exchange failed\n", n);
                return 1;
            }
            rates[n].push_back(rate);
        }
    }
    const double single = Median(rates[1]);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    char where[160];
    if (controllerCores > 0)
        std::snprintf(where, sizeof where, "clients on %d cores, the controller on %d others", cores, controllerCores);
    else
        std::snprintf(where, sizeof where,
                      "not pinned: %d cores here, pinning the clients and the controller to 4 each needs 8 and taskset",
                      cores);
    const std::string singleReps = Numbers(rates[1]);
    std::printf("RESULT {\"figure\": \"soft controller alone, native client threads: 1 client\", \"unit\": \"req/s\", "
                "\"ours\": %.6g, \"floor\": 0, \"ratio\": 0, \"reps\": %d, "
                "\"floor_is\": \"(the single-client rate; %s)\", \"ours_reps\": %s, \"floor_reps\": []}\n",
                single, reps, where, singleReps.c_str());
    for (int n : clients) {
        if (n == 1) continue;
        const double rate = Median(rates[n]);
        std::printf("RESULT {\"figure\": \"soft controller alone, native client threads: %d concurrent clients\", "
                    "\"unit\": \"req/s\", \"ours\": %.6g, \"floor\": %.6g, \"ratio\": %.4g, \"reps\": %d, "
                    "\"floor_is\": \"the single-client rate (ratio: the controller's speed-up; a lone client is "
                    "bound by wake-ups; %s)\", \"ours_reps\": %s, \"floor_reps\": %s}\n",
                    n, rate, single, single > 0 ? rate / single : 0.0, reps, where, Numbers(rates[n]).c_str(),
                    singleReps.c_str());
    }
    return 0;
}
