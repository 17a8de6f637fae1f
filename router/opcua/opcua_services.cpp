// The services' request and response bodies (see opcua_services.h).
#include "router/opcua/opcua_services.h"

#include <cstring>

namespace dz::opcua {
namespace {

// ApplicationType Client.
constexpr int32_t kApplicationTypeClient = 1;

// Starts each request body: the request type's numeric node id in namespace 0, then the request
// header field by field. The binary encoding carries no field names or tags, so the order of the
// writes is the format itself, and each encoder must append its own fields straight after this.
Writer begin(uint32_t type_id, const RequestHeader& h)
{
    Writer w;
    w.node_id(NodeId::Num(0, type_id));
    w.node_id(h.authentication_token);
    w.i64(h.timestamp);
    w.u32(h.request_handle);
    w.u32(h.return_diagnostics);
    w.null_string();  // auditEntryId
    w.u32(h.timeout_hint);
    w.extension_object(ExtensionObject());  // additionalHeader
    return w;
}

// A ReadValueId's or WriteValue's indexRange: null for the whole value.
void write_index_range(Writer& w, const std::string& range)
{
    if (range.empty())
        w.null_string();
    else
        w.string(range);
}

// A signature structure with both parts null, for requests that carry no signature. The two fields
// still have to be written, since a reader finds the next field only by its position.
void null_signature(Writer& w)
{
    w.null_string();  // algorithm
    w.null_string();  // signature
}

// An array is its element count as a signed 32-bit integer, then the elements. An empty list is
// written as count 0, an empty array rather than a null one, which would be -1.
void write_node_ids(Writer& w, const std::vector<NodeId>& nodes)
{
    w.i32(static_cast<int32_t>(nodes.size()));
    for (const NodeId& n : nodes) w.node_id(n);
}

// ---- response pieces --------------------------------------------------------

void skip_strings(Reader& r)
{
    // The argument is the fewest bytes one element can take, here the 4-byte length in front of a
    // string. The loop also tests ok(), so a failed read ends it instead of running on to a count
    // the server chose.
    const uint32_t n = r.array_count(4);
    for (uint32_t i = 0; i < n && r.ok(); ++i) r.string();
}

// Diagnostics are read and dropped. They still have to be passed over, because decode_response
// accepts a body only when the reader has reached its end.
void skip_diagnostics(Reader& r)
{
    const uint32_t n = r.array_count(1);
    for (uint32_t i = 0; i < n && r.ok(); ++i) r.skip_diagnostic_info();
}

// Keeps the timestamp, handle and result, and steps over the diagnostics, the string table and the
// additional header, so that the reader stands at the service's own fields afterwards. Nothing is
// checked here: a bad service_result is for the caller to look at.
ResponseHeader read_header(Reader& r)
{
    ResponseHeader h;
    h.timestamp = r.i64();
    h.request_handle = r.u32();
    h.service_result = r.u32();
    r.skip_diagnostic_info();
    skip_strings(r);
    r.extension_object();
    return h;
}

// Passes over the server's description of itself, field by field in the order in which
// encode_create_session writes the client's.
void skip_application_description(Reader& r)
{
    r.string();  // applicationUri
    r.string();  // productUri
    r.localized_text();
    r.i32();     // applicationType
    r.string();  // gatewayServerUri
    r.string();  // discoveryProfileUri
    skip_strings(r);
}

EndpointDescription read_endpoint(Reader& r)
{
    EndpointDescription e;
    e.endpoint_url = r.string();
    skip_application_description(r);
    e.server_certificate = r.string();
    // The enum has a fixed 32-bit underlying type, so a number without an enumerator is kept as it
    // came; whoever picks an endpoint compares it with the mode it wants.
    e.security_mode = static_cast<SecurityMode>(r.u32());
    e.security_policy_uri = r.string();
    // A token policy has five fields of at least 4 bytes each: four string lengths and the token
    // type, 20 bytes in all.
    const uint32_t n = r.array_count(4 + 4 + 4 + 4 + 4);
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        UserTokenPolicy p;
        p.policy_id = r.string();
        p.token_type = static_cast<UserTokenType>(r.u32());
        r.string();  // issuedTokenType
        r.string();  // issuerEndpointUrl
        p.security_policy_uri = r.string();
        e.user_identity_tokens.push_back(std::move(p));
    }
    e.transport_profile_uri = r.string();
    e.security_level = r.u8();
    return e;
}

// Appends to out, for GetEndpoints and CreateSession alike, as both responses carry the same
// endpoint array. decode_response has emptied the list beforehand.
void read_endpoints(Reader& r, std::vector<EndpointDescription>& out)
{
    // An endpoint takes at least: url 4, application 4+4+1+4+4+4+4, certificate
    // 4, mode 4, policy 4, tokens 4, profile 4, level 1.
    const uint32_t n = r.array_count(50);
    for (uint32_t i = 0; i < n && r.ok(); ++i) out.push_back(read_endpoint(r));
}

void read_browse_results(Reader& r, std::vector<BrowseResult>& out)
{
    // The least a result takes: the status, the length of the continuation point and the count of
    // references, 4 bytes each.
    const uint32_t n = r.array_count(4 + 4 + 4);
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        BrowseResult b;
        b.status = r.u32();
        // An opaque byte string, read as a string because both are a length and then bytes. To go
        // on with a cut-off browse, it is handed back unchanged through encode_browse_next.
        b.continuation_point = r.string();
        // A reference takes at least 2+1+2+6+1+4+2 bytes.
        const uint32_t refs = r.array_count(18);
        b.references.reserve(refs);
        for (uint32_t k = 0; k < refs && r.ok(); ++k) {
            ReferenceDescription d;
            d.reference_type = r.node_id();
            d.is_forward = r.boolean();
            d.node = r.expanded_node_id();
            d.browse_name = r.qualified_name();
            d.display_name = r.localized_text();
            d.node_class = r.u32();
            d.type_definition = r.expanded_node_id();
            b.references.push_back(std::move(d));
        }
        out.push_back(std::move(b));
    }
}

}  // namespace

