// What the native reliability tests share: the soft controller as a child
// process on a free loopback port, a blocking client with time-outs that
// speaks the wire protocol through the codec, and what /proc tells about the
// controller (descriptors, threads, resident memory).
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/wire_codec.h"

// posix_spawn takes the environment as an argument; passing this one gives the controller the
// test's own.
extern char** environ;

namespace dzload {

namespace wire = dz::wire;
using Bytes = std::vector<uint8_t>;

// Applies to each single send or recv, not to a whole exchange, so a reply that trickles in can
// take longer in total.
inline constexpr int kClientTimeoutS = 10;

// The controller as a child process; stopped with SIGTERM (then SIGKILL).
class Controller {
public:
    // Starts it with this configuration on a free loopback port.
    bool Start(const std::string& configText)
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/dz-load-XXXXXX";
        if (!mkdtemp(dir)) return false;
        m_dir = dir;
        const std::string config = m_dir + "/controller.json";
        const std::string ready = m_dir + "/ready";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the child is started.
        std::ofstream(config) << configText;
        std::vector<std::string> args = {DZ_CONTROLLER_EXE, "--config", config, "--port", "0", "--ready-file", ready};
        std::vector<char*> argv;
        // These pointers lead into the strings of `args`, which must stay unchanged until
        // posix_spawn has returned.
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Silences standard output only; error messages still appear with the test's own.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return false;
        for (int i = 0; i < 200; ++i) {  // at most 20 s
            std::ifstream in(ready);
            unsigned port = 0;
            // A file that is absent, empty or holds 0 means not ready yet, and the loop tries
            // again.
            if (in >> port && port) {
                m_port = static_cast<uint16_t>(port);
                return true;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // The child has ended and been reaped. Clearing the number keeps the destructor
                // from signalling a process id that the system may have given to another process.
                m_pid = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Out of time with the child still running: m_pid stays set, so the destructor stops it.
        return false;
    }
    ~Controller()
    {
        // Zero means no child, and kill with 0 would signal the test's own process group.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            // Allows 100 waits of 50 ms, about 5 s, for an orderly end.
            for (int i = 0; i < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // If the loop already reaped the child, this returns -1 rather than 0, so SIGKILL goes
            // only to one that is still running.
            if (waitpid(m_pid, &status, WNOHANG) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
        }
        if (!m_dir.empty()) {
            // rmdir removes only an empty directory, so both files must go first.
            std::remove((m_dir + "/controller.json").c_str());
            std::remove((m_dir + "/ready").c_str());
            rmdir(m_dir.c_str());
        }
    }
    uint16_t Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
    uint16_t m_port = 0;
    std::string m_dir;
};

// One client connection: blocking socket with time-outs, one request at a time.
class Client {
public:
    // A failed socket or connect leaves m_fd at -1; callers test Ok() before using the connection.
    explicit Client(uint16_t port, int timeoutS = kClientTimeoutS)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0) return;
        timeval tv{timeoutS, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Set before connect because on Linux the send time-out bounds the connection attempt too.
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int one = 1;
        // Sends small writes at once; otherwise a later one could wait for the acknowledgement of
        // the one before and distort the timings.
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~Client()
    {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    // Sends a request and receives its reply; the error text is empty on
    // success, the payload in `payload`.
    std::string Exchange(const Bytes& request, wire::Command command, uint32_t readLength, Bytes* payload)
    {
        if (!SendAll(request)) return "send failed";
        uint8_t head[wire::kHeaderSize];
        if (!RecvAll(head, sizeof head)) return "no reply";
        wire::Header h;
        if (wire::decode_header(head, sizeof head, h) != wire::DecodeStatus::Ok) return "bad reply header";
        Bytes frame(head, head + sizeof head);
        frame.resize(h.length);
        // The length in the header counts the header as well, so only the rest is read here. For a
        // bare header that is zero bytes, and RecvAll returns true at once.
        if (!RecvAll(frame.data() + wire::kHeaderSize, h.length - wire::kHeaderSize)) return "reply cut short";
        wire::Reply r;
        if (wire::decode_reply(frame.data(), frame.size(), r) != wire::DecodeStatus::Ok) return "bad reply";
        // The id lies in bytes 4 to 7 of the request, so the request must have at least 8 bytes.
        const uint32_t id = wire::get_u32(request.data() + 4);
        if (wire::check_reply(r, id, command, readLength) != wire::DecodeStatus::Ok) return "reply to another request";
        // The whole frame has been read by now, so the connection is still in step and can carry
        // another request. The caller's `payload` is left unchanged.
        if (r.header.result != 0) return "result " + std::to_string(r.header.result);
        if (payload) payload->assign(r.payload, r.payload + r.payload_length);
        return "";
    }
    uint32_t NextId() { return ++m_id; }
    bool Send(const Bytes& b) { return SendAll(b); }
    // Ends the connection with a reset instead of an orderly close.
    void Abort()
    {
        // With lingering on and a time of zero, close discards unsent data and sends a reset.
        linger l{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(m_fd);
        // Keeps the destructor from closing the same number again, which by then may belong to
        // another thread's descriptor.
        m_fd = -1;
    }

private:
    bool SendAll(const Bytes& b)
    {
        size_t done = 0;
        while (done < b.size()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
            // closed connection into an error instead of a SIGPIPE that would end the test.
            const ssize_t n = send(m_fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool RecvAll(uint8_t* p, size_t size)
    {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = recv(m_fd, p + done, size - done, 0);
            // Zero means the peer closed and a negative value an error or time-out; callers cannot
            // tell them apart.
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    int m_fd = -1;
    uint32_t m_id = 0;
};

// Each entry in the directory is one open descriptor, apart from the two dot entries. Returns -1
// when the directory cannot be opened, for instance because the process is gone.
inline int CountOpenDescriptors(pid_t pid)
{
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

inline int CountThreads(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The offset 8 is the length of "Threads:"; atoi skips the tab that follows.
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return -1;
}

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long StatusKiB(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The colon makes the whole field name match, not merely its beginning.
    const std::string key = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    }
    return -1;
}

}  // namespace dzload
