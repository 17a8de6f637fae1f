// The connection to an OPC UA server (see opcua_connection.h), and the one
// table from OPC UA status codes to the router's HRESULTs.
#include "router/opcua_connection.h"

#include <new>
#include <string>

#include "com/com.h"
#include "router/opcua/opcua_status.h"
#include "common/status.h"

namespace dz::router {
namespace {

namespace st = opcua::status;

// How long Close waits for the server to take CloseSession.
constexpr DWORD kCloseWaitMs = 200;

// The lookup clears the low 16 bits of the status it is given, so an entry can match only if its
// code has those bits zero.
struct StatusHresult {
    uint32_t code;
    int32_t hresult;
};

// The OPC UA status codes a script can meet, each with its HRESULT.
constexpr StatusHresult kStatusHresults[] = {
    {st::BadNodeIdUnknown, wire::kHrOpcUaNodeUnknown},
    {st::BadNoMatch, wire::kHrOpcUaNodeUnknown},
    {st::BadNodeIdInvalid, wire::kHrOpcUaNodeIdInvalid},
    {st::BadBrowseNameInvalid, wire::kHrOpcUaNodeIdInvalid},
    {st::BadTypeMismatch, wire::kHrOpcUaTypeMismatch},
    {st::BadUserAccessDenied, wire::kHrOpcUaAccessDenied},
    {st::BadNotWritable, wire::kHrOpcUaNotWritable},
    {st::BadNotReadable, wire::kHrOpcUaNotReadable},
    {st::BadTooManyOperations, wire::kHrOpcUaTooManyOperations},
    {st::BadSessionIdInvalid, wire::kHrOpcUaSessionInvalid},
    {st::BadSessionClosed, wire::kHrOpcUaSessionInvalid},
    {st::BadSessionNotActivated, wire::kHrOpcUaSessionInvalid},
    {st::BadTimeout, wire::kHrOpcUaServerTimeout},
    {st::BadOutOfRange, wire::kHrOpcUaOutOfRange},
    {st::BadIndexRangeInvalid, wire::kHrOpcUaOutOfRange},
    {st::BadIndexRangeNoData, wire::kHrOpcUaOutOfRange},
    {st::BadResponseTooLarge, wire::kHrOpcUaTooLarge},
    {st::BadRequestTooLarge, wire::kHrOpcUaTooLarge},
    {st::BadTcpMessageTooLarge, wire::kHrOpcUaTooLarge},
    {st::BadEncodingLimitsExceeded, wire::kHrOpcUaTooLarge},
    {st::BadTooManySessions, wire::kHrOpcUaServerBusy},
    {st::BadTcpServerTooBusy, wire::kHrOpcUaServerBusy},
    {st::BadResourceUnavailable, wire::kHrOpcUaServerBusy},
    {st::BadShutdown, wire::kHrOpcUaServerHalted},
    {st::BadServerHalted, wire::kHrOpcUaServerHalted},
    {st::BadWriteNotSupported, wire::kHrOpcUaWriteNotSupported},
    {st::BadServiceUnsupported, wire::kHrOpcUaNotSupported},
    {st::BadNotSupported, wire::kHrOpcUaNotSupported},
    {st::BadAttributeIdInvalid, wire::kHrOpcUaAttributeInvalid},
    {st::BadSecurityPolicyRejected, wire::kHrOpcUaNoNonePolicy},
    {st::BadSecurityModeRejected, wire::kHrOpcUaNoNonePolicy},
    {st::BadIdentityTokenRejected, wire::kHrOpcUaAnonymousRefused},
    {st::BadIdentityTokenInvalid, wire::kHrOpcUaAnonymousRefused},
};

}  // namespace

HRESULT OpcUaHresult(uint32_t code) noexcept
{
    if (!opcua::is_bad(code)) return S_OK;
    // The low half of a status code carries extra information bits, not the code itself, so it is
    // masked off: 0x80340001 still finds the entry for 0x80340000. The first matching row wins.
    for (const StatusHresult& s : kStatusHresults)
        if (s.code == (code & 0xffff0000u)) return s.hresult;
    return wire::kHrOpcUaBadStatus;
}

// The same code can mean two things, so the origin decides: BadTimeout from the server becomes
// kHrOpcUaServerTimeout through the table, while a local BadTimeout becomes kHrTimeout.
HRESULT OpcUaCallHresult(const opcua::Status& status) noexcept
{
    if (status.good()) return S_OK;
    if (!status.local) return OpcUaHresult(status.code);
    switch (status.code) {
    case st::BadTimeout: return wire::kHrTimeout;
    case st::BadConnectionClosed:
    case st::BadNotConnected:
    case st::BadSecureChannelClosed: return wire::kHrConnectionLost;
    case st::BadSecurityPolicyRejected: return wire::kHrOpcUaNoNonePolicy;
    case st::BadIdentityTokenRejected: return wire::kHrOpcUaAnonymousRefused;
    case st::BadRequestTooLarge: return wire::kHrOpcUaTooLarge;
    case st::BadTcpEndpointUrlInvalid: return wire::kHrInvalidData;
    // Any other local failure is reported as a bad reply, so a new local code that needs its own
    // HRESULT must get a case above.
    default: return wire::kHrBadReply;
    }
}

// The TCP stream as the client core's stream, with the core's deadlines
// turned into the socket layer's.
class OpcUaConnection::Stream final : public opcua::Stream {
public:
    // Keeps only a reference, so the TcpStream must outlive this object.
    explicit Stream(TcpStream& stream) : m_stream(stream) {}

