// The services the client uses, as message bodies: each request encoded
// with its encoding's NodeId in front, each response decoded after it. The
// field orders and encoding ids are the standard's.
//
// decode_response() reads any body that may answer a request: the type id,
// then either a ServiceFault (the response header alone) or the response
// the request expects; a body of another type, or one with bytes after its
// end, is refused. Plain C++17, no Windows header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "router/opcua/opcua_binary.h"
#include "router/opcua/opcua_security.h"

namespace dz::opcua {

// The encoding ids (DefaultBinary) of namespace 0.
namespace encoding {
inline constexpr uint32_t AnonymousIdentityToken = 321;
inline constexpr uint32_t ServiceFault = 397;
inline constexpr uint32_t GetEndpointsRequest = 428;
inline constexpr uint32_t GetEndpointsResponse = 431;
inline constexpr uint32_t OpenSecureChannelRequest = 446;
inline constexpr uint32_t OpenSecureChannelResponse = 449;
inline constexpr uint32_t CloseSecureChannelRequest = 452;
inline constexpr uint32_t CreateSessionRequest = 461;
inline constexpr uint32_t CreateSessionResponse = 464;
inline constexpr uint32_t ActivateSessionRequest = 467;
inline constexpr uint32_t ActivateSessionResponse = 470;
inline constexpr uint32_t CloseSessionRequest = 473;
inline constexpr uint32_t CloseSessionResponse = 476;
inline constexpr uint32_t BrowseRequest = 527;
inline constexpr uint32_t BrowseResponse = 530;
inline constexpr uint32_t BrowseNextRequest = 533;
inline constexpr uint32_t BrowseNextResponse = 536;
inline constexpr uint32_t TranslateBrowsePathsToNodeIdsRequest = 554;
inline constexpr uint32_t TranslateBrowsePathsToNodeIdsResponse = 557;
inline constexpr uint32_t RegisterNodesRequest = 560;
inline constexpr uint32_t RegisterNodesResponse = 563;
inline constexpr uint32_t UnregisterNodesRequest = 566;
inline constexpr uint32_t UnregisterNodesResponse = 569;
inline constexpr uint32_t ReadRequest = 631;
inline constexpr uint32_t ReadResponse = 634;
inline constexpr uint32_t WriteRequest = 673;
inline constexpr uint32_t WriteResponse = 676;
}  // namespace encoding

// Well-known nodes of namespace 0.
namespace node {
inline constexpr uint32_t ObjectsFolder = 85;
inline constexpr uint32_t HierarchicalReferences = 33;
inline constexpr uint32_t HasChild = 34;
inline constexpr uint32_t Organizes = 35;
inline constexpr uint32_t HasComponent = 47;
inline constexpr uint32_t HasProperty = 46;
inline constexpr uint32_t MaxNodesPerRead = 11705;
inline constexpr uint32_t MaxNodesPerWrite = 11707;
inline constexpr uint32_t MaxNodesPerBrowse = 11710;
inline constexpr uint32_t MaxNodesPerRegisterNodes = 11711;
inline constexpr uint32_t MaxNodesPerTranslateBrowsePathsToNodeIds = 11712;
}  // namespace node

// Attribute ids.
namespace attribute {
inline constexpr uint32_t NodeId = 1;
inline constexpr uint32_t NodeClass = 2;
inline constexpr uint32_t BrowseName = 3;
inline constexpr uint32_t DisplayName = 4;
inline constexpr uint32_t Value = 13;
inline constexpr uint32_t DataType = 14;
inline constexpr uint32_t ValueRank = 15;
inline constexpr uint32_t ArrayDimensions = 16;
inline constexpr uint32_t AccessLevel = 17;
inline constexpr uint32_t UserAccessLevel = 18;
}  // namespace attribute

enum class SecurityTokenRequestType : uint32_t { Issue = 0, Renew = 1 };
enum class TimestampsToReturn : uint32_t { Source = 0, Server = 1, Both = 2, Neither = 3 };
enum class BrowseDirection : uint32_t { Forward = 0, Inverse = 1, Both = 2 };
// NodeClass bits.
enum class NodeClass : uint32_t { Unspecified = 0, Object = 1, Variable = 2, Method = 4, ObjectType = 8 };
inline constexpr uint32_t kBrowseResultMaskAll = 0x3f;

struct RequestHeader {
    NodeId authentication_token;
    int64_t timestamp = 0;
    uint32_t request_handle = 0;
    uint32_t return_diagnostics = 0;
    uint32_t timeout_hint = 0;  // ms
};

struct ResponseHeader {
    int64_t timestamp = 0;
    uint32_t request_handle = 0;
    uint32_t service_result = 0;
};

// ---- the request types ----------------------------------------------------

struct OpenSecureChannelRequest {
    SecurityTokenRequestType request_type = SecurityTokenRequestType::Issue;
    SecurityMode security_mode = SecurityMode::None;
    Bytes client_nonce;
    uint32_t requested_lifetime = 0;  // ms
};

struct CreateSessionRequest {
    std::string application_uri;
    std::string product_uri;
    std::string application_name;
    std::string endpoint_url;
    std::string session_name;
    Bytes client_nonce;
    double requested_timeout = 0;  // ms
    uint32_t max_response_message_size = 0;
};

struct ReadValueId {
    NodeId node;
    uint32_t attribute = attribute::Value;
    std::string index_range = std::string();  // a NumericRange ("3:6"); empty: the whole value
};

struct WriteValue {
    NodeId node;
    uint32_t attribute = attribute::Value;
    DataValue value;
    std::string index_range = std::string();  // a NumericRange ("3:6"); empty: the whole value
};

struct BrowseDescription {
    NodeId node;
    BrowseDirection direction = BrowseDirection::Forward;
    NodeId reference_type = NodeId::Num(0, node::HierarchicalReferences);
    bool include_subtypes = true;
    uint32_t node_class_mask = 0;  // 0: every class
    uint32_t result_mask = kBrowseResultMaskAll;
};

struct RelativePathElement {
    NodeId reference_type = NodeId::Num(0, node::HierarchicalReferences);
    bool is_inverse = false;
    bool include_subtypes = true;
    QualifiedName target_name;
};

struct BrowsePath {
    NodeId starting_node;
    std::vector<RelativePathElement> elements;
};

// Each encoder writes one request body: its encoding's NodeId, then the fields.
std::vector<uint8_t> encode_open_secure_channel(const RequestHeader& h, const OpenSecureChannelRequest& r);
std::vector<uint8_t> encode_close_secure_channel(const RequestHeader& h);
std::vector<uint8_t> encode_get_endpoints(const RequestHeader& h, const std::string& endpoint_url);
std::vector<uint8_t> encode_create_session(const RequestHeader& h, const CreateSessionRequest& r);
std::vector<uint8_t> encode_activate_session(const RequestHeader& h, const ExtensionObject& identity_token);
std::vector<uint8_t> encode_close_session(const RequestHeader& h, bool delete_subscriptions);
std::vector<uint8_t> encode_read(const RequestHeader& h, const std::vector<ReadValueId>& nodes,
                                 double max_age = 0, TimestampsToReturn ts = TimestampsToReturn::Neither);
std::vector<uint8_t> encode_write(const RequestHeader& h, const std::vector<WriteValue>& nodes);
std::vector<uint8_t> encode_browse(const RequestHeader& h, const std::vector<BrowseDescription>& nodes,
                                   uint32_t max_references_per_node);
std::vector<uint8_t> encode_browse_next(const RequestHeader& h, bool release, const std::vector<Bytes>& points);
std::vector<uint8_t> encode_translate(const RequestHeader& h, const std::vector<BrowsePath>& paths);
std::vector<uint8_t> encode_register_nodes(const RequestHeader& h, const std::vector<NodeId>& nodes);
std::vector<uint8_t> encode_unregister_nodes(const RequestHeader& h, const std::vector<NodeId>& nodes);

// ---- the response types ---------------------------------------------------

struct ChannelSecurityToken {
    uint32_t channel_id = 0;
    uint32_t token_id = 0;
    int64_t created_at = 0;
    uint32_t revised_lifetime = 0;  // ms
};

struct EndpointDescription {
    Bytes endpoint_url;
    Bytes server_certificate;
    SecurityMode security_mode = SecurityMode::Invalid;
    Bytes security_policy_uri;
    std::vector<UserTokenPolicy> user_identity_tokens;
    Bytes transport_profile_uri;
    uint8_t security_level = 0;
};

struct ReferenceDescription {
    NodeId reference_type;
    bool is_forward = true;
    ExpandedNodeId node;
    QualifiedName browse_name;
    LocalizedText display_name;
    uint32_t node_class = 0;
    ExpandedNodeId type_definition;
};

struct BrowseResult {
    uint32_t status = 0;
    Bytes continuation_point;
    std::vector<ReferenceDescription> references;
};

struct BrowsePathTarget {
    ExpandedNodeId target;
    uint32_t remaining_path_index = 0;
};

struct BrowsePathResult {
    uint32_t status = 0;
    std::vector<BrowsePathTarget> targets;
};

// Any response the client decodes; which fields are filled depends on the
// type.
struct Response {
    uint32_t type_id = 0;  // the encoding id; encoding::ServiceFault for a fault
    ResponseHeader header;
    // OpenSecureChannel
    uint32_t server_protocol_version = 0;
    ChannelSecurityToken security_token;
    Bytes server_nonce;  // also CreateSession's and ActivateSession's
    // GetEndpoints, CreateSession
    std::vector<EndpointDescription> endpoints;
    // CreateSession
    NodeId session_id;
    NodeId authentication_token;
    double revised_session_timeout = 0;
    uint32_t max_request_message_size = 0;
    // ActivateSession, Write: results; Read: values
    std::vector<uint32_t> results;
    std::vector<DataValue> values;
    // Browse, BrowseNext
    std::vector<BrowseResult> browse_results;
    // TranslateBrowsePathsToNodeIds
    std::vector<BrowsePathResult> path_results;
    // RegisterNodes
    std::vector<NodeId> registered;
};

// The response a request's encoding id expects, 0 for none.
uint32_t response_type_for(uint32_t request_type_id);
// The service of a request's encoding id, "Read", "CreateSession"; "?" for
// one the client does not send.
const char* service_name(uint32_t request_type_id);
// An attribute id's name, "Value", "DataType"; "?" for one without.
const char* attribute_name(uint32_t id);
// A relative path in the standard text form, each element a hierarchical
// reference to its browse name: "/2:Line1/2:speed" (the namespace left out
// for namespace 0).
std::string path_text(const std::vector<RelativePathElement>& elements);

// Decodes one whole response body. `expected` is the encoding id of the
// response waited for; a ServiceFault is accepted in its place. False for
// a body that is not sound, of another type, or longer than its fields.
bool decode_response(const uint8_t* body, size_t size, uint32_t expected, Response& out);

}  // namespace dz::opcua
