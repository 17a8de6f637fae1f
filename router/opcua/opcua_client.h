// The OPC UA client's connection: one secure channel and one session over
// a byte stream that its owner connects, one request at a time.
//
// connect() says Hello, opens the channel with the security policy, finds an
// endpoint of that policy and an identity token policy of the identity's
// type (GetEndpoints), and creates and activates a session. Each service
// call then renews the channel's token first once three quarters of its
// lifetime have passed, and creates a new session first when there is none
// (the server closed it, or it has been idle for its whole time-out): a
// request once sent is never sent again, so the request that meets a closed
// session fails and the next one gets a new session.
//
// Anything unexpected on the stream (no reply by the deadline, a broken
// stream, an Error message, bytes that break the protocol or our limits, a
// reply to another request) closes the connection, so that a late reply can
// never be taken for the answer to a later request; is_open() tells. Plain
// C++17, no Windows header: the stream is an interface.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "router/opcua/opcua_binary.h"
#include "router/opcua/opcua_security.h"
#include "router/opcua/opcua_services.h"
#include "router/opcua/opcua_status.h"
#include "router/opcua/opcua_transport.h"

namespace dz::opcua {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// The bytes under the client: a connected stream.
class Stream {
public:
    enum class Io { Ok, Timeout, Closed };
    virtual ~Stream() = default;
    // All of the bytes, before the deadline.
    virtual Io send_all(const uint8_t* data, size_t size, TimePoint deadline) = 0;
    // At least one and at most `capacity` bytes, before the deadline.
    virtual Io receive_some(uint8_t* buffer, size_t capacity, TimePoint deadline, size_t& received) = 0;
};

// A call's outcome: an OPC UA status code, and whether the client found it
// itself (a time-out, a lost stream, bad bytes, a missing endpoint) rather
// than the server answering with it.
struct Status {
    uint32_t code = 0;
    bool local = false;
    bool good() const { return !is_bad(code); }
};

// One message as the client sends it, told to an observer (a request
// trace): the service ("Hello" for the transport's Hello), the request
// handle of its header (0 for the Hello), and the nodes it names in their
// text form: each node of a Read and a Write with its attribute (null for
// the Value) and index range (empty for the whole value), of a Browse and
// RegisterNodes, and the starting node of each
// TranslateBrowsePathsToNodeIds path with its relative path. Nothing else
// of a message is told: no value, continuation point, nonce, token,
// certificate or identity.
struct SentNode {
    std::string node;
    const char* attribute = nullptr;
    std::string path;
    std::string range;
};
struct SentMessage {
    const char* service = "";
    uint32_t request_handle = 0;
    std::vector<SentNode> nodes;
};

class MessageObserver {
public:
    virtual ~MessageObserver() = default;
    // After the message went out, or failed to while it was being sent (a
    // time-out, a broken stream: the server may have some of it). Must not
    // throw.
    virtual void sent(const SentMessage& message) noexcept = 0;
    // False while the observer wants nothing: the client then builds no
    // message for it.
    virtual bool observing() const noexcept { return true; }
};

struct ClientOptions {
    std::string endpoint_url;
    TransportLimits limits{65536, 65536, 16u << 20, 0};  // ours, announced in the Hello
    uint32_t requested_lifetime_ms = 600000;
    double session_timeout_ms = 120000;
    std::string session_name = "DaZozozo";
    std::string application_uri = "urn:dazozozo:router";
    std::string product_uri = "urn:dazozozo";
    std::string application_name = "DaZozozo router";
};

class Client {
public:
    Client(Stream& stream, ClientOptions options, SecurityPolicy& policy, UserIdentity& identity);

    // Hello through ActivateSession. A server without an endpoint of our
    // policy gives BadSecurityPolicyRejected, one without a token policy of
    // our identity's type, or that refuses its token, BadIdentityTokenRejected
    // (both local when the endpoints said so).
    Status connect(TimePoint deadline);
    // CloseSession and CloseSecureChannel, as far as the deadline allows;
    // closed after it either way.
    void close(TimePoint deadline);
    bool is_open() const { return m_open; }
    // True when the channel's token has outlived its lifetime (the server
    // will have closed the channel): the owner reconnects before a request.
    bool expired(TimePoint now) const;
    // True when bytes came that no request asked for.
    bool has_unasked_bytes() const { return m_in_end != m_in_begin; }

