// The client's secure channel and session (see opcua_client.h).
#include "router/opcua/opcua_client.h"

#include <random>

#include "router/opcua/opcua_status.h"

namespace dz::opcua {
namespace {

// Runs one OPC UA client conversation over a byte stream, one request at a time. connect()
// exchanges Hello and Acknowledge, opens the channel, picks a user token policy from the server's
// endpoints and creates the session. After that the typed services go through service(), which
// renews the token or replaces the session when due, and on to request(), which sends one message
// and waits for its response. A failure that leaves the stream or channel unusable goes through
// lost(), after which requests are refused until connect() runs again. A refusal by the server of
// a single service leaves the channel open.
constexpr size_t kNonceLength = 32;

// Reads the system clock because the result goes on the wire as a calendar time; deadlines and
// token ages are measured with Clock instead.
int64_t now_date_time()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return date_time_from_unix_ms(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Milliseconds until the deadline, cut down to whole ones, and 0 once it has passed.
uint32_t remaining_ms(TimePoint deadline)
{
    const auto now = Clock::now();
    if (now >= deadline) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Clamped because a plain cast would wrap: 50 days is 4,320,000,000 ms, which would become
    // 25,032,704, about seven hours.
    return ms > 0xffffffffLL ? 0xffffffffu : static_cast<uint32_t>(ms);
}

// Results that mean the session can't be used any more while the channel still can. request() then
// clears m_session, and the next service() call that needs a session creates one; the call that
// got the code is not repeated.
bool session_gone(uint32_t code)
{
    return code == status::BadSessionIdInvalid || code == status::BadSessionClosed ||
           code == status::BadSessionNotActivated;
}

// The activation results that create_session() folds into the single code
// BadIdentityTokenRejected, so a caller has one code to test for refused credentials.
bool identity_refused(uint32_t code)
{
    return code == status::BadIdentityTokenRejected || code == status::BadIdentityTokenInvalid ||
           code == status::BadUserAccessDenied;
}

Bytes random_nonce()
{
    static std::mt19937 generator{std::random_device{}()};
    std::string nonce(kNonceLength, '\0');
    for (char& c : nonce) c = static_cast<char>(generator());
    return Bytes(std::move(nonce));
}

}  // namespace

// The assembler takes its limits from m_options, as `options` has been moved from by then. Members
// are initialised in the order of their declaration, so m_options must stay declared ahead of
// m_assembler.
Client::Client(Stream& stream, ClientOptions options, SecurityPolicy& policy, UserIdentity& identity)
    : m_stream(stream), m_options(std::move(options)), m_policy(policy), m_identity(identity),
      m_assembler(m_options.limits)
{
}

// Takes the connection state down and hands back the status, so a caller can write `return
// lost(...)`. Buffered input and a half-assembled message are dropped, since nothing after the
// failure can be matched to a request. The channel and token ids keep their old values until
// connect() clears them. `local` is true for a status decided on this side and false for one that
// stems from the server's answer.
Status Client::lost(uint32_t code, bool local)
{
    m_open = false;
    m_session = false;
    m_in_begin = m_in_end = 0;
    m_assembler.reset();
    return Status{code, local};
}

// An age of exactly the lifetime already counts as expired. A client that isn't open has no token
// to expire, so it yields false.
bool Client::expired(TimePoint now) const
{
    return m_open && now - m_token_received >= std::chrono::milliseconds(m_token_lifetime_ms);
}

// ---- bytes in and out -------------------------------------------------------

Status Client::fill(size_t needed, TimePoint deadline)
{
    if (m_in_end - m_in_begin >= needed) return Status{};
    // True when the unread bytes plus the free tail can't hold the request. With a buffer of 8192,
    // begin 8000, end 8100 and 200 needed, only 192 bytes remain from begin, so the 100 unread
    // ones move to the front.
    if (m_in.size() - m_in_begin < needed) {
        // Move what is left to the front, and grow to hold the chunk.
        std::copy(m_in.begin() + m_in_begin, m_in.begin() + m_in_end, m_in.begin());
        m_in_end -= m_in_begin;
        m_in_begin = 0;
        // Growing straight to the receive limit makes this a one-time step for chunks, as
        // read_chunk() refuses larger ones before it asks for their bytes.
        if (m_in.size() < needed) m_in.resize(std::max<size_t>(needed, m_options.limits.receive_buffer_size));
    }
    while (m_in_end - m_in_begin < needed) {
        size_t got = 0;
        // Offers all the free space, so one call may bring in more than was needed; the surplus
        // stays between m_in_begin and m_in_end for the next chunk.
        const Stream::Io io = m_stream.receive_some(m_in.data() + m_in_end, m_in.size() - m_in_end, deadline, got);
        if (io == Stream::Io::Timeout) return lost(status::BadTimeout);
        // Ok with no bytes is treated as the end of the stream; otherwise this loop could spin
        // without progress.
        if (io != Stream::Io::Ok || got == 0) return lost(status::BadConnectionClosed);
        m_in_end += got;
    }
    return Status{};
}

// Yields one whole chunk, header included, as a pointer into m_in. The bytes are valid only until
// the next fill(), so the caller must decode or copy them before reading again.
Status Client::read_chunk(TimePoint deadline, const uint8_t*& chunk, size_t& size)
{
    Status s = fill(kMessageHeaderSize, deadline);
    if (!s.good()) return s;
    MessageHeader h;
    if (!decode_message_header(m_in.data() + m_in_begin, kMessageHeaderSize, h))
        return lost(status::BadTcpMessageTypeInvalid);
    // The size comes from the wire, so it is checked before fill() would grow the buffer to match
    // it.
    if (h.size > m_options.limits.receive_buffer_size) return lost(status::BadTcpMessageTooLarge);
    s = fill(h.size, deadline);
    if (!s.good()) return s;
    chunk = m_in.data() + m_in_begin;
    size = h.size;
    m_in_begin += h.size;
    // Only the indexes go back to zero; the bytes stay where they are, so `chunk` still points at
    // valid data.
    if (m_in_begin == m_in_end) m_in_begin = m_in_end = 0;
    return Status{};
}

// Encodes a message as one or more chunks and sends them in order. An Open message identifies the
// security policy and certificates, while the other types name the current token. All chunks are
// built before the first is sent, so a message that is too large leaves the stream untouched.
Status Client::send_message(MessageType type, uint32_t request_id, const std::vector<uint8_t>& body,
                            TimePoint deadline)
{
    SecurityHeader security;
    if (type == MessageType::Open) {
        security.policy_uri = Bytes(m_policy.uri());
        security.sender_certificate = m_policy.sender_certificate();
        security.receiver_thumbprint = m_policy.receiver_thumbprint();
    } else {
        security.token_id = m_token_id;
    }
    std::vector<std::vector<uint8_t>> chunks;
    if (!split_message(type, m_channel_id, security, request_id, body, m_peer, m_send_sequence, m_policy, chunks))
        return Status{status::BadRequestTooLarge, true};  // nothing sent: the channel stays as it is
    for (const std::vector<uint8_t>& c : chunks) {
        const Stream::Io io = m_stream.send_all(c.data(), c.size(), deadline);
        // A timeout here may have left part of a chunk on the stream. The server would take the
        // next message for the rest of it, so the channel is given up.
        if (io == Stream::Io::Timeout) return lost(status::BadTimeout);
        if (io != Stream::Io::Ok) return lost(status::BadConnectionClosed);
    }
    return Status{};
}

// Collects chunks until the response to `request_id` is complete and leaves its body in m_message.
// Only one request is outstanding at a time, so a chunk for any other request, type or channel
// ends the connection.
Status Client::receive_message(MessageType type, uint32_t request_id, TimePoint deadline)
{
    for (;;) {
        const uint8_t* chunk = nullptr;
        size_t size = 0;
        Status s = read_chunk(deadline, chunk, size);
        if (!s.good()) return s;
        MessageHeader h;
        decode_message_header(chunk, size, h);
        if (h.type == MessageType::Error) {
            uint32_t code = 0;
            std::string reason;
            if (!decode_error(chunk + kMessageHeaderSize, size - kMessageHeaderSize, code, reason))
                return lost(status::BadDecodingError);
            // The code is the server's own, hence `false`. One that isn't bad is replaced, so that
            // a lost connection can't be reported as success.
            return lost(is_bad(code) ? code : status::BadCommunicationError, false);
        }
        const ChunkAssembler::Result r = m_assembler.add(chunk, size, m_policy);
        if (r == ChunkAssembler::Result::Error) return lost(m_assembler.error_status());
        // Checked on every chunk, not just the last. m_channel_id is 0 until the first Open
        // response has been accepted, so the server's choice of id passes during that exchange.
        if (m_assembler.type() != type || m_assembler.request_id() != request_id ||
            (m_channel_id != 0 && m_assembler.channel_id() != m_channel_id))
            return lost(status::BadTcpMessageTypeInvalid);
        if (type == MessageType::Open) {
            // Compared through Bytes so that a null policy URI differs from an empty one.
            if (m_assembler.security().policy_uri != Bytes(m_policy.uri())) return lost(status::BadSecurityChecksFailed);
        } else if (m_assembler.security().token_id != m_token_id &&
                   (m_previous_token_id == 0 || m_assembler.security().token_id != m_previous_token_id)) {
            return lost(status::BadSecureChannelTokenUnknown);
        }
        if (r == ChunkAssembler::Result::NeedMore) continue;
        if (r == ChunkAssembler::Result::Aborted) {
            // The server gave up on this response; the channel goes on.
            const uint32_t code = m_assembler.error_status();
            return Status{is_bad(code) ? code : status::BadCommunicationError, false};
        }
        m_message = m_assembler.body();
        return Status{};
    }
}

// Builds the header of one request and uses up a handle. Without a session the authentication
// token stays null, as CreateSession and the channel messages need.
RequestHeader Client::header(bool with_session, TimePoint deadline)
{
    RequestHeader h;
    if (with_session) h.authentication_token = m_authentication_token;
    h.timestamp = now_date_time();
    h.request_handle = m_next_handle++;
    h.timeout_hint = remaining_ms(deadline);
    return h;
}

// Tells the observer, if one is listening, what was sent. `nodes` is called only then, so the node
// ids aren't turned into text for nobody. Being noexcept, it can't disturb a request that is
// already on its way.
void Client::observe(const char* service, uint32_t request_handle, const NodesFn& nodes) noexcept
{
    if (!m_observer || !m_observer->observing()) return;
    try {
        SentMessage m;
        m.service = service;
        m.request_handle = request_handle;
        if (nodes) nodes(m.nodes);
        m_observer->sent(m);
    } catch (...) {
        // No memory for the note: the request goes on untold.
    }
}

// One full exchange: send, wait, decode and check. It neither renews the token nor creates a
// session, which is why open_channel(), create_session() and close() can call it directly without
// recursing into service(). The returned status carries the server's service result once a
// response has been decoded.
Status Client::request(MessageType type, uint32_t request_type, const BodyFn& encode, Response& out,
                       TimePoint deadline, bool with_session, const NodesFn& nodes)
{
    if (!m_open) return Status{status::BadNotConnected, true};
    // No request is outstanding here, so input that is already waiting answers nothing that was
    // asked, and the stream can't be trusted to be in step.
    if (has_unasked_bytes()) return lost(status::BadTcpMessageTypeInvalid);
    const RequestHeader h = header(with_session, deadline);
    const uint32_t request_id = m_next_request_id++;
    Status s = send_message(type, request_id, encode(h), deadline);
    // Told once any of it may have gone out: sent, or lost on the way.
    if (s.good() || !m_open) observe(service_name(request_type), h.request_handle, nodes);
    if (!s.good()) return s;
    if (type == MessageType::Close) return Status{};  // no response
    s = receive_message(type, request_id, deadline);
    if (!s.good()) return s;
    // The request id matched the chunks; the handle inside the body must match too, or the
    // response belongs to something else.
    if (!decode_response(m_message.data(), m_message.size(), response_type_for(request_type), out) ||
        out.header.request_handle != h.request_handle)
        return lost(status::BadDecodingError);
    // A bad service result counts as use as well, since the request did reach the server. Calls
    // without a session don't extend its idle time.
    if (with_session) m_session_used = Clock::now();
    if (session_gone(out.header.service_result)) m_session = false;
    return Status{out.header.service_result, false};
}

// ---- channel and session ----------------------------------------------------

Status Client::open_channel(SecurityTokenRequestType kind, TimePoint deadline)
{
    OpenSecureChannelRequest r;
    r.request_type = kind;
    r.security_mode = m_policy.mode();
    r.client_nonce = m_policy.client_nonce();
    r.requested_lifetime = m_options.requested_lifetime_ms;
    Response out;
    const Status s = request(
        MessageType::Open, encoding::OpenSecureChannelRequest,
        [&](const RequestHeader& h) { return encode_open_secure_channel(h, r); }, out, deadline, false);
    if (!s.good()) {
        // A refused channel is no channel.
        if (m_open) lost(s.code, s.local);
        return s;
    }
    // A renewal must keep the channel id. A zero lifetime is refused because such a token would be
    // expired on arrival.
    if (out.type_id != encoding::OpenSecureChannelResponse || out.security_token.channel_id == 0 ||
        (kind == SecurityTokenRequestType::Renew && out.security_token.channel_id != m_channel_id) ||
        out.security_token.revised_lifetime == 0)
        return lost(status::BadDecodingError);
    m_channel_id = out.security_token.channel_id;
    // One older token is remembered at most: renewing from token 7 to 8 keeps 7 acceptable, and
    // the next renewal to 9 drops 7 and keeps 8.
    m_previous_token_id = kind == SecurityTokenRequestType::Renew ? m_token_id : 0;
    m_token_id = out.security_token.token_id;
    m_token_lifetime_ms = out.security_token.revised_lifetime;
    m_token_received = Clock::now();
    if (kind == SecurityTokenRequestType::Renew) ++m_renewals;
    return Status{};
}

// Creates and activates a session on the open channel. connect() must have chosen m_token_policy
// first; service() calls this again later when a session has to be replaced.
Status Client::create_session(TimePoint deadline)
{
    CreateSessionRequest r;
    r.application_uri = m_options.application_uri;
    r.product_uri = m_options.product_uri;
    r.application_name = m_options.application_name;
    r.endpoint_url = m_options.endpoint_url;
    r.session_name = m_options.session_name;
    r.client_nonce = random_nonce();
    r.requested_timeout = m_options.session_timeout_ms;
    r.max_response_message_size = m_options.limits.max_message_size;
    Response created;
    Status s = request(
        MessageType::Message, encoding::CreateSessionRequest,
        [&](const RequestHeader& h) { return encode_create_session(h, r); }, created, deadline, false);
    if (!s.good()) return s;
    // Must be stored before activation, whose request header carries it.
    m_authentication_token = created.authentication_token;
    m_session_timeout_ms = created.revised_session_timeout;

    // Built anew for each session because it depends on the nonce the server has just sent.
    const ExtensionObject token = m_identity.token(m_token_policy, created.server_nonce);
    Response activated;
    s = request(
        MessageType::Message, encoding::ActivateSessionRequest,
        [&](const RequestHeader& h) { return encode_activate_session(h, token); }, activated, deadline, true);
    if (!s.good()) {
        if (identity_refused(s.code)) return Status{status::BadIdentityTokenRejected, false};
        return s;
    }
    // Set only after activation: a session that was created but not activated can't serve
    // requests.
    m_session = true;
    m_session_used = Clock::now();
    ++m_sessions_created;
    return Status{};
}

// Starts from scratch on a stream that is ready to carry bytes: ids, sequence numbers, buffered
// input and partial messages of an earlier connection are all cleared. Hello and Acknowledge are
// handled here rather than in request(), as no channel exists yet to carry a request id or token.
Status Client::connect(TimePoint deadline)
{
    m_open = false;
    m_session = false;
    m_channel_id = m_token_id = m_previous_token_id = 0;
    m_send_sequence = SequenceCounter();
    m_assembler.reset();
    m_in_begin = m_in_end = 0;
    // Refused before anything is sent, so the server sees nothing of this attempt.
    if (m_options.endpoint_url.size() > kMaxEndpointUrlLength) return Status{status::BadTcpEndpointUrlInvalid, true};

    const std::vector<uint8_t> hello = encode_hello(m_options.limits, m_options.endpoint_url);
    const Stream::Io io = m_stream.send_all(hello.data(), hello.size(), deadline);
    observe("Hello", 0, nullptr);
    if (io == Stream::Io::Timeout) return lost(status::BadTimeout);
    if (io != Stream::Io::Ok) return lost(status::BadConnectionClosed);
    const uint8_t* chunk = nullptr;
    size_t size = 0;
    Status s = read_chunk(deadline, chunk, size);
    if (!s.good()) return s;
    MessageHeader h;
    decode_message_header(chunk, size, h);
    if (h.type == MessageType::Error) {
        uint32_t code = 0;
        std::string reason;
        if (!decode_error(chunk + kMessageHeaderSize, size - kMessageHeaderSize, code, reason))
            return lost(status::BadDecodingError);
        return lost(is_bad(code) ? code : status::BadCommunicationError, false);
    }
    uint32_t version = 0;
    if (h.type != MessageType::Acknowledge ||
        !decode_acknowledge(chunk + kMessageHeaderSize, size - kMessageHeaderSize, version, m_peer))
        return lost(status::BadTcpMessageTypeInvalid);
    // Our chunks go out no larger than either side's buffer allows.
    m_peer.receive_buffer_size = std::min(m_peer.receive_buffer_size, m_options.limits.send_buffer_size);
    if (has_unasked_bytes()) return lost(status::BadTcpMessageTypeInvalid);
    // Set before the channel exists because request() refuses to send while m_open is false.
    m_open = true;

    s = open_channel(SecurityTokenRequestType::Issue, deadline);
    if (!s.good()) return s;

    std::vector<EndpointDescription> endpoints;
    // Goes through service() without asking for a session, since none can be created until a token
    // policy has been picked.
    s = get_endpoints(endpoints, deadline);
    if (!s.good()) return s;
    const EndpointDescription* endpoint = nullptr;
    // This pass only tells a missing security policy apart from a missing user token, so that each
    // gets its own status.
    for (const EndpointDescription& e : endpoints)
        if (e.security_mode == m_policy.mode() && e.security_policy_uri == Bytes(m_policy.uri())) {
            endpoint = &e;
            break;
        }
    if (!endpoint) return Status{status::BadSecurityPolicyRejected, true};
    const UserTokenPolicy* policy = nullptr;
    // Looks through every endpoint with the right mode and policy, not just the first. If the
    // first offers only certificate tokens and the second a user name, a user name identity takes
    // the second's policy.
    for (const EndpointDescription& e : endpoints) {
        if (e.security_mode != m_policy.mode() || e.security_policy_uri != Bytes(m_policy.uri())) continue;
        for (const UserTokenPolicy& p : e.user_identity_tokens)
            if (p.token_type == m_identity.token_type()) {
                policy = &p;
                break;
            }
        // The inner break leaves only the token loop; this one keeps the first match from being
        // replaced by a later endpoint's.
        if (policy) break;
    }
    if (!policy) return Status{status::BadIdentityTokenRejected, true};
    // Copied because `policy` points into the local `endpoints`, while later sessions need it
    // after connect() has returned.
    m_token_policy = *policy;
    return create_session(deadline);
}

// Ends the session first, while there is still a channel to carry the request, and then the
// channel. Results are ignored, as the connection is given up either way. It calls request()
// rather than service(), so closing never renews a token or creates a session.
void Client::close(TimePoint deadline)
{
    if (m_open && m_session) {
        Response out;
        request(
            MessageType::Message, encoding::CloseSessionRequest,
            [](const RequestHeader& h) { return encode_close_session(h, true); }, out, deadline, true);
    }
    // Tested again because the CloseSession exchange may itself have lost the connection.
    if (m_open) {
        Response out;
        request(
            MessageType::Close, encoding::CloseSecureChannelRequest,
            [](const RequestHeader& h) { return encode_close_secure_channel(h); }, out, deadline, false);
    }
    lost(status::BadConnectionClosed);
}

// The entry point for the typed services. The order matters: the token is renewed first, because
// creating a session already needs a channel with a valid one. The caller's deadline covers the
// renewal, the new session and the request together.
Status Client::service(uint32_t request_type, const BodyFn& encode, Response& out, TimePoint deadline,
                       bool needs_session, const NodesFn& nodes)
{
    if (!m_open) return Status{status::BadNotConnected, true};
    const TimePoint now = Clock::now();
    if (expired(now)) return lost(status::BadSecureChannelClosed);
    // Renews once three quarters of the lifetime are gone: with 60,000 ms, from 45,000 ms on,
    // leaving 15,000 ms before expiry. There is no timer, so a client idle past the full lifetime
    // finds its channel closed above. Converting to milliseconds before multiplying keeps a large
    // 32-bit lifetime from overflowing.
    if (now - m_token_received >= std::chrono::milliseconds(m_token_lifetime_ms) * 3 / 4) {
        const Status s = open_channel(SecurityTokenRequestType::Renew, deadline);
        if (!s.good()) return s;
    }
    if (needs_session && needs_new_session(now)) {
        // Cleared first so that a failed attempt leaves no session marked as usable, and the next
        // call tries again.
        m_session = false;
        const Status s = create_session(deadline);
        if (!s.good()) return s;
    }
    const Status s = request(MessageType::Message, request_type, encode, out, deadline, needs_session, nodes);
    // A fault carries none of the results that were asked for, so even one with a good result must
    // not pass as success.
    if (s.good() && out.type_id == encoding::ServiceFault) return Status{status::BadUnexpectedError, false};
    return s;
}

// Compares in fractional milliseconds, the unit the server's revised time-out is held in.
bool Client::needs_new_session(TimePoint now) const
{
    // A session idle for its whole time-out has been closed by the server.
    return !m_session || now - m_session_used >= std::chrono::duration<double, std::milli>(m_session_timeout_ms);
}

// ---- the services -------------------------------------------------------------

Status Client::get_endpoints(std::vector<EndpointDescription>& out, TimePoint deadline)
{
    Response r;
    const Status s = service(
        encoding::GetEndpointsRequest,
        [&](const RequestHeader& h) { return encode_get_endpoints(h, m_options.endpoint_url); }, r, deadline, false);
    out = std::move(r.endpoints);
    return s;
}

// On success out[i] belongs to nodes[i]. `out` is overwritten on failure too, so look at the
// status before using it.
Status Client::read(const std::vector<ReadValueId>& nodes, std::vector<DataValue>& out, TimePoint deadline)
{
    Response r;
    Status s = service(
        encoding::ReadRequest, [&](const RequestHeader& h) { return encode_read(h, nodes); }, r, deadline, true,
        [&](std::vector<SentNode>& sent) {
            // A null attribute name stands for Value, the usual case; other attributes are named.
            for (const ReadValueId& n : nodes)
                sent.push_back({to_text(n.node), n.attribute == attribute::Value ? nullptr : attribute_name(n.attribute),
                                {}, n.index_range});
        });
    // Callers pair results with requests by index, so a differing count makes the response
    // unusable and the connection is dropped. The other list services apply the same rule.
    if (s.good() && r.values.size() != nodes.size()) s = lost(status::BadDecodingError);
    out = std::move(r.values);
    return s;
}

// A good status means only that the service ran; each node's own outcome is in `results`, in the
// order of `nodes`.
Status Client::write(const std::vector<WriteValue>& nodes, std::vector<uint32_t>& results, TimePoint deadline)
{
    Response r;
    Status s = service(
        encoding::WriteRequest, [&](const RequestHeader& h) { return encode_write(h, nodes); }, r, deadline, true,
        [&](std::vector<SentNode>& sent) {
            for (const WriteValue& n : nodes)
                sent.push_back({to_text(n.node), n.attribute == attribute::Value ? nullptr : attribute_name(n.attribute),
                                {}, n.index_range});
        });
    if (s.good() && r.results.size() != nodes.size()) s = lost(status::BadDecodingError);
    results = std::move(r.results);
    return s;
}

Status Client::browse(const std::vector<BrowseDescription>& nodes, uint32_t max_references,
                      std::vector<BrowseResult>& out, TimePoint deadline)
{
    Response r;
    Status s = service(
        encoding::BrowseRequest, [&](const RequestHeader& h) { return encode_browse(h, nodes, max_references); }, r,
        deadline, true, [&](std::vector<SentNode>& sent) {
            for (const BrowseDescription& n : nodes) sent.push_back({to_text(n.node), nullptr, {}, {}});
        });
    if (s.good() && r.browse_results.size() != nodes.size()) s = lost(status::BadDecodingError);
    out = std::move(r.browse_results);
    return s;
}

// Continues earlier browses from their continuation points, or gives the points up when `release`
// is true.
Status Client::browse_next(bool release, const std::vector<Bytes>& points, std::vector<BrowseResult>& out,
                           TimePoint deadline)
{
    Response r;
    Status s = service(
        encoding::BrowseNextRequest, [&](const RequestHeader& h) { return encode_browse_next(h, release, points); },
        r, deadline);
    // A release asks for no further references, so its result count isn't held against the number
    // of points.
    if (s.good() && !release && r.browse_results.size() != points.size()) s = lost(status::BadDecodingError);
    out = std::move(r.browse_results);
    return s;
}

Status Client::translate(const std::vector<BrowsePath>& paths, std::vector<BrowsePathResult>& out,
                         TimePoint deadline)
{
    Response r;
    Status s = service(
        encoding::TranslateBrowsePathsToNodeIdsRequest,
        [&](const RequestHeader& h) { return encode_translate(h, paths); }, r, deadline, true,
        [&](std::vector<SentNode>& sent) {
            // Reports the starting node together with the path from it, as the target's NodeId is
            // what the call is meant to find.
            for (const BrowsePath& p : paths) sent.push_back({to_text(p.starting_node), nullptr, path_text(p.elements), {}});
        });
    if (s.good() && r.path_results.size() != paths.size()) s = lost(status::BadDecodingError);
    out = std::move(r.path_results);
    return s;
}

// out[i] is the id the server gives for nodes[i], and unregister_nodes() takes such ids back.
Status Client::register_nodes(const std::vector<NodeId>& nodes, std::vector<NodeId>& out, TimePoint deadline)
{
    Response r;
    Status s = service(
        encoding::RegisterNodesRequest, [&](const RequestHeader& h) { return encode_register_nodes(h, nodes); }, r,
        deadline, true, [&](std::vector<SentNode>& sent) {
            for (const NodeId& n : nodes) sent.push_back({to_text(n), nullptr, {}, {}});
        });
    if (s.good() && r.registered.size() != nodes.size()) s = lost(status::BadDecodingError);
    out = std::move(r.registered);
    return s;
}

// The response has no per-node results to count, so the service status is the whole answer.
Status Client::unregister_nodes(const std::vector<NodeId>& nodes, TimePoint deadline)
{
    Response r;
    return service(
        encoding::UnregisterNodesRequest, [&](const RequestHeader& h) { return encode_unregister_nodes(h, nodes); },
        r, deadline, true, [&](std::vector<SentNode>& sent) {
            for (const NodeId& n : nodes) sent.push_back({to_text(n), nullptr, {}, {}});
        });
}

}  // namespace dz::opcua