// Serves for the first token and for a renewal alike; only request_type tells them apart. The
// lifetime is a wish: the server's answer comes back as revised_lifetime.
std::vector<uint8_t> encode_open_secure_channel(const RequestHeader& h, const OpenSecureChannelRequest& r)
{
    Writer w = begin(encoding::OpenSecureChannelRequest, h);
    w.u32(0);  // clientProtocolVersion
    w.u32(static_cast<uint32_t>(r.request_type));
    w.u32(static_cast<uint32_t>(r.security_mode));
    w.string(r.client_nonce);
    w.u32(r.requested_lifetime);
    // Moves the buffer out of the writer, which is about to be destroyed, instead of copying it;
    // the other encoders end the same way.
    return std::move(w.bytes());
}

std::vector<uint8_t> encode_close_secure_channel(const RequestHeader& h)
{
    // The request is the header alone. The writer is a temporary that lives until the end of this
    // statement, long enough for its buffer to be moved into the result.
    return std::move(begin(encoding::CloseSecureChannelRequest, h).bytes());
}

std::vector<uint8_t> encode_get_endpoints(const RequestHeader& h, const std::string& endpoint_url)
{
    Writer w = begin(encoding::GetEndpointsRequest, h);
    w.string(endpoint_url);
    // Both arrays are empty: no preferred language, and no filter by transport profile, so the
    // server lists its endpoints for all profiles.
    w.i32(0);  // localeIds
    w.i32(0);  // profileUris
    return std::move(w.bytes());
}

std::vector<uint8_t> encode_create_session(const RequestHeader& h, const CreateSessionRequest& r)
{
    Writer w = begin(encoding::CreateSessionRequest, h);
    // clientDescription
    w.string(r.application_uri);
    w.string(r.product_uri);
    LocalizedText name;
    // Only the text is set; the locale keeps its default.
    name.text = Bytes(r.application_name);
    w.localized_text(name);
    w.i32(kApplicationTypeClient);
    w.null_string();  // gatewayServerUri
    w.null_string();  // discoveryProfileUri
    w.i32(0);         // discoveryUrls
    w.null_string();  // serverUri
    w.string(r.endpoint_url);
    w.string(r.session_name);
    w.string(r.client_nonce);
    w.null_string();  // clientCertificate
    w.f64(r.requested_timeout);
    // The largest response body the client is willing to take for this session, told to the server
    // at its creation.
    w.u32(r.max_response_message_size);
    return std::move(w.bytes());
}

