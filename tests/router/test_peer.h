// A small controller inside the test program: a thread that serves the wire
// protocol on 127.0.0.1 through the codec, over a simple memory model, logs
// every request it receives, and misbehaves on request (no answer, a closed
// connection, a reply that is wrong in one way, a result code).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/wire_codec.h"
#include "examples/sample_values.h"

namespace dzt {

namespace wire = dz::wire;

// Index groups of the peer's memory.
constexpr uint32_t kGroupSmall = kSampleVarArea;   // 4 KiB
constexpr uint32_t kGroupLarge = kSampleBitArea;   // 2 MiB
constexpr uint32_t kSmallSize = 4096;
constexpr uint32_t kLargeSize = 2u << 20;

// What the peer does with the next request that is not a Hello.
enum class Fault {
    None,
    NoAnswer,       // keeps the connection open and never answers
    Close,          // closes the connection instead of answering
    WrongId,        // answers with the previous request id
    WrongCommand,   // answers with another command
    NoReplyFlag,    // answers without the reply flag
    ShortPayload,   // a successful reply one byte shorter than it must be
    LongPayload,    // a successful reply one byte longer than it must be
    TrailingBytes,  // answers correctly, then sends four bytes nobody asked for
    Result,         // answers with the result code given to InjectFault
};

// How the peer answers Hello.
enum class HelloMode {
    Normal,
    Refuse,        // result code "version mismatch"
    OtherVersion,  // success, but version 2
    BadMagic,      // success, but another magic
    Silent,        // never answers
};

struct LoggedRequest {
    int connection = 0;  // 1 for the first connection accepted, and so on
    uint16_t command = 0;
    uint32_t requestId = 0;
    uint32_t targetPort = 0;
    uint32_t group = 0, offset = 0, readLength = 0;
    uint32_t runState = 0, deviceState = 0;
    std::vector<uint8_t> data;
};

class TestPeer {
public:
    // Listens on 127.0.0.1 at tcpPort (0: a free port).
    explicit TestPeer(uint16_t tcpPort = 0);
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    bool IsListening() const { return m_listening; }
    uint16_t Port() const { return m_port; }

    void InjectFault(Fault fault, uint32_t resultCode = 0);
    void SetHelloMode(HelloMode mode);

    // While paused the peer reads nothing from its connections, so that a
    // large request fills the socket buffers and the sender has to wait.
    void PauseReading(bool paused);
    // Closes every open connection, as a controller that went away would.
    void DropConnections();
    // Closes the listening socket as well: new connections are refused.
    void StopListening();
    // Drops everything, forgets its memory and listens again on the same
    // port: a controller restarted.
    bool Restart();

    std::vector<LoggedRequest> Log() const;
    std::vector<LoggedRequest> LogOf(wire::Command command) const;
    int ConnectionsAccepted() const;
    std::vector<uint8_t> Memory(uint32_t group, uint32_t offset, uint32_t length) const;
    void SetRunState(uint32_t runState, uint32_t deviceState);

private:
    struct Client {
        SOCKET socket;
        int number;
        std::vector<uint8_t> buffer;
    };

    // again: listening once more on the port of an earlier listener.
    bool Listen(uint16_t tcpPort, bool again);
    void Run();
    // Runs f on the peer's thread and waits until it has run.
    void OnPeerThread(std::function<void()> f);
    void Serve(Client& client, const std::vector<uint8_t>& frame, bool* close);
    std::vector<uint8_t> Answer(const wire::Request& request, uint32_t* result);
    void ResetMemory();
    void CloseClients();

    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<std::function<void()>> m_tasks;
    uint64_t m_tasksRun = 0;
    uint64_t m_tasksQueued = 0;

    SOCKET m_listener = INVALID_SOCKET;
    bool m_listening = false;
    uint16_t m_port = 0;
    bool m_stop = false;
    bool m_paused = false;
    std::vector<Client> m_clients;
    int m_accepted = 0;
    Fault m_fault = Fault::None;
    uint32_t m_faultResult = 0;
    HelloMode m_helloMode = HelloMode::Normal;
    std::map<uint32_t, std::vector<uint8_t>> m_memory;
    uint32_t m_runState = 0, m_deviceState = 0;
    std::vector<LoggedRequest> m_log;
    std::thread m_thread;
};

}  // namespace dzt
