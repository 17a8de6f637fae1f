// Writes the seed inputs of the fuzz corpus: valid frames of every command
// (requests and replies) for fuzz_wire, and sessions over every service for
// fuzz_controller, each in the input layout that its target reads.
//
//   make_seeds tests/fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/symbol_browse.h"
#include "common/symbol_protocol.h"
#include "common/wire_codec.h"
#include "examples/sample_values.h"

using namespace dz::wire;
using Bytes = std::vector<uint8_t>;

namespace {

// Returns true only when each byte has reached the stream and the close succeeded. The open
// creates no directories, so the target's corpus directory must exist already; a file of the same
// name is truncated, so a second run replaces the seeds.
bool Save(const std::string& path, const Bytes& b)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // The close stands before ok in the condition so that it runs even after a short write.
    // Buffered bytes may only be written out here, so a full disk can show up as a failing fclose
    // after a complete fwrite.
    return std::fclose(f) == 0 && ok;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The terminating zero is left out: requests carry a name's length beside its bytes.
Bytes Text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// Uses the codec's put_u32, the counterpart of the get_u32 with which fuzz_wire reads its id and
// read length.
Bytes Le32(uint32_t v)
{
    Bytes b(4);
    put_u32(b.data(), v);
    return b;
}

// fuzz_wire's input: the request id, command and read length to check a
// reply against, then the frame.
Bytes WireInput(uint32_t id, Command command, uint32_t readLength, const Bytes& frame)
{
    // fuzz_wire takes the command as 1 + byte % 7, so the value is stored less one: 7 goes in as 6
    // and comes back as 1 + 6 = 7. The prefix is 4 + 1 + 4 = 9 bytes, and the target expects the
    // frame to start right there.
    Bytes b = Cat({Le32(id), Bytes{static_cast<uint8_t>(static_cast<uint8_t>(command) - 1)}, Le32(readLength)});
    return Cat({b, frame});
}

// Stands in for the header of the request being answered, from which encode_reply builds the
// reply's. Result and payload are passed to encode_reply separately.
Header RequestHeader(uint32_t id, Command c)
{
    Header h;
    h.request_id = id;
    h.command = static_cast<uint16_t>(c);
    h.target_port = kSampleTargetPort;
    return h;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Bytes data4 = {1, 2, 3, 4};
    const Bytes name = Text("Line.counter");
    bool ok = true;

    // ---- fuzz_wire: one request of each command, and replies.
    const std::string w = dir + "/fuzz_wire/";
    // The &= does not short-circuit, so one failed file does not keep the later ones from being
    // written, while ok stays false to the end.
    ok &= Save(w + "hello", WireInput(1, Command::Hello, 0, encode_hello_request(1, kSampleTargetPort)));
    ok &= Save(w + "read", WireInput(2, Command::Read, 4, encode_read_request(2, kSampleTargetPort, kSampleVarArea, 0, 4)));
    ok &= Save(w + "write", WireInput(3, Command::Write, 0, encode_write_request(3, kSampleTargetPort, kSampleVarArea, 0, data4.data(), 4)));
    ok &= Save(w + "readwrite", WireInput(4, Command::ReadWrite, 4,
                                          encode_read_write_request(4, kSampleTargetPort, 0xF003, 0, 4, name.data(),
                                                                    static_cast<uint32_t>(name.size()))));
    ok &= Save(w + "readstate", WireInput(5, Command::ReadState, 0, encode_read_state_request(5, kSampleTargetPort)));
    ok &= Save(w + "writecontrol", WireInput(6, Command::WriteControl, 0,
                                             encode_write_control_request(6, kSampleTargetPort, 6, 0, nullptr, 0)));
    // The items point into data4 and name rather than owning bytes, so both must outlive each
    // encoding of this array, including those for the controller sessions below.
    const BatchItem batchItems[] = {
        {Command::Read, kSampleVarArea, 0, 4, nullptr, 0},
        {Command::Write, kSampleFreeArea, 8, 0, data4.data(), 4},
        {Command::ReadWrite, 0xF003, 0, 4, name.data(), static_cast<uint32_t>(name.size())},
    };
    const Bytes batch = encode_batch_request(7, kSampleTargetPort, batchItems, 3);
    ok &= Save(w + "batch", WireInput(7, Command::Batch, 4, batch));
    Bytes batchReply;
    // The count must equal the number of results appended after it. The middle result is an error
    // without data; the other two carry 4 bytes, which just fits the read length of 4 that
    // fuzz_wire holds successful results to.
    begin_batch_reply(batchReply, 3);
    append_batch_result(batchReply, 0, data4.data(), 4);
    append_batch_result(batchReply, 2, nullptr, 0);
    append_batch_result(batchReply, 0, data4.data(), 4);
    ok &= Save(w + "reply-batch", WireInput(7, Command::Batch, 4,
                                            encode_reply(RequestHeader(7, Command::Batch), 0u, batchReply.data(), batchReply.size())));
    // One entry without children and one with, plus a four-byte continuation, so that the page
    // exercises both values of the flag and a non-empty tail.
    const dz::symbol::BrowseEntry browsed[] = {{"counter", "Line.counter", 3, false}, {"Line", "Line", 0, true}};
    const Bytes page = dz::symbol::encode_browse_page(browsed, 2, Le32(2));
    ok &= Save(w + "reply-browse", WireInput(8, Command::ReadWrite, 65536,
                                             encode_reply(RequestHeader(8, Command::ReadWrite), 0u, page.data(), page.size())));
    const Bytes next = dz::symbol::encode_browse_request("Line", Le32(2));
    ok &= Save(w + "browse", WireInput(8, Command::ReadWrite, 0,
                                       encode_read_write_request(8, kSampleTargetPort, dz::symbol::kIndexGroupBrowse, 0,
                                                                 65536, next.data(), static_cast<uint32_t>(next.size()))));
    uint8_t pair[8];
    encode_pair(pair, kMagic, kProtocolVersion);
    ok &= Save(w + "reply-hello", WireInput(1, Command::Hello, 0, encode_reply(RequestHeader(1, Command::Hello), 0u, pair, 8)));
    ok &= Save(w + "reply-read", WireInput(2, Command::Read, 4, encode_reply(RequestHeader(2, Command::Read), 0u, data4.data(), 4)));
    ok &= Save(w + "reply-write", WireInput(3, Command::Write, 0, encode_reply(RequestHeader(3, Command::Write), 0u, nullptr, 0)));
    // The buffer can be used again because the hello reply has already been encoded and saved.
    encode_pair(pair, 5, 0);
    ok &= Save(w + "reply-readstate", WireInput(5, Command::ReadState, 0, encode_reply(RequestHeader(5, Command::ReadState), 0u, pair, 8)));
    ok &= Save(w + "reply-error", WireInput(4, Command::ReadWrite, 4, encode_reply(RequestHeader(4, Command::ReadWrite), 3u, nullptr, 0)));

    // ---- fuzz_controller: mode byte, then a session's frames. The first
    // handle of a fresh controller is 1.
    const std::string c = dir + "/fuzz_controller/";
    // Ids start at 2 because the Hello that mode bit 0 puts in front has id 1. The third request
    // ends at 60 + 8 = 68, beyond an area of 64 bytes.
    const Bytes byAddress = Cat({encode_read_request(2, kSampleTargetPort, kSampleVarArea, 0, 4),
                                 encode_write_request(3, kSampleTargetPort, kSampleFreeArea, 8, data4.data(), 4),
                                 encode_read_request(4, kSampleTargetPort, kSampleFreeArea, 60, 8),
                                 encode_read_write_request(5, kSampleTargetPort, kSampleVarArea, 0, 4, data4.data(), 4),
                                 encode_read_state_request(6, kSampleTargetPort),
                                 encode_write_control_request(7, kSampleTargetPort, 6, 0, data4.data(), 4)});
    // Order matters: requests 4 to 6 use handle 1, as the index offset or as the written data, so
    // the requests that send the name come first. The temporary Le32(1) lives until the whole
    // expression ends, long enough for the encoder to read it.
    const Bytes byName = Cat({encode_read_write_request(2, kSampleTargetPort, 0xF003, 0, 4, name.data(), static_cast<uint32_t>(name.size())),
                              encode_read_write_request(3, kSampleTargetPort, 0xF009, 0, 65535, name.data(), static_cast<uint32_t>(name.size())),
                              encode_read_request(4, kSampleTargetPort, 0xF005, 1, 4),
                              encode_write_request(5, kSampleTargetPort, 0xF005, 1, data4.data(), 4),
                              encode_write_request(6, kSampleTargetPort, 0xF006, 0, Le32(1).data(), 4)});
    const Bytes broken = Text("Line.broken");
    // With the Hello this makes 1 + 1 + 6 + 5 = 13 frames, more than 12, the highest "after" in
    // the fault plan. Ids repeat within the session, since both sequences start at 2.
    const Bytes faulty = Cat({encode_read_write_request(2, kSampleTargetPort, 0xF003, 0, 4, broken.data(), static_cast<uint32_t>(broken.size())),
                              byAddress, byName});
    ok &= Save(c + "by-address", Cat({Bytes{1}, byAddress}));
    ok &= Save(c + "by-name", Cat({Bytes{1}, byName}));
    // Mode 3 sets bits 0 and 1: a valid Hello first, and the configuration with faults.
    ok &= Save(c + "faults", Cat({Bytes{3}, faulty}));
    ok &= Save(c + "no-hello", Cat({Bytes{0}, byAddress}));
    // Mode 0 keeps the target from adding its own valid Hello, so the one with version 2 is the
    // first frame the session sees.
    ok &= Save(c + "hello-of-another-version", Cat({Bytes{0}, encode_hello_request(1, kSampleTargetPort, kMagic, 2), byAddress}));
    ok &= Save(c + "batch", Cat({Bytes{1}, encode_batch_request(2, kSampleTargetPort, batchItems, 3),
                                 encode_read_write_request(3, kSampleTargetPort, 0xF003, 0, 4, name.data(), static_cast<uint32_t>(name.size())),
                                 encode_batch_request(4, kSampleTargetPort, batchItems, 2)}));
    // Browse: the root, a level in pages too short for all of it, the page
    // after the first, a variable, an unknown name.
    const Bytes line = Text("Line"), mix = Text("Mix.ramp"), none = Text("No.such");
    // A seed is fixed bytes and cannot copy the continuation out of an earlier reply, so it is
    // written here in advance.
    const Bytes second = dz::symbol::encode_browse_request("Line", Le32(1));
    const uint32_t G = dz::symbol::kIndexGroupBrowse;
    ok &= Save(c + "browse", Cat({Bytes{1}, encode_read_write_request(2, kSampleTargetPort, G, 0, 65536, nullptr, 0),
                                  encode_read_write_request(3, kSampleTargetPort, G, 0, 40, line.data(), static_cast<uint32_t>(line.size())),
                                  encode_read_write_request(4, kSampleTargetPort, G, 0, 40, second.data(), static_cast<uint32_t>(second.size())),
                                  encode_read_write_request(5, kSampleTargetPort, G, 0, 65536, mix.data(), static_cast<uint32_t>(mix.size())),
                                  encode_read_write_request(6, kSampleTargetPort, G, 0, 65536, none.data(), static_cast<uint32_t>(none.size()))}));
    // Mode 5 sets bits 0 and 2: after the Hello, the rest goes in as one frame without being cut
    // by its length field. The read ends at 250 + 8 = 258, past the 256 bytes of the largest
    // configured area.
    ok &= Save(c + "one-frame", Cat({Bytes{5}, encode_read_request(2, kSampleTargetPort, kSampleVarArea, 250, 8)}));
    if (!ok) std::fprintf(stderr, "make_seeds: cannot write under %s\n", dir.c_str());
    return ok ? 0 : 1;
}