// The identity token arrives ready made as an extension object, so this encoder doesn't depend on
// the kind of identity. Both signatures go out null.
std::vector<uint8_t> encode_activate_session(const RequestHeader& h, const ExtensionObject& identity_token)
{
    Writer w = begin(encoding::ActivateSessionRequest, h);
    null_signature(w);  // clientSignature
    w.i32(0);           // clientSoftwareCertificates
    w.i32(0);           // localeIds
    w.extension_object(identity_token);
    null_signature(w);  // userTokenSignature
    return std::move(w.bytes());
}

std::vector<uint8_t> encode_close_session(const RequestHeader& h, bool delete_subscriptions)
{
    Writer w = begin(encoding::CloseSessionRequest, h);
    // True also ends the session's subscriptions; with false the server may keep them after the
    // session is gone.
    w.boolean(delete_subscriptions);
    return std::move(w.bytes());
}

// The maximum age and the choice of timestamps hold for the whole request, so they stand once,
// before the array. The response carries no node ids: a value belongs to the node at the same
// position.
std::vector<uint8_t> encode_read(const RequestHeader& h, const std::vector<ReadValueId>& nodes, double max_age,
                                 TimestampsToReturn ts)
{
    Writer w = begin(encoding::ReadRequest, h);
    w.f64(max_age);
    w.u32(static_cast<uint32_t>(ts));
    w.i32(static_cast<int32_t>(nodes.size()));
    for (const ReadValueId& n : nodes) {
        w.node_id(n.node);
        w.u32(n.attribute);
        write_index_range(w, n.index_range);
        w.qualified_name(QualifiedName());   // dataEncoding
    }
    return std::move(w.bytes());
}

// Each entry is node, attribute, index range and value, in that order. The response is a list of
// status codes matched to the entries by position.
std::vector<uint8_t> encode_write(const RequestHeader& h, const std::vector<WriteValue>& nodes)
{
    Writer w = begin(encoding::WriteRequest, h);
    w.i32(static_cast<int32_t>(nodes.size()));
    for (const WriteValue& n : nodes) {
        w.node_id(n.node);
        w.u32(n.attribute);
        write_index_range(w, n.index_range);
        w.data_value(n.value);
    }
    return std::move(w.bytes());
}

std::vector<uint8_t> encode_browse(const RequestHeader& h, const std::vector<BrowseDescription>& nodes,
                                   uint32_t max_references_per_node)
{
    Writer w = begin(encoding::BrowseRequest, h);
    // view: the whole address space
    w.node_id(NodeId());
    // The view's timestamp and version. They mean nothing beside a null view id but still take
    // their places in the encoding.
    w.i64(0);
    w.u32(0);
    // Zero sets no limit from the client's side. When a node has more references than are
    // returned, its result carries a continuation point for BrowseNext.
    w.u32(max_references_per_node);
    w.i32(static_cast<int32_t>(nodes.size()));
    for (const BrowseDescription& d : nodes) {
        w.node_id(d.node);
        w.u32(static_cast<uint32_t>(d.direction));
        w.node_id(d.reference_type);
        w.boolean(d.include_subtypes);
        w.u32(d.node_class_mask);
        w.u32(d.result_mask);
    }
    return std::move(w.bytes());
}

// With release true the server frees the continuation points and returns no further references;
// with false it returns the next batch for each point.
std::vector<uint8_t> encode_browse_next(const RequestHeader& h, bool release, const std::vector<Bytes>& points)
{
    Writer w = begin(encoding::BrowseNextRequest, h);
    w.boolean(release);
    w.i32(static_cast<int32_t>(points.size()));
    for (const Bytes& p : points) w.string(p);
    return std::move(w.bytes());
}

// Arrays within an array, each with its own count. One path of two elements is written as 1, the
// starting node, 2, then the two elements.
std::vector<uint8_t> encode_translate(const RequestHeader& h, const std::vector<BrowsePath>& paths)
{
    Writer w = begin(encoding::TranslateBrowsePathsToNodeIdsRequest, h);
    w.i32(static_cast<int32_t>(paths.size()));
    for (const BrowsePath& p : paths) {
        w.node_id(p.starting_node);
        w.i32(static_cast<int32_t>(p.elements.size()));
        for (const RelativePathElement& e : p.elements) {
            w.node_id(e.reference_type);
            w.boolean(e.is_inverse);
            w.boolean(e.include_subtypes);
            w.qualified_name(e.target_name);
        }
    }
    return std::move(w.bytes());
}

// The response lists the registered ids in the order of the nodes sent, which is how a caller
// matches them.
std::vector<uint8_t> encode_register_nodes(const RequestHeader& h, const std::vector<NodeId>& nodes)
{
    Writer w = begin(encoding::RegisterNodesRequest, h);
    write_node_ids(w, nodes);
    return std::move(w.bytes());
}

