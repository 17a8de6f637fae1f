// One TCP connection to a Modbus TCP device: one request at a time, each
// answered by the reply with its transaction id, unit and function.
//
// It keeps the rule of the wire protocol's connection: anything unexpected
// (a time-out, a broken stream, a reply that is malformed or answers
// another request, bytes nobody asked for) closes it, so a late reply dies
// with its connection. Modbus has no hello: Open is the TCP connection.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "router/wire_connection.h"
#include "router/modbus/modbus_codec.h"
#include "router/routes.h"
#include "router/socket.h"

namespace dz::router {

class ModbusConnection {
public:
    bool IsOpen() const noexcept { return m_stream.IsOpen(); }
    void Close() noexcept
    {
        m_stream.Close();
        m_watch.Forget();
    }

    // Connects within connectTimeoutMs; the unreachable HRESULT otherwise.
    HRESULT Open(const Endpoint& endpoint, DWORD connectTimeoutMs) noexcept;

    // As Connection::IsReadyForRequest, by the same rule: true when the
    // connection can take a request, false (and closed) when it cannot.
    bool IsReadyForRequest() noexcept;

    // Sends one request to `unit` and waits for its reply before the deadline.
    // S_OK means a checked reply came, normal or exception, in *reply (a
    // view valid until the next call). Every failure closes the connection.
    HRESULT Exchange(uint8_t unit, const modbus::Request& request, const Deadline& deadline,
                     modbus::Reply* reply) noexcept;

private:
    TcpStream m_stream;
    uint16_t m_nextId = 1;
    uint8_t m_frame[2 * modbus::kMaxFrameSize];
    ReplyWatch m_watch;
};

}  // namespace dz::router