    Io send_all(const uint8_t* data, size_t size, opcua::TimePoint deadline) override
    {
        // The remaining time is worked out anew at each call, so successive sends and receives
        // under one deadline share its time instead of each getting the full span.
        return IoOf(m_stream.SendAll(data, size, Deadline(RemainingMs(deadline))));
    }
    Io receive_some(uint8_t* buffer, size_t capacity, opcua::TimePoint deadline, size_t& received) override
    {
        return IoOf(m_stream.ReceiveSome(buffer, capacity, Deadline(RemainingMs(deadline)), &received));
    }

private:
    static DWORD RemainingMs(opcua::TimePoint deadline)
    {
        const auto now = opcua::Clock::now();
        // Without this a passed deadline would give a negative count, which turns into a huge wait
        // as a DWORD.
        if (deadline <= now) return 0;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The cast to milliseconds truncates, so one is added: 0.4 ms left waits 1 ms rather than
        // 0, and 1500.7 ms waits 1501. Very distant deadlines are capped so that the value fits a
        // DWORD.
        return ms > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(ms + 1);
    }
    static Io IoOf(HRESULT hr)
    {
        if (SUCCEEDED(hr)) return Io::Ok;
        // Every failure other than a time-out counts as a closed stream.
        return hr == wire::kHrTimeout ? Io::Timeout : Io::Closed;
    }
    TcpStream& m_stream;
};

OpcUaConnection::OpcUaConnection() = default;

OpcUaConnection::~OpcUaConnection()
{
    Close();
}

void OpcUaConnection::Close() noexcept
{
    // The stream taken back from the idle watcher first; one that is gone
    // gets no goodbye.
    if (m_client && m_client->is_open() && m_stream.IsOpen() && m_watch.AllowsRequest(m_stream)) {
        // Close is noexcept and also runs from the destructor, so running out of memory during the
        // goodbye must not escape; the socket is closed below either way.
        try {
            m_client->close(OpcUaDeadline(kCloseWaitMs));
        } catch (const std::bad_alloc&) {
        }
    }
    // The client object stays, so Session() can still read it; IsOpen() turns false through the
    // stream.
    m_stream.Close();
    m_watch.Forget();
}

HRESULT OpcUaConnection::Open(const Endpoint& endpoint, DWORD connectTimeoutMs, DWORD timeoutMs) noexcept
{
    Close();
    RETURN_IF_FAILED(m_stream.Open(endpoint, connectTimeoutMs));
    const HRESULT hr = com_boundary([&]() -> HRESULT {
        opcua::ClientOptions options;
        options.endpoint_url.reserve(endpoint.url.size());
        for (wchar_t c : endpoint.url) options.endpoint_url += static_cast<char>(c);  // ASCII (opcua_route.cpp)
        // Made once and kept across reopenings, since it refers to the m_stream member, which is
        // the same object each time.
        if (!m_adapter) m_adapter.reset(new Stream(m_stream));
        m_client.reset(new opcua::Client(*m_adapter, std::move(options), m_policy, m_identity));
        // Set before connect, so that the observer is already in place for the messages of the
        // handshake.
        m_client->set_observer(m_observer);
        // Each Open has a new client with its own session count, so this keeps session numbers
        // apart: with a count of 1, the first opening gives 0x10001 and the second 0x20001.
        ++m_opens;
        const opcua::Status s = m_client->connect(OpcUaDeadline(timeoutMs));
        return OpcUaCallHresult(s);
    });
    if (FAILED(hr)) {
        m_stream.Close();
        m_watch.Forget();
    }
    return hr;
}

bool OpcUaConnection::IsReadyForRequest() noexcept
{
    // This also guarantees that m_client is not null for the calls below.
    if (!IsOpen()) return false;
    if (!m_client->expired(opcua::Clock::now()) && m_watch.AllowsRequest(m_stream)) return true;
    // Unlike Close(), this drops the socket without trying to end the session.
    m_stream.Close();
    m_watch.Forget();
    return false;
}

void OpcUaConnection::Called() noexcept
{
    // The client may have closed itself during the call; the socket must then go too, so that the
    // next request reconnects.
    if (!m_client || !m_client->is_open()) {
        m_stream.Close();
        m_watch.Forget();
        return;
    }
    m_watch.Replied(m_stream, m_client->has_unasked_bytes());
}

}  // namespace dz::router
