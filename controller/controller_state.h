// The soft controller's state and its request handling, as a pure function:
// a frame's bytes in, the reply's bytes out (plus what the socket layer must
// do: close, stay silent, wait). No socket and no clock in here, so tests and
// fuzzers call it directly.
//
// ControllerState is shared by every connection and guarded by its mutex;
// a Session belongs to one connection (one thread) and holds that
// connection's symbol handles, which go with it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "controller/config.h"
#include "common/wire_codec.h"

namespace dz::controller {

class ControllerState {
public:
    explicit ControllerState(Config config);

    ControllerState(const ControllerState&) = delete;
    ControllerState& operator=(const ControllerState&) = delete;

    const Config& config() const noexcept { return m_config; }

    // Index of the area at `group`, or -1. Areas never change after start.
    int find_area(uint32_t group) const noexcept;
    // Index of the variable of this name (case-insensitive), or -1.
    int find_variable(const std::string& name) const;

    // Handles live across all sessions (for tests and diagnostics).
    uint32_t open_handles() const noexcept { return m_open_handles.load(); }

    // Guarded by mutex(): the memory and the run state.
    std::mutex& mutex() noexcept { return m_mutex; }
    std::vector<uint8_t>& area_bytes(int index) noexcept { return m_config.areas[index].bytes; }
    uint32_t run_state = kRunStateRun;
    uint32_t device_state = 0;

private:
    friend class Session;
    uint32_t next_handle() noexcept;

    Config m_config;
    std::unordered_map<std::string, int> m_by_name;  // folded name -> variable
    std::unordered_map<uint32_t, int> m_by_group;    // index group -> area
    std::mutex m_mutex;
    std::atomic<uint32_t> m_open_handles{0};
    std::atomic<uint32_t> m_handle_counter{0};
};

// One connection's protocol state. Its symbol handles are released when it
// is destroyed.
class Session {
public:
    explicit Session(ControllerState& state);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool greeted = false;       // a valid Hello was answered
    bool frozen = false;        // a freeze fault fired: answer nothing more
    uint32_t requests = 0;      // requests after the Hello
    std::vector<uint32_t> fired;  // per fault rule: times it applied

    // A new handle for the variable, or 0 when the session holds the most
    // it may. Handles are never 0 and unique across the controller.
    uint32_t open_handle(int variable);
    // The variable of a handle of this session, or -1.
    int variable_of(uint32_t handle) const;
    bool close_handle(uint32_t handle);
    size_t handle_count() const noexcept { return m_handles.size(); }

private:
    ControllerState& m_state;
    std::unordered_map<uint32_t, int> m_handles;
};

// What the socket layer does with one received frame.
struct Response {
    std::vector<uint8_t> reply;  // bytes to send; may be empty
    bool close = false;          // close the connection after sending
    bool freeze = false;         // send nothing now or later; keep the connection open
    uint32_t delay_ms = 0;       // wait this long before sending
};

// Handles one whole frame (header and payload, `size` bytes). Never throws
// for any input except std::bad_alloc.
Response handle_frame(ControllerState& state, Session& session, const uint8_t* frame,
                      size_t size);

// What a frame's header alone settles, before its payload is read: a frame
// that breaks the protocol's rules whatever its payload (before the Hello,
// anything but a Hello of its exact size; the reply flag) gets the answer
// that handle_frame would give the whole frame, and true. False when the
// payload is needed. So a sender that has not said Hello makes the
// controller hold no more than a Hello's bytes.
bool answer_header(const Session& session, const wire::Header& header, Response& out);

// The most bytes that answering this whole frame holds at once: the reply
// and the payload it is built from. For the memory budget. May throw
// std::bad_alloc.
size_t reply_memory(const uint8_t* frame, size_t size);

}  // namespace dz::controller