std::vector<uint8_t> encode_unregister_nodes(const RequestHeader& h, const std::vector<NodeId>& nodes)
{
    Writer w = begin(encoding::UnregisterNodesRequest, h);
    write_node_ids(w, nodes);
    return std::move(w.bytes());
}

namespace {

// Each request the client sends: its encoding, the response's, and the
// service's name as the trace shows it.
struct ServiceRow {
    uint32_t request, response;
    const char* name;
};
// The 0 for CloseSecureChannel means that no response exists: the server just closes the
// connection.
constexpr ServiceRow kServices[] = {
    {encoding::OpenSecureChannelRequest, encoding::OpenSecureChannelResponse, "OpenSecureChannel"},
    {encoding::CloseSecureChannelRequest, 0, "CloseSecureChannel"},
    {encoding::GetEndpointsRequest, encoding::GetEndpointsResponse, "GetEndpoints"},
    {encoding::CreateSessionRequest, encoding::CreateSessionResponse, "CreateSession"},
    {encoding::ActivateSessionRequest, encoding::ActivateSessionResponse, "ActivateSession"},
    {encoding::CloseSessionRequest, encoding::CloseSessionResponse, "CloseSession"},
    {encoding::BrowseRequest, encoding::BrowseResponse, "Browse"},
    {encoding::BrowseNextRequest, encoding::BrowseNextResponse, "BrowseNext"},
    {encoding::TranslateBrowsePathsToNodeIdsRequest, encoding::TranslateBrowsePathsToNodeIdsResponse,
     "TranslateBrowsePathsToNodeIds"},
    {encoding::RegisterNodesRequest, encoding::RegisterNodesResponse, "RegisterNodes"},
    {encoding::UnregisterNodesRequest, encoding::UnregisterNodesResponse, "UnregisterNodes"},
    {encoding::ReadRequest, encoding::ReadResponse, "Read"},
    {encoding::WriteRequest, encoding::WriteResponse, "Write"},
};

// Looks a request up by its encoding id; null when it isn't in the table. The table is static, so
// the pointer stays valid.
const ServiceRow* service_row(uint32_t request_type_id)
{
    for (const ServiceRow& s : kServices)
        if (s.request == request_type_id) return &s;
    return nullptr;
}

}  // namespace

// Gives 0 both for a request without a response and for one that isn't in the table.
uint32_t response_type_for(uint32_t request_type_id)
{
    const ServiceRow* s = service_row(request_type_id);
    return s ? s->response : 0;
}

// The names are string literals, so callers may keep the pointer without owning or copying it.
const char* service_name(uint32_t request_type_id)
{
    const ServiceRow* s = service_row(request_type_id);
    return s ? s->name : "?";
}

const char* attribute_name(uint32_t id)
{
    switch (id) {
    case attribute::NodeId: return "NodeId";
    case attribute::NodeClass: return "NodeClass";
    case attribute::BrowseName: return "BrowseName";
    case attribute::DisplayName: return "DisplayName";
    case attribute::Value: return "Value";
    case attribute::DataType: return "DataType";
    case attribute::ValueRank: return "ValueRank";
    case attribute::ArrayDimensions: return "ArrayDimensions";
    case attribute::AccessLevel: return "AccessLevel";
    case attribute::UserAccessLevel: return "UserAccessLevel";
    default: return "?";
    }
}

// Writes each element as '/', the namespace index and ':' unless it is 0, and the name. Elements
// {2, "Motor"} and {0, "a.b"} give "/2:Motor/a&.b". The reference type, direction and subtype flag
// are not shown, and an empty list gives an empty text.
std::string path_text(const std::vector<RelativePathElement>& elements)
{
    std::string text;
    for (const RelativePathElement& e : elements) {
        text += '/';
        if (e.target_name.ns != 0) text += std::to_string(e.target_name.ns) + ":";
        // The reserved characters of the form, each after an '&'.
        for (const char c : e.target_name.name.value) {
            // strchr also finds the string's terminating zero, so without the second test a zero
            // byte in a name would be taken for a reserved character.
            if (std::strchr("/.<>:#!&", c) && c != 0) text += '&';
            text += c;
        }
    }
    return text;
}

