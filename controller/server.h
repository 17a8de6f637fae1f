// The thin socket layer around the request handler: one listening socket,
// one thread per connection (at most the configured number at once), each
// reading whole frames and writing what handle_frame answers. Portable:
// POSIX sockets natively, Winsock on Windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "controller/controller_state.h"
#include "controller/trace_log.h"

namespace dz::controller {

class Server {
public:
    explicit Server(ControllerState& state);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens on an IPv4 address; port 0 picks a free one.
    // Returns false with a reason in `error`.
    bool listen(const std::string& address, uint16_t port, std::string& error);
    uint16_t port() const noexcept;

    // Every frame answered from now on gets its lines in the trace (which
    // outlives the server); null: none.
    void set_trace(TraceLog* trace) noexcept;

    // Accepts and serves until `stop` becomes true, then closes every
    // connection and waits for their threads.
    void run(const std::atomic<bool>& stop);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Starts the socket library where the platform needs it (Winsock;
// controller/socket_compat.cpp).
bool start_sockets();

}  // namespace dz::controller
