// Fuzzes the OPC UA chunk assembler: the input is cut into chunks by their
// own size fields (each copied into a block of exactly its size) and fed in
// turn to one assembler with small limits. Whatever comes out keeps those
// limits. A message that assembles is then split again within the same
// limits and must assemble to the same body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "router/opcua/opcua_security.h"
#include "router/opcua/opcua_transport.h"

using namespace dz::opcua;

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

const TransportLimits kLimits{8192, 8192, 20000, 6};

void Resplit(const ChunkAssembler& a)
{
    SecurityPolicyNone none;
    SequenceCounter sequence;
    std::vector<std::vector<uint8_t>> chunks;
    if (!split_message(a.type(), a.channel_id(), a.security(), a.request_id(), a.body(), kLimits, sequence, none,
                       chunks))
        return;
    ChunkAssembler again(TransportLimits{8192, 8192, 20000, 0});
    ChunkAssembler::Result r = ChunkAssembler::Result::Error;
    for (const std::vector<uint8_t>& c : chunks) {
        Require(c.size() <= kLimits.receive_buffer_size);
        r = again.add(c.data(), c.size(), none);
    }
    Require(r == ChunkAssembler::Result::Message);
    Require(again.body() == a.body());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SecurityPolicyNone none;
    ChunkAssembler assembler(kLimits);
    size_t at = 0;
    while (size - at >= kMessageHeaderSize) {
        uint32_t length = 0;
        std::memcpy(&length, data + at + 4, 4);  // little-endian hosts only, as the fuzz build is
        if (length < kMessageHeaderSize || length > size - at) break;
        const std::vector<uint8_t> chunk(data + at, data + at + length);
        at += length;
        switch (assembler.add(chunk.data(), chunk.size(), none)) {
        case ChunkAssembler::Result::Message:
            Require(assembler.body().size() <= kLimits.max_message_size);
            Resplit(assembler);
            break;
        case ChunkAssembler::Result::Error: Require(assembler.error_status() != 0); break;
        default: break;
        }
    }
    return 0;
}
