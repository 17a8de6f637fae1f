// One connection to an OPC UA server: the TCP stream, and over it the OPC
// UA client core's secure channel and session (opcua/opcua_client.h) with
// the security policy None and the anonymous identity.
//
// It keeps the rule of the other connections: anything unexpected on the
// stream closes it, so a late reply dies with its connection, and a
// connection is looked at before a request as theirs are (ReplyWatch);
// besides, one whose channel token has outlived its lifetime is not used
// again (the server has closed the channel).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>

#include "router/wire_connection.h"
#include "router/opcua/opcua_client.h"
#include "router/routes.h"
#include "router/socket.h"

namespace dz::router {

// The status of a call as an HRESULT: a local failure as the router's own
// (time-out, lost connection, bad reply), a server's status by the OPC UA
// status table (OpcUaHresult).
HRESULT OpcUaCallHresult(const opcua::Status& status) noexcept;
// An OPC UA status code's HRESULT: S_OK for Good and Uncertain ones, the
// code's own HRESULT where it has one, DZ_E_OPCUA_BAD_STATUS otherwise.
HRESULT OpcUaHresult(uint32_t code) noexcept;

class OpcUaConnection {
public:
    OpcUaConnection();
    ~OpcUaConnection();

    bool IsOpen() const noexcept { return m_stream.IsOpen() && m_client && m_client->is_open(); }
    // Ends the session and the channel as far as a short wait allows, then
    // closes the socket.
    void Close() noexcept;

    // Connects within connectTimeoutMs (the unreachable HRESULT otherwise),
    // then opens the channel and the session within timeoutMs: an endpoint
    // without the policy None fails with DZ_E_OPCUA_NO_NONE_POLICY, one that
    // refuses anonymous sessions with DZ_E_OPCUA_ANONYMOUS_REFUSED. A failed
    // Open leaves the connection closed.
    HRESULT Open(const Endpoint& endpoint, DWORD connectTimeoutMs, DWORD timeoutMs) noexcept;

    // As Connection::IsReadyForRequest: true when the connection can take a
    // request, false (and closed) when it cannot.
    bool IsReadyForRequest() noexcept;

    // The client for one request's calls; Called() after the last of them,
    // which hands the connection to the idle watcher until the next
    // IsReadyForRequest (an Open leaves it to the caller, whose request goes
    // on without a look).
    opcua::Client& Client() noexcept { return *m_client; }
    const opcua::Client& Client() const noexcept { return *m_client; }
    void Called() noexcept;
    // Tells observer of what this connection's clients send (null: none).
    void SetObserver(opcua::MessageObserver* observer) noexcept
    {
        m_observer = observer;
        if (m_client) m_client->set_observer(observer);
    }
    // Each new session counts one up: handles registered in an earlier one
    // are not used in a later one.
    uint32_t Session() const noexcept { return m_client ? m_client->sessions_created() + m_opens * 0x10000u : 0; }
    // The session that the next request will be made in: Session() when the
    // connection can take a request (as IsReadyForRequest) and its session
    // is live; 0 when that request will connect or create a session first.
    uint32_t NextSession() noexcept
    {
        return IsReadyForRequest() && !m_client->needs_new_session(opcua::Clock::now()) ? Session() : 0;
    }

private:
    class Stream;
    TcpStream m_stream;
    std::unique_ptr<Stream> m_adapter;
    opcua::SecurityPolicyNone m_policy;
    opcua::AnonymousIdentity m_identity;
    std::unique_ptr<opcua::Client> m_client;
    ReplyWatch m_watch;
    uint32_t m_opens = 0;
    opcua::MessageObserver* m_observer = nullptr;
};

// A deadline of the OPC UA client core, milliseconds from now.
inline opcua::TimePoint OpcUaDeadline(DWORD milliseconds) noexcept
{
    return opcua::Clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace dz::router