// True means that the body was well formed and of an accepted type, not that the service
// succeeded: that is in out.header.service_result. After false, out may be partly filled and must
// not be used.
bool decode_response(const uint8_t* body, size_t size, uint32_t expected, Response& out)
{
    out = Response();
    Reader r(body, size);
    const NodeId type = r.node_id();
    // Type ids of the standard encodings are numeric and in namespace 0, the form begin() writes
    // for requests.
    if (!r.ok() || type.kind != NodeId::Kind::Numeric || type.ns != 0) return false;
    // A server may answer any request with a ServiceFault in place of the expected response, so
    // that type is let through as well.
    if (type.numeric != expected && type.numeric != encoding::ServiceFault) return false;
    out.type_id = type.numeric;
    out.header = read_header(r);

    switch (out.type_id) {
    // These end with the header; for a ServiceFault the error is the header's service_result.
    case encoding::ServiceFault:
    case encoding::CloseSessionResponse:
    case encoding::UnregisterNodesResponse: break;
    case encoding::OpenSecureChannelResponse:
        out.server_protocol_version = r.u32();
        out.security_token.channel_id = r.u32();
        out.security_token.token_id = r.u32();
        out.security_token.created_at = r.i64();
        out.security_token.revised_lifetime = r.u32();
        out.server_nonce = r.string();
        break;
    case encoding::GetEndpointsResponse: read_endpoints(r, out.endpoints); break;
    case encoding::CreateSessionResponse: {
        out.session_id = r.node_id();
        out.authentication_token = r.node_id();
        out.revised_session_timeout = r.f64();
        out.server_nonce = r.string();
        r.string();  // serverCertificate
        read_endpoints(r, out.endpoints);
        // Software certificates, read and dropped: each is two byte strings, the data and its
        // signature, so at least 8 bytes.
        const uint32_t certs = r.array_count(8);
        for (uint32_t i = 0; i < certs && r.ok(); ++i) {
            r.string();
            r.string();
        }
        r.string();  // serverSignature: algorithm
        r.string();  //                  signature
        out.max_request_message_size = r.u32();
        break;
    }
    case encoding::ActivateSessionResponse: {
        out.server_nonce = r.string();
        const uint32_t n = r.array_count(4);
        for (uint32_t i = 0; i < n && r.ok(); ++i) out.results.push_back(r.u32());
        skip_diagnostics(r);
        break;
    }
    case encoding::WriteResponse: {
        const uint32_t n = r.array_count(4);
        out.results.reserve(n);
        for (uint32_t i = 0; i < n && r.ok(); ++i) out.results.push_back(r.u32());
        skip_diagnostics(r);
        break;
    }
    case encoding::ReadResponse: {
        // A data value can be as short as its mask byte, which says which of its parts follow.
        const uint32_t n = r.array_count(1);
        out.values.reserve(n);
        for (uint32_t i = 0; i < n && r.ok(); ++i) out.values.push_back(r.data_value());
        skip_diagnostics(r);
        break;
    }
    case encoding::BrowseResponse:
    case encoding::BrowseNextResponse:
        read_browse_results(r, out.browse_results);
        skip_diagnostics(r);
        break;
    case encoding::TranslateBrowsePathsToNodeIdsResponse: {
        // A path's result takes at least its status and its count of targets, 4 bytes each.
        const uint32_t n = r.array_count(8);
        for (uint32_t i = 0; i < n && r.ok(); ++i) {
            BrowsePathResult p;
            p.status = r.u32();
            // A target takes at least 6 bytes: 2 for the shortest node id and 4 for the index.
            const uint32_t targets = r.array_count(6);
            for (uint32_t k = 0; k < targets && r.ok(); ++k) {
                BrowsePathTarget t;
                t.target = r.expanded_node_id();
                t.remaining_path_index = r.u32();
                p.targets.push_back(std::move(t));
            }
            out.path_results.push_back(std::move(p));
        }
        skip_diagnostics(r);
        break;
    }
    case encoding::RegisterNodesResponse: {
        // The shortest node id takes 2 bytes. Unlike the responses above, this one has no
        // diagnostics after its array.
        const uint32_t n = r.array_count(2);
        for (uint32_t i = 0; i < n && r.ok(); ++i) out.registered.push_back(r.node_id());
        break;
    }
    // Reached when the caller expects a type that has no case here, even if the server sent just
    // that type.
    default: return false;
    }
    // Bytes left over after the last field make the response malformed, just as missing ones do.
    return r.at_end();
}

}  // namespace dz::opcua
