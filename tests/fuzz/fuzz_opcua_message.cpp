// Fuzzes the OPC UA client's message decoders with any bytes: the first
// byte chooses the response type waited for, the rest is a response body in
// a block of exactly its size, so that AddressSanitizer sees any read past
// it. The transport's Acknowledge and Error bodies and the message header
// are read from the same bytes. A Variant or DataValue that decodes must
// encode again to bytes that decode to the same encoding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "router/opcua/opcua_binary.h"
#include "router/opcua/opcua_services.h"
#include "router/opcua/opcua_transport.h"

using namespace dz::opcua;

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

const uint32_t kResponses[] = {
    encoding::OpenSecureChannelResponse, encoding::GetEndpointsResponse,  encoding::CreateSessionResponse,
    encoding::ActivateSessionResponse,   encoding::CloseSessionResponse,  encoding::BrowseResponse,
    encoding::BrowseNextResponse,        encoding::TranslateBrowsePathsToNodeIdsResponse,
    encoding::RegisterNodesResponse,     encoding::UnregisterNodesResponse, encoding::ReadResponse,
    encoding::WriteResponse,
};

void RoundTrip(const std::vector<uint8_t>& bytes, bool data_value)
{
    Reader r(bytes.data(), bytes.size());
    Writer first;
    if (data_value) first.data_value(r.data_value());
    else first.variant(r.variant());
    if (!r.ok()) return;
    Reader again(first.bytes().data(), first.size());
    Writer second;
    if (data_value) second.data_value(again.data_value());
    else second.variant(again.variant());
    Require(again.at_end());
    Require(first.bytes() == second.bytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint32_t expected = kResponses[data[0] % (sizeof kResponses / sizeof kResponses[0])];
    const std::vector<uint8_t> body(data + 1, data + size);

    Response out;
    if (decode_response(body.data(), body.size(), expected, out))
        Require(out.type_id == expected || out.type_id == encoding::ServiceFault);

    uint32_t version = 0, status = 0;
    TransportLimits limits;
    if (decode_acknowledge(body.data(), body.size(), version, limits))
        Require(limits.receive_buffer_size >= kMinBufferSize && limits.send_buffer_size >= kMinBufferSize);
    std::string reason;
    if (decode_error(body.data(), body.size(), status, reason)) Require(reason.size() + 8 <= body.size());
    MessageHeader header;
    if (decode_message_header(body.data(), body.size(), header)) Require(header.size >= kMessageHeaderSize);

    RoundTrip(body, (data[0] & 0x80) != 0);
    NodeId id;
    const std::string text(body.begin(), body.end());
    if (parse_node_id(text, id)) {
        NodeId back;
        Require(parse_node_id(to_text(id), back) && back == id);
    }
    return 0;
}