    Status get_endpoints(std::vector<EndpointDescription>& out, TimePoint deadline);
    Status read(const std::vector<ReadValueId>& nodes, std::vector<DataValue>& out, TimePoint deadline);
    Status write(const std::vector<WriteValue>& nodes, std::vector<uint32_t>& results, TimePoint deadline);
    Status browse(const std::vector<BrowseDescription>& nodes, uint32_t max_references,
                  std::vector<BrowseResult>& out, TimePoint deadline);
    Status browse_next(bool release, const std::vector<Bytes>& points, std::vector<BrowseResult>& out,
                       TimePoint deadline);
    Status translate(const std::vector<BrowsePath>& paths, std::vector<BrowsePathResult>& out, TimePoint deadline);
    Status register_nodes(const std::vector<NodeId>& nodes, std::vector<NodeId>& out, TimePoint deadline);
    Status unregister_nodes(const std::vector<NodeId>& nodes, TimePoint deadline);

    // Tells observer of each message sent from now on (null: none). Nothing
    // is built for it while there is none, or while it is not observing.
    void set_observer(MessageObserver* observer) { m_observer = observer; }

    // What the server announced.
    const TransportLimits& peer_limits() const { return m_peer; }
    uint32_t channel_id() const { return m_channel_id; }
    uint32_t token_id() const { return m_token_id; }
    // Counts, for tests and the trace: tokens renewed, sessions created.
    uint32_t renewals() const { return m_renewals; }
    uint32_t sessions_created() const { return m_sessions_created; }
    bool has_session() const { return m_session; }
    // True when the next service call creates a session first: there is
    // none, or it has been idle for its whole time-out. What was registered
    // in the session before is gone by then.
    bool needs_new_session(TimePoint now) const;

private:
    using BodyFn = std::function<std::vector<uint8_t>(const RequestHeader&)>;
    // The nodes a request names, for the observer.
    using NodesFn = std::function<void(std::vector<SentNode>&)>;
    // A service call on the session: the channel renewed and a session made
    // first when due.
    Status service(uint32_t request_type, const BodyFn& encode, Response& out, TimePoint deadline,
                   bool needs_session = true, const NodesFn& nodes = nullptr);
    // One request and its response, on the channel as it is.
    Status request(MessageType type, uint32_t request_type, const BodyFn& encode, Response& out,
                   TimePoint deadline, bool with_session, const NodesFn& nodes = nullptr);
    // Tells the observer, if any, of a message sent.
    void observe(const char* service, uint32_t request_handle, const NodesFn& nodes) noexcept;
    Status open_channel(SecurityTokenRequestType kind, TimePoint deadline);
    Status create_session(TimePoint deadline);
    Status send_message(MessageType type, uint32_t request_id, const std::vector<uint8_t>& body, TimePoint deadline);
    Status receive_message(MessageType type, uint32_t request_id, TimePoint deadline);
    Status read_chunk(TimePoint deadline, const uint8_t*& chunk, size_t& size);
    Status fill(size_t needed, TimePoint deadline);
    Status lost(uint32_t code, bool local = true);
    RequestHeader header(bool with_session, TimePoint deadline);

    Stream& m_stream;
    ClientOptions m_options;
    SecurityPolicy& m_policy;
    UserIdentity& m_identity;

    bool m_open = false;
    TransportLimits m_peer;
    SequenceCounter m_send_sequence;
    ChunkAssembler m_assembler;
    uint32_t m_channel_id = 0;
    uint32_t m_token_id = 0;
    uint32_t m_previous_token_id = 0;
    TimePoint m_token_received;
    uint32_t m_token_lifetime_ms = 0;
    uint32_t m_next_request_id = 1;
    uint32_t m_next_handle = 1;

    UserTokenPolicy m_token_policy;
    bool m_session = false;
    NodeId m_authentication_token;
    double m_session_timeout_ms = 0;
    TimePoint m_session_used;

    MessageObserver* m_observer = nullptr;
    uint32_t m_renewals = 0;
    uint32_t m_sessions_created = 0;

    std::vector<uint8_t> m_in;  // received bytes: [m_in_begin, m_in_end) not taken yet
    size_t m_in_begin = 0;
    size_t m_in_end = 0;
    std::vector<uint8_t> m_message;  // the last message's body
};

}  // namespace dz::opcua
