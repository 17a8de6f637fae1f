// The soft controller in-process: frames go straight into handle_frame, no
// network. By name and by address over the same bytes, every result code,
// handles bound to their session, the run state, the fault plan, and bad
// frames that must neither crash it nor get a reply they should not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/budget.h"
#include "controller/config.h"
#include "controller/controller_state.h"
#include "common/wire_codec.h"
#include "examples/sample_values.h"

using namespace dz::controller;
namespace wire = dz::wire;
using Bytes = std::vector<uint8_t>;

namespace {

// The tables in the tests below repeat these types, sizes, offsets and start values, so a change
// here has to be made there too. Line.i32 gives its type as the number 3 where the others use
// names, so both spellings are exercised. Mix.run supplies three values for four elements, and the
// tests expect the fourth to read as zero. The limit of 8 handles is what the handle tests fill up
// exactly.
const char* const kConfig = R"({
  "max_handles": 8,
  "run_state": 5,
  "device_state": 0,
  "areas": [
    { "group": "0x2000", "size": 256 },
    { "group": "0x2040", "size": 64 }
  ],
  "variables": [
    { "name": "Line.i16",  "type": "INT16",  "group": "0x2000", "offset": 0,  "value": -2 },
    { "name": "Line.i32",  "type": 3,        "group": "0x2000", "offset": 4,  "value": 5 },
    { "name": "Line.r32",  "type": "REAL32", "group": "0x2000", "offset": 8,  "value": 1.5 },
    { "name": "Line.r64",  "type": "REAL64", "group": "0x2000", "offset": 16, "value": -0.25 },
    { "name": "Line.i8",   "type": "INT8",   "group": "0x2000", "offset": 24, "value": -1 },
    { "name": "Line.u8",   "type": "UINT8",  "group": "0x2000", "offset": 25, "value": 200 },
    { "name": "Line.u16",  "type": "UINT16", "group": "0x2000", "offset": 26, "value": 40000 },
    { "name": "Line.u32",  "type": "UINT32", "group": "0x2000", "offset": 28, "value": 4000000000 },
    { "name": "Line.text", "type": "STRING", "size": 16, "group": "0x2000", "offset": 32, "value": "hello" },
    { "name": "Line.flag", "type": "BOOL",   "group": "0x2000", "offset": 48, "value": true },
    { "name": "Mix.run",   "type": "INT16",  "count": 4, "group": "0x2000", "offset": 64, "value": [1, 2, 3] }
  ]
})";

// Builds a controller from kConfig with optional additions. The faults string is the inside of a
// JSON array, so it may hold several rules separated by commas; extra is pasted in as it stands
// and must therefore begin with its own comma.
std::unique_ptr<ControllerState> make_state(const std::string& faults = "",
                                            const std::string& extra = "")
{
    std::string text = kConfig;
    // The last closing brace is the one that ends the whole object, so text inserted just before
    // it becomes further top-level keys.
    const size_t end = text.rfind('}');
    std::string more;
    if (!faults.empty())
        more += ", \"faults\": [" + faults + "]";
    more += extra;
    text.insert(end, more);
    return std::make_unique<ControllerState>(parse_config(text));
}

// What a test sees of one exchange: the decoded header and payload next to the raw Response with
// its close, freeze and delay fields. The start value of result is a marker for no reply, so
// comparing it with a real code fails when the controller stayed silent.
struct Answer {
    uint32_t result = 0xFFFFFFFF;
    Bytes payload;
    Response response;
    wire::Header header;
};

// One connection's worth of requests, straight into handle_frame.
class Link {
public:
    // Greets by default, because a session that has not had its Hello answers other requests with
    // result 7. Tests that examine the Hello itself pass false and send their own. The state is
    // held by reference and has to outlive the Link, which the tests ensure by creating it first.
    explicit Link(ControllerState& state, bool greet = true) : m_state(state), m_session(state)
    {
        if (greet) {
            EXPECT_EQ(send(wire::encode_hello_request(id(), kSampleTargetPort)).result, 0u);
        }
    }

    Session& session() { return m_session; }
    // Each call uses up an id, so it belongs inside the building of exactly one frame. A greeting
    // Link spends id 1 on its Hello, and the first request of the test then carries 2.
    uint32_t id() { return m_next_id++; }
    // The id of the newest frame. When a request first takes a handle, that inner exchange uses an
    // earlier id, so this still names the final request, the one whose reply the test compares.
    uint32_t last_id() const { return m_next_id - 1; }

    // Hands over the bytes without decoding the reply, for tests whose reply is meant to be absent
    // or undecodable, such as the oversized fault.
    Response raw(const Bytes& frame)
    {
        return handle_frame(m_state, m_session, frame.data(), frame.size());
    }

    // Sends a frame and decodes its reply (result stays 0xFFFFFFFF if none).
    Answer send(const Bytes& frame)
    {
        Answer a;
        a.response = raw(frame);
        if (a.response.reply.empty())
            return a;
        const Bytes& f = a.response.reply;
        wire::Reply rep;
        const wire::DecodeStatus st = wire::decode_reply(f.data(), f.size(), rep);
        // The reply to a command we do not know carries that command back:
        // unsupported, or malformed when the request broke a rule of the
        // protocol as well.
        EXPECT_TRUE(st == wire::DecodeStatus::Ok ||
                    (st == wire::DecodeStatus::UnknownCommand &&
                     (rep.header.result == 5 || rep.header.result == 7)))
            << wire::decode_status_name(st);
        a.header = rep.header;
        a.result = rep.header.result;
        // The payload is whatever follows the header. The minimum keeps the start iterator within
        // the frame should a reply be shorter than a header, in which case the payload comes out
        // empty.
        a.payload.assign(f.begin() + std::min<size_t>(f.size(), wire::kHeaderSize), f.end());
        return a;
    }

    Answer read(uint32_t group, uint32_t offset, uint32_t length)
    {
        return send(wire::encode_read_request(id(), kSampleTargetPort, group, offset, length));
    }
    Answer write(uint32_t group, uint32_t offset, const Bytes& data)
    {
        return send(wire::encode_write_request(id(), kSampleTargetPort, group, offset, data.data(),
                                               static_cast<uint32_t>(data.size())));
    }
    // Carries both a read length and data to write in one request. The by-name services are built
    // on it: the name travels as the write data and the result comes back as the read data.
    Answer read_write(uint32_t group, uint32_t offset, uint32_t read_length, const Bytes& data)
    {
        return send(wire::encode_read_write_request(id(), kSampleTargetPort, group, offset, read_length,
                                                    data.data(),
                                                    static_cast<uint32_t>(data.size())));
    }
    // Sends the characters without a closing zero byte; the data length marks the end of the name.
    // The group selects the service, 0xF003 for a handle and 0xF009 for the information record,
    // and the offset has to be 0.
    Answer by_name(uint32_t group, const std::string& name, uint32_t read_length)
    {
        return read_write(group, 0, read_length, Bytes(name.begin(), name.end()));
    }
    Answer open(const std::string& name) { return by_name(0xF003, name, 4); }
    // Returns 0 when no four-byte handle came back. That is distinguishable from success, since
    // the tests expect real handles to be nonzero and access through handle 0 to give result 4.
    uint32_t handle(const std::string& name)
    {
        const Answer a = open(name);
        EXPECT_EQ(a.result, 0u) << name;
        return a.payload.size() == 4 ? wire::get_u32(a.payload.data()) : 0;
    }
    // The handle goes in the four data bytes with offset 0. Value access at 0xF005 differs: there
    // the handle takes the place of the offset.
    Answer release(uint32_t handle)
    {
        Bytes b(4);
        wire::put_u32(b.data(), handle);
        return write(0xF006, 0, b);
    }

private:
    ControllerState& m_state;
    Session m_session;
    uint32_t m_next_id = 1;
};

// The low n bytes of v, lowest first: le(0xFFFE, 2) gives FE FF, which is -2 as an INT16. n may be
// at most 8, since shifting a 64-bit value by 64 or more is undefined.
Bytes le(uint64_t v, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

// Copies the bytes as they lie in memory, thus in the host's order. T has to be trivially copyable
// for memcpy to be valid; the tests use it for float and double.
template <typename T>
Bytes raw_bytes(T v)
{
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// A fixed-size string field: the text, then zeros up to size. The text must not be longer than
// size, because the copy takes its length from the string. The longest use here is 15 characters
// in 16 bytes, which leaves one zero.
Bytes text_field(const std::string& s, size_t size)
{
    Bytes b(size, 0);
    std::memcpy(b.data(), s.data(), s.size());
    return b;
}

}  // namespace

// ---- by name and by address --------------------------------------------------

TEST(ControllerSymbols, ByNameAndByAddressSeeTheSameBytes)
{
    // One variable as the information record should describe it, with the bytes it starts with and
    // the bytes the test writes over them. Size covers the whole variable, so Mix.run has type 2
    // and size 8 for its four two-byte elements.
    struct Row {
        const char* name;
        uint32_t type, size, offset;
        Bytes initial, changed;
    };
    // Negative start values appear as their two's complement bytes: -2 is 0xFFFE and -1 in a
    // single byte is 0xFF. The changed values lean towards the edges of a type, such as 0x80000000
    // for the 32-bit integer.
    const Row rows[] = {
        {"Line.i16", 2, 2, 0, le(0xFFFE, 2), le(0x1234, 2)},
        {"Line.i32", 3, 4, 4, le(5, 4), le(0x80000000u, 4)},
        {"Line.r32", 4, 4, 8, raw_bytes(1.5f), raw_bytes(-3.0f)},
        {"Line.r64", 5, 8, 16, raw_bytes(-0.25), raw_bytes(1e300)},
        {"Line.i8", 16, 1, 24, le(0xFF, 1), le(0x80, 1)},
        {"Line.u8", 17, 1, 25, le(200, 1), le(0, 1)},
        {"Line.u16", 18, 2, 26, le(40000, 2), le(0xFFFF, 2)},
        {"Line.u32", 19, 4, 28, le(4000000000u, 4), le(1, 4)},
        {"Line.text", 30, 16, 32, text_field("hello", 16), text_field("fifteen chars!!", 16)},
        {"Line.flag", 33, 1, 48, le(1, 1), le(0, 1)},
        {"Mix.run", 2, 8, 64, Bytes{1, 0, 2, 0, 3, 0, 0, 0}, Bytes{9, 0, 8, 0, 7, 0, 6, 0}},
    };
    auto state = make_state();
    Link link(*state);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The read length is only an upper limit here. The record is far shorter than 65535 bytes,
        // and the reply carries just the record.
        const Answer info = link.by_name(0xF009, r.name, 65535);
        ASSERT_EQ(info.result, 0u);
        // Stops the test before the lines below index into a short payload; the last field they
        // read ends at byte 19.
        ASSERT_GE(info.payload.size(), 20u);
        EXPECT_EQ(wire::get_u32(&info.payload[12]), r.size);
        EXPECT_EQ(wire::get_u32(&info.payload[16]), r.type);
        EXPECT_EQ(wire::get_u32(&info.payload[4]), kSampleVarArea);
        EXPECT_EQ(wire::get_u32(&info.payload[8]), r.offset);

        const uint32_t h = link.handle(r.name);
        EXPECT_EQ(link.read(0xF005, h, r.size).payload, r.initial);
        EXPECT_EQ(link.read(kSampleVarArea, r.offset, r.size).payload, r.initial);

        // Written by name, read by address; then back the other way.
        ASSERT_EQ(link.write(0xF005, h, r.changed).result, 0u);
        EXPECT_EQ(link.read(kSampleVarArea, r.offset, r.size).payload, r.changed);
        // Puts the start value back, so the final read by handle shows a write by address and the
        // shared state is left as the row found it.
        ASSERT_EQ(link.write(kSampleVarArea, r.offset, r.initial).result, 0u);
        EXPECT_EQ(link.read(0xF005, h, r.size).payload, r.initial);
        // Needed for the loop to finish: there are eleven rows on one session and room for eight
        // handles, so without the release the ninth row would be refused with result 6.
        EXPECT_EQ(link.release(h).result, 0u);
    }
}

TEST(ControllerSymbols, WrittenCounterIsSeenAtItsAddress)
{
    auto state = make_state();
    // Two sessions over one state. The handle is bound to the writer's session, so the reader goes
    // by address, offset 4 being where Line.i32 lies.
    Link writer(*state), reader(*state);
    const uint32_t h = writer.handle("Line.i32");
    ASSERT_EQ(writer.write(0xF005, h, le(5, 4)).result, 0u);
    const Answer a = reader.read(kSampleVarArea, 4, 4);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(wire::get_u32(a.payload.data()), 5u);
}

TEST(ControllerSymbols, NamesIgnoreCaseAndStopAtAZeroByte)
{
    auto state = make_state();
    Link link(*state);
    for (const char* name : {"Line.i32", "line.I32", "Line.I32"}) {
        const uint32_t h = link.handle(name);
        EXPECT_EQ(link.read(0xF005, h, 4).payload, le(5, 4)) << name;
    }
    // The explicit length of 13 counts eight characters of the name, the zero byte and four more.
    // Without it the string constructor would stop at the zero itself and the controller would not
    // see the rest.
    const std::string with_zero("Line.i32\0junk", 13);
    EXPECT_EQ(link.open(with_zero).result, 0u);
}

TEST(ControllerSymbols, InformationRecordLayout)
{
    auto state = make_state();
    Link link(*state);
    const Answer a = link.by_name(0xF009, "line.TEXT", 65535);
    ASSERT_EQ(a.result, 0u);
    const std::string name = "Line.text";  // as configured, not as asked
    // A fixed part of 26 bytes, the name and one closing zero byte: 26 + 9 + 1 = 36 for this
    // variable. The first field repeats this total, while the name length at byte 24 leaves out
    // the zero.
    ASSERT_EQ(a.payload.size(), 26 + name.size() + 1);
    EXPECT_EQ(wire::get_u32(&a.payload[0]), a.payload.size());
    EXPECT_EQ(wire::get_u32(&a.payload[12]), 16u);
    EXPECT_EQ(wire::get_u32(&a.payload[16]), 30u);
    EXPECT_EQ(wire::get_u32(&a.payload[20]), 1u);
    EXPECT_EQ(wire::get_u16(&a.payload[24]), name.size());
    EXPECT_EQ(std::string(a.payload.begin() + 26, a.payload.end() - 1), name);
    EXPECT_EQ(a.payload.back(), 0);

    // Byte 20 holds the element count, 4 for Mix.run against 1 for the plain string above. The
    // temporary Answer lives until the end of the full expression, so the pointer into its payload
    // is still valid when it is read.
    EXPECT_EQ(wire::get_u32(&link.by_name(0xF009, "Mix.run", 65535).payload[20]), 4u);
    // A read length below the record gives its start, down to the type code.
    EXPECT_EQ(link.by_name(0xF009, "Line.text", 20).payload,
              Bytes(a.payload.begin(), a.payload.begin() + 20));
    // The type code fills bytes 16 to 19, so 20 is the smallest read that includes it, and one
    // byte less is refused instead of being cut further.
    EXPECT_EQ(link.by_name(0xF009, "Line.text", 19).result, 2u);
}

TEST(ControllerSymbols, ValueAccessMayBeShorterThanTheVariable)
{
    auto state = make_state();
    Link link(*state);
    const uint32_t h = link.handle("Line.text");
    // A string write sends its text and zero byte only.
    ASSERT_EQ(link.write(0xF005, h, Bytes{'a', 'b', 0}).result, 0u);
    // The three written bytes replace "hel", and the old "lo" behind them stays. A short write
    // does not clear the rest of the variable.
    EXPECT_EQ(link.read(0xF005, h, 5).payload, (Bytes{'a', 'b', 0, 'l', 'o'}));
    EXPECT_EQ(link.read(0xF005, h, 0).result, 0u);
    // The variable holds 16 bytes, so 17 is the first length refused, for the read here and the
    // write after it. A length of zero is accepted.
    EXPECT_EQ(link.read(0xF005, h, 17).result, 2u);
    EXPECT_EQ(link.write(0xF005, h, Bytes(17, 'x')).result, 2u);
}

// ---- every result code --------------------------------------------------------

TEST(ControllerErrors, EveryResultCode)
{
    // The request is a function because some rows need several frames, for example taking a handle
    // first. The result of its last frame is the one compared; closes tells whether the connection
    // has to end with that reply.
    struct Row {
        const char* what;
        std::function<Answer(Link&)> request;
        uint32_t result;
        bool closes;
    };
    // Bounds are tested at their edge: 60 + 5 = 65 passes the 64-byte area by one, while 0 + 64
    // fits. Offset 0xFFFFFFFF plus 2 would wrap to 1 in 32 bits and look valid, yet must be
    // refused. In the payload row the appended byte is also counted in the length field, so the
    // framing is intact and a reply with 7 is due instead of silence. Bytes 8 and 10 of a frame
    // hold the command and the flags.
    const Row rows[] = {
        {"read of an unknown group", [](Link& l) { return l.read(0x9999, 0, 4); }, 1, false},
        {"write to an unknown group", [](Link& l) { return l.write(kSampleSpareGroup, 0, {1}); }, 1, false},
        {"read past the area's end", [](Link& l) { return l.read(kSampleFreeArea, 60, 5); }, 2, false},
        {"read of the whole area", [](Link& l) { return l.read(kSampleFreeArea, 0, 64); }, 0, false},
        {"write whose offset wraps", [](Link& l) { return l.write(kSampleFreeArea, 0xFFFFFFFF, {1, 2}); }, 2, false},
        {"read larger than a reply", [](Link& l) { return l.read(kSampleFreeArea, 0, 0xFFFFFFFF); }, 2, false},
        {"handle request with a short read", [](Link& l) { return l.by_name(0xF003, "Line.i32", 3); }, 2, false},
        {"handle request at an offset", [](Link& l) { return l.read_write(0xF003, 1, 4, {'M'}); }, 2, false},
        {"release of three bytes", [](Link& l) { return l.write(0xF006, 0, {1, 0, 0}); }, 2, false},
        {"value read past the variable", [](Link& l) { return l.read(0xF005, l.handle("Line.i32"), 5); }, 2, false},
        {"unknown name", [](Link& l) { return l.open("Line.nothing"); }, 3, false},
        {"empty name", [](Link& l) { return l.open(""); }, 3, false},
        {"information on an unknown name", [](Link& l) { return l.by_name(0xF009, "x", 65535); }, 3, false},
        {"value by an unknown handle", [](Link& l) { return l.read(0xF005, 12345, 4); }, 4, false},
        {"value by handle 0", [](Link& l) { return l.write(0xF005, 0, {1}); }, 4, false},
        {"release of an unknown handle", [](Link& l) { return l.release(777); }, 4, false},
        {"second release", [](Link& l) { const uint32_t h = l.handle("Line.i16"); l.release(h); return l.release(h); }, 4, false},
        {"ReadWrite on plain memory", [](Link& l) { return l.read_write(kSampleVarArea, 0, 4, {1}); }, 5, false},
        {"Read at the handle group", [](Link& l) { return l.read(0xF003, 0, 4); }, 5, false},
        {"Write at the information group", [](Link& l) { return l.write(0xF009, 0, {'x'}); }, 5, false},
        {"ReadWrite by handle", [](Link& l) { return l.read_write(0xF005, l.handle("Line.i16"), 2, {}); }, 5, false},
        {"unknown command", [](Link& l) { Bytes f = wire::encode_read_state_request(l.id(), kSampleTargetPort); wire::put_u16(&f[8], 0x77); return l.send(f); }, 5, false},
        {"too many handles", [](Link& l) { for (int i = 0; i < 8; ++i) l.handle("Line.u8"); return l.open("Line.u8"); }, 6, false},
        {"payload that does not fit its command", [](Link& l) { Bytes f = wire::encode_read_request(l.id(), kSampleTargetPort, kSampleVarArea, 0, 4); f.push_back(0); wire::put_u32(f.data(), static_cast<uint32_t>(f.size())); return l.send(f); }, 7, true},
        {"request with the reply flag", [](Link& l) { Bytes f = wire::encode_read_state_request(l.id(), kSampleTargetPort); wire::put_u16(&f[10], 1); return l.send(f); }, 7, true},
        {"Hello of another version", [](Link& l) { return l.send(wire::encode_hello_request(l.id(), kSampleTargetPort, wire::kMagic, 2)); }, 8, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row gets its own controller and session, since several rows leave handles open and
        // others end their connection.
        auto state = make_state();
        Link link(*state);
        const Answer a = r.request(link);
        EXPECT_EQ(a.result, r.result);
        EXPECT_EQ(a.header.request_id, link.last_id());
        EXPECT_EQ(a.response.close, r.closes);
        if (r.result != 0) {
            // Errors carry no payload except the refusal of another version, which returns the
            // controller's own magic and version.
            EXPECT_TRUE(a.payload.empty() || r.result == 8);
        }
        // Results 1 to 6 concern one request, so the session has to keep working. No row writes to
        // Line.i32 at offset 4, so its start value 5 is a fixed thing to look for. Rows that close
        // are not asked again.
        if (!r.closes) {
            // The connection goes on serving.
            EXPECT_EQ(link.read(kSampleVarArea, 4, 4).payload, le(5, 4));
        }
    }
}

TEST(ControllerErrors, TheHelloComesFirstAndMustCarryOurMagic)
{
    auto state = make_state();
    {
        Link link(*state, false);
        // An otherwise valid read, refused only because it is the first frame of this session. The
        // blocks share one controller, but each has a new Link and so a session that has not been
        // greeted.
        const Answer a = link.read(kSampleVarArea, 0, 4);
        EXPECT_EQ(a.result, 7u);
        EXPECT_TRUE(a.response.close);
    }
    {
        Link link(*state, false);
        // A wrong magic is treated as malformed, result 7, whereas the right magic with another
        // version gets the separate result 8 in the next block.
        const Answer a = link.send(wire::encode_hello_request(link.id(), kSampleTargetPort, 0x12345678));
        EXPECT_EQ(a.result, 7u);
        EXPECT_TRUE(a.response.close);
    }
    {
        Link link(*state, false);
        const Answer a = link.send(wire::encode_hello_request(link.id(), kSampleTargetPort, wire::kMagic, 2));
        EXPECT_EQ(a.result, 8u);
        EXPECT_TRUE(a.response.close);
        // An assertion that stops the test, because the two reads below need all eight bytes.
        ASSERT_EQ(a.payload.size(), 8u);  // our magic and version, for the client's message
        EXPECT_EQ(wire::get_u32(&a.payload[0]), wire::kMagic);
        EXPECT_EQ(wire::get_u32(&a.payload[4]), wire::kProtocolVersion);
        // A refused Hello does not open the connection.
        EXPECT_EQ(link.read(kSampleVarArea, 0, 4).result, 7u);
    }
    {
        Link link(*state, false);
        const Answer a = link.send(wire::encode_hello_request(link.id(), kSampleTargetPort));
        EXPECT_EQ(a.result, 0u);
        EXPECT_FALSE(a.response.close);
        // An accepted Hello returns the same eight bytes as a version refusal: the magic with its
        // lowest byte first, then version 1 as a 32-bit number.
        EXPECT_EQ(a.payload, (Bytes{0x44, 0x41, 0x5A, 0x5A, 1, 0, 0, 0}));
    }
}

// The protocol's rules in their order: a request before the Hello, or one
// with the reply flag, is malformed (result 7, closed) before its command is
// looked at; only then does an unknown command get 5 and stay open.
TEST(ControllerErrors, ProtocolRulesComeBeforeTheUnknownCommand)
{
    struct Row {
        const char* what;
        bool greeted;
        uint16_t command;
        bool reply_flag;
        uint32_t result;
        bool closes;
    };
    const uint16_t kRead = static_cast<uint16_t>(wire::Command::ReadState);
    // Rows combine the faults so that the order of the checks shows. Command 0x77 before the Hello
    // breaks two rules and must give 7; the same command after the Hello, without the flag, breaks
    // one and gives 5 with the connection left open.
    const Row rows[] = {
        {"unknown command before the Hello", false, 0x77, false, 7, true},
        {"unknown command with the reply flag before the Hello", false, 0x77, true, 7, true},
        {"unknown command with the reply flag", true, 0x77, true, 7, true},
        {"command 0 before the Hello", false, 0, false, 7, true},
        {"known command before the Hello", false, kRead, false, 7, true},
        {"known command with the reply flag", true, kRead, true, 7, true},
        {"unknown command", true, 0x77, false, 5, false},
        {"command 0", true, 0, false, 5, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto state = make_state();
        Link link(*state, r.greeted);
        // A ReadState request serves as the base for all rows. Only its command and flags are
        // overwritten, so the length field stays right and framing is not what decides the result.
        Bytes f = wire::encode_read_state_request(link.id(), kSampleTargetPort);
        wire::put_u16(&f[8], r.command);
        wire::put_u16(&f[10], r.reply_flag ? wire::kFlagReply : 0);
        const Answer a = link.send(f);
        EXPECT_EQ(a.result, r.result);
        EXPECT_EQ(a.header.request_id, link.last_id());
        // The reply repeats the command it was sent, even an unknown one or 0, so a client can
        // match the refusal to its request.
        EXPECT_EQ(a.header.command, r.command);
        EXPECT_EQ(a.response.close, r.closes);
    }
}

// What the header alone settles is exactly what the whole frame would get,
// for every command, with and without the reply flag, before and after the
// Hello; a frame it does not settle is one that handle_frame serves.
TEST(ControllerErrors, TheHeaderAloneSettlesOnlyWhatTheWholeFrameWould)
{
    const Bytes four = {1, 2, 3, 4};
    const wire::BatchItem batch_item{wire::Command::Read, kSampleVarArea, 0, 4, nullptr, 0};
    // The base frames supply different lengths and payloads. Each is sent under nine commands, two
    // flag values and both session states, 8 x 9 x 2 x 2 = 288 cases, so a command also meets
    // payloads made for another one.
    const std::vector<Bytes> frames = {
        wire::encode_hello_request(1, kSampleTargetPort),
        wire::encode_hello_request(1, kSampleTargetPort, 0x12345678),
        wire::encode_read_request(1, kSampleTargetPort, kSampleVarArea, 0, 4),
        wire::encode_write_request(1, kSampleTargetPort, kSampleFreeArea, 0, four.data(), 4),
        wire::encode_read_write_request(1, kSampleTargetPort, 0xF003, 0, 4, four.data(), 4),
        wire::encode_read_state_request(1, kSampleTargetPort),
        wire::encode_write_control_request(1, kSampleTargetPort, 5, 0, four.data(), 4),
        wire::encode_batch_request(1, kSampleTargetPort, &batch_item, 1),
    };
    int settled = 0, served = 0;
    for (const Bytes& base : frames) {
        for (uint16_t command : {0, 1, 2, 3, 4, 5, 6, 7, 0x77}) {
            for (uint16_t flags : {0, 1}) {
                for (bool greeted : {false, true}) {
                    SCOPED_TRACE("command " + std::to_string(command) + " flags " + std::to_string(flags) +
                                 (greeted ? " after" : " before") + " the Hello, length " +
                                 std::to_string(base.size()));
                    Bytes f = base;
                    wire::put_u16(&f[8], command);
                    wire::put_u16(&f[10], flags);
                    wire::Header h;
                    ASSERT_EQ(wire::decode_header(f.data(), f.size(), h), wire::DecodeStatus::Ok);
                    // A new controller and session for each case, because a served frame may
                    // change either one, for instance by opening the connection.
                    auto state = make_state();
                    Link link(*state, greeted);
                    Response early;
                    // False means the header does not decide the matter and the whole frame is
                    // needed. The early answer is asked for first, while the session is still as
                    // the frame would find it; handling the frame beforehand could change that.
                    if (!answer_header(link.session(), h, early)) {
                        ++served;
                        continue;
                    }
                    ++settled;
                    const Response whole = link.raw(f);
                    EXPECT_EQ(early.reply, whole.reply);
                    EXPECT_EQ(early.close, whole.close);
                    // Whatever the header settles ends the connection. A plain unknown command,
                    // which gets 5 and stays open, must therefore not be settled here.
                    EXPECT_TRUE(early.close);
                }
            }
        }
    }
    // Both counters must move, otherwise the loop could pass by taking one branch throughout and
    // comparing nothing.
    EXPECT_GT(settled, 0);
    EXPECT_GT(served, 0);
}

TEST(ControllerErrors, BrokenFramingClosesWithoutAReply)
{
    auto state = make_state();
    const Bytes good = wire::encode_read_request(9, kSampleTargetPort, kSampleVarArea, 0, 4);
    std::vector<Bytes> bad;
    // Every shorter prefix of the frame, starting with the empty one and ending one byte before
    // the full length.
    for (size_t n = 0; n < good.size(); ++n)
        bad.emplace_back(good.begin(), good.begin() + n);  // truncated
    Bytes small = good;
    wire::put_u32(small.data(), 19);
    bad.push_back(small);
    Bytes huge = good;
    wire::put_u32(huge.data(), wire::kMaxFrameSize + 1);
    bad.push_back(huge);
    // The length field is not raised to match the extra byte, so the frame is longer than it says.
    // Had it been raised, this would be a bad payload, which does get a reply.
    Bytes trailing = good;
    trailing.push_back(0);
    bad.push_back(trailing);
    for (const Bytes& f : bad) {
        // Greets first, so that the close comes from the broken framing and not from a missing
        // Hello.
        Link link(*state);
        const Response r = link.raw(f);
        EXPECT_TRUE(r.close) << f.size();
        EXPECT_TRUE(r.reply.empty()) << f.size();
    }
}

TEST(ControllerErrors, MangledFramesNeverCrashOrGetAMalformedReply)
{
    // Deterministic mutations of valid frames: whatever comes back is
    // either nothing or one well-formed reply.
    auto state = make_state();
    // Eight bytes used both as write data and as a name. The configuration has no such variable,
    // so the two by-name seeds ask for something that does not exist.
    const Bytes name = {'M', 'A', 'I', 'N', '.', 'i', '3', '2'};
    const std::vector<Bytes> seeds = {
        wire::encode_read_request(1, kSampleTargetPort, kSampleVarArea, 0, 8),
        wire::encode_write_request(2, kSampleTargetPort, kSampleFreeArea, 3, name.data(), 8),
        wire::encode_read_write_request(3, kSampleTargetPort, 0xF003, 0, 4, name.data(), 8),
        wire::encode_read_write_request(4, kSampleTargetPort, 0xF009, 0, 65535, name.data(), 8),
        wire::encode_write_control_request(5, kSampleTargetPort, 6, 1, name.data(), 2),
        wire::encode_read_state_request(6, kSampleTargetPort),
    };
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed start, so the same frames come in each run and
    // the index printed on failure is enough to find one again. Unsigned arithmetic wraps modulo
    // 2^32 by definition.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 20000; ++i) {
        Bytes f = seeds[next() % seeds.size()];
        const int flips = 1 + next() % 4;
        // Overwrites one to four bytes, anywhere in the frame, the length and command fields
        // included. The same position may be hit twice, and the new byte may equal the old.
        for (int k = 0; k < flips; ++k)
            f[next() % f.size()] = static_cast<uint8_t>(next() >> 16);
        // The session is new for each frame, so neither a close nor handles carry over. The
        // controller is shared, so writes and run state changes that get through do accumulate.
        Link link(*state);
        const Response r = link.raw(f);
        if (!r.reply.empty()) {
            wire::Reply rep;
            const wire::DecodeStatus st = wire::decode_reply(r.reply.data(), r.reply.size(), rep);
            // An unknown command is unsupported, unless it also carries
            // the reply flag, which makes it malformed.
            const uint32_t unknown_result = wire::get_u16(&f[10]) & wire::kFlagReply ? 7 : 5;
            ASSERT_TRUE(st == wire::DecodeStatus::Ok ||
                        (st == wire::DecodeStatus::UnknownCommand && rep.header.result == unknown_result))
                << i << " " << wire::decode_status_name(st);
        }
    }
}

// ---- handles -----------------------------------------------------------------

TEST(ControllerHandles, BelongToTheirSessionAndGoWithIt)
{
    auto state = make_state();
    // Held by pointer so that the test can end this connection midway while the other one goes on.
    auto a = std::make_unique<Link>(*state);
    Link b(*state);
    std::vector<uint32_t> held;
    for (int i = 0; i < 8; ++i)
        held.push_back(a->handle("Line.i32"));
    // Eight handles to the same variable must still be eight different numbers. For the other
    // session they are as good as unknown: result 4, and its attempt to release them must not take
    // them from their owner.
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_NE(held[i], 0u);
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(held[i], held[j]);
        // Another connection cannot use them.
        EXPECT_EQ(b.read(0xF005, held[i], 4).result, 4u);
        EXPECT_EQ(b.release(held[i]).result, 4u);
    }
    // The first session is full at 8, yet the second can still take one, so the limit applies to
    // each session. The total over both is then 9.
    EXPECT_EQ(a->open("Line.i32").result, 6u);
    const uint32_t hb = b.handle("Line.i16");
    EXPECT_EQ(state->open_handles(), 9u);

    // Releasing one makes room again.
    EXPECT_EQ(a->release(held[0]).result, 0u);
    EXPECT_EQ(a->read(0xF005, held[0], 4).result, 4u);
    EXPECT_NE(a->handle("Line.i32"), 0u);

    a.reset();  // the connection ends: its handles go with it
    // Only the second session's handle is left: the first had released one and taken another, so
    // eight went with it.
    EXPECT_EQ(state->open_handles(), 1u);
    EXPECT_EQ(b.read(0xF005, hb, 2).result, 0u);
    // A later connection gets its full eight, although one handle of another session is still
    // open.
    Link c(*state);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(c.open("Line.u8").result, 0u);
}

// ---- run state ---------------------------------------------------------------

TEST(ControllerRunState, WriteControlSetsWhatReadStateReports)
{
    auto state = make_state();
    Link link(*state);
    Answer a = link.send(wire::encode_read_state_request(link.id(), kSampleTargetPort));
    ASSERT_EQ(a.result, 0u);
    // Two 32-bit numbers, the run state and then the device state, here as the configuration set
    // them.
    EXPECT_EQ(a.payload, (Bytes{5, 0, 0, 0, 0, 0, 0, 0}));

    const Bytes extra = {1, 2, 3};
    // The three extra data bytes are accepted and do not show in the reply, which has no payload.
    a = link.send(wire::encode_write_control_request(link.id(), kSampleTargetPort, kRunStateStop, 0x1234,
                                                     extra.data(), 3));
    ASSERT_EQ(a.result, 0u);
    EXPECT_TRUE(a.payload.empty());
    // Asks over another session, which shows that the run state belongs to the controller and not
    // to the connection that set it.
    Link other(*state);
    a = other.send(wire::encode_read_state_request(other.id(), kSampleTargetPort));
    EXPECT_EQ(wire::get_u32(&a.payload[0]), kRunStateStop);
    EXPECT_EQ(wire::get_u32(&a.payload[4]), 0x1234u);

    // Stopped, it still answers reads and writes.
    EXPECT_EQ(link.write(kSampleFreeArea, 0, {7, 7}).result, 0u);
    EXPECT_EQ(link.read(kSampleFreeArea, 0, 2).payload, (Bytes{7, 7}));
    const uint32_t h = link.handle("Line.u8");
    EXPECT_EQ(link.read(0xF005, h, 1).payload, Bytes{200});
}

TEST(ControllerRunState, ConfigurationCanStartItStopped)
{
    // The configuration text already has both keys, so the object now holds each of them twice.
    // The test relies on the later one counting, which is why the additions go at the end.
    auto state = make_state("", ", \"run_state\": 6, \"device_state\": 3");
    Link link(*state);
    const Answer a = link.send(wire::encode_read_state_request(link.id(), kSampleTargetPort));
    EXPECT_EQ(a.payload, (Bytes{6, 0, 0, 0, 3, 0, 0, 0}));
}

// ---- fault plan --------------------------------------------------------------

TEST(ControllerFaults, EachActionShapesTheReply)
{
    // The rule is the inside of the faults array and may hold more than one rule. The check gets a
    // session that has already been greeted and sends whatever the rule should or should not
    // touch.
    struct Row {
        const char* rule;
        std::function<void(Link&)> check;
    };
    const Row rows[] = {
        {R"({"action": "delay", "ms": 250, "command": "Read"})",
         [](Link& l) {
             EXPECT_EQ(l.read(kSampleVarArea, 0, 2).response.delay_ms, 250u);
             // The delay is a number in the Response and not time spent in the call, so the test
             // can compare it directly. The rule names Read, so a Write keeps 0.
             EXPECT_EQ(l.write(kSampleVarArea, 0, {1}).response.delay_ms, 0u);
         }},
        {R"({"action": "delay", "ms": 100}, {"action": "delay", "ms": 50, "group": "0x2040"})",
         [](Link& l) {
             // Delays of matching rules add up: 100 from the rule without a group and 50 from the
             // one for this area. The other area matches the first rule alone.
             EXPECT_EQ(l.read(kSampleFreeArea, 0, 2).response.delay_ms, 150u);
             EXPECT_EQ(l.read(kSampleVarArea, 0, 2).response.delay_ms, 100u);
         }},
        {R"({"action": "freeze", "after": 2})",
         [](Link& l) {
             // With "after" at 2, two requests pass before the rule acts. The greeting came
             // earlier still and did not use up either of them.
             EXPECT_EQ(l.read(kSampleVarArea, 0, 2).result, 0u);
             EXPECT_EQ(l.read(kSampleVarArea, 0, 2).result, 0u);
             for (int i = 0; i < 2; ++i) {  // frozen for good
                 const Answer a = l.read(kSampleVarArea, 0, 2);
                 EXPECT_TRUE(a.response.freeze);
                 EXPECT_TRUE(a.response.reply.empty());
                 EXPECT_FALSE(a.response.close);
             }
         }},
        {R"({"action": "drop", "after": 1})",
         [](Link& l) {
             EXPECT_EQ(l.read(kSampleVarArea, 0, 2).result, 0u);
             // The count covers requests of different commands: the read used up the one allowed,
             // so the write is dropped. A drop closes without a reply, whereas a freeze stays
             // silent and keeps the connection open.
             const Answer a = l.write(kSampleVarArea, 0, {1});
             EXPECT_TRUE(a.response.close);
             EXPECT_TRUE(a.response.reply.empty());
         }},
        {R"({"action": "error", "name": "line.I32", "result": 9})",
         [](Link& l) {
             // The name matches without regard to case and covers both services that take a name.
             // Other names, and the same bytes by address, are left alone.
             EXPECT_EQ(l.open("Line.i32").result, 9u);
             EXPECT_EQ(l.by_name(0xF009, "Line.i32", 65535).result, 9u);
             EXPECT_EQ(l.open("Line.i16").result, 0u);
             EXPECT_EQ(l.read(kSampleVarArea, 4, 4).result, 0u);  // by address it still works
         }},
        {R"({"action": "error", "group": "0x2040", "offset": 4, "result": 2})",
         [](Link& l) {
             // The offset has to match as well as the group, so a request at offset 0 of the same
             // area is served normally, while both reads and writes at 4 fail.
             EXPECT_EQ(l.read(kSampleFreeArea, 4, 1).result, 2u);
             EXPECT_EQ(l.write(kSampleFreeArea, 4, {1}).result, 2u);
             EXPECT_EQ(l.read(kSampleFreeArea, 0, 1).result, 0u);
         }},
        {R"({"action": "error", "command": "Write", "count": 1})",
         [](Link& l) {
             // Without a "result" the error is 9. A count of 1 makes the rule act once, after
             // which the same write succeeds.
             EXPECT_EQ(l.write(kSampleFreeArea, 0, {1}).result, 9u);
             EXPECT_EQ(l.write(kSampleFreeArea, 0, {1}).result, 0u);
         }},
        {R"({"action": "wrong_id", "command": "ReadState"})",
         [](Link& l) {
             const Answer a = l.send(wire::encode_read_state_request(l.id(), kSampleTargetPort));
             // The reply is otherwise complete, with the id one above that of the request, so a
             // client has to notice the mismatch from the header.
             EXPECT_EQ(a.header.request_id, l.last_id() + 1);
             EXPECT_EQ(a.result, 0u);
         }},
        {R"({"action": "wrong_command"})",
         [](Link& l) {
             const Answer a = l.read(kSampleVarArea, 0, 2);
             EXPECT_EQ(a.header.request_id, l.last_id());
             EXPECT_NE(a.header.command, static_cast<uint16_t>(wire::Command::Read));
         }},
        {R"({"action": "oversized"})",
         [](Link& l) {
             // A bare header announcing more than a frame may hold, then close.
             const Response r = l.raw(wire::encode_read_request(l.id(), kSampleTargetPort, kSampleVarArea, 0, 2));
             ASSERT_EQ(r.reply.size(), wire::kHeaderSize);
             wire::Header h;
             EXPECT_EQ(wire::decode_header(r.reply.data(), r.reply.size(), h),
                       wire::DecodeStatus::LengthTooLarge);
             EXPECT_TRUE(r.close);
         }},
        {R"({"action": "bad_payload"})",
         [](Link& l) {
             // The payload gets a wrong size in either direction: a four-byte read comes back with
             // 3, an empty write reply with 1 and a handle with 5. The result and framing stay
             // good, since send still decodes the reply.
             EXPECT_EQ(l.read(kSampleVarArea, 4, 4).payload.size(), 3u);
             EXPECT_EQ(l.write(kSampleVarArea, 0, {1}).payload.size(), 1u);
             EXPECT_EQ(l.by_name(0xF003, "Line.i32", 4).payload.size(), 5u);
         }},
        {R"({"action": "error", "command": "ReadState", "after": 1, "result": 5})",
         [](Link& l) {
             EXPECT_EQ(l.send(wire::encode_read_state_request(l.id(), kSampleTargetPort)).result, 0u);
             EXPECT_EQ(l.send(wire::encode_read_state_request(l.id(), kSampleTargetPort)).result, 5u);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rule);
        // The Link's greeting must succeed under each of these rules, which it does because none
        // of them names the Hello.
        auto state = make_state(r.rule);
        Link link(*state);
        r.check(link);
    }
}

TEST(ControllerFaults, AHelloRuleMustNameTheHello)
{
    auto state = make_state(R"({"action": "freeze", "command": "Hello"})");
    // Created without the greeting, since the constructor expects an answered Hello and this rule
    // leaves it without a reply.
    Link frozen(*state, false);
    const Answer a = frozen.send(wire::encode_hello_request(frozen.id(), kSampleTargetPort));
    EXPECT_TRUE(a.response.freeze);
    EXPECT_TRUE(a.response.reply.empty());

    // A rule without a command leaves the Hello alone.
    auto other = make_state(R"({"action": "error"})");
    Link link(*other);
    EXPECT_EQ(link.read(kSampleVarArea, 0, 2).result, 9u);
}

TEST(ControllerFaults, CountsArePerConnection)
{
    auto state = make_state(R"({"action": "drop", "after": 1})");
    // The same controller serves both rounds. If the count were kept there, the second connection
    // would lose its first read as well, instead of getting one request through.
    for (int conn = 0; conn < 2; ++conn) {
        Link link(*state);
        EXPECT_EQ(link.read(kSampleVarArea, 0, 2).result, 0u);
        EXPECT_TRUE(link.read(kSampleVarArea, 0, 2).response.close);
    }
}

// ---- batches -------------------------------------------------------------------

namespace {

// One item's result in a Batch reply.
struct ItemAnswer {
    uint32_t result;
    Bytes data;
};

// Decodes the payload against the items that were sent, which must be the same ones in the same
// order, and copies each result's bytes into a vector of its own. It uses EXPECT because the
// stopping assertions of GoogleTest need a function that returns nothing.
std::vector<ItemAnswer> batch_results(const Answer& a, const std::vector<wire::BatchItem>& items)
{
    std::vector<wire::BatchResult> results(items.size());
    EXPECT_EQ(wire::decode_batch_reply(a.payload.data(), static_cast<uint32_t>(a.payload.size()), items.data(),
                                       items.size(), results.data()),
              wire::DecodeStatus::Ok);
    std::vector<ItemAnswer> out;
    for (const wire::BatchResult& r : results)
        out.push_back({r.result, Bytes(r.data, r.data + r.length)});
    return out;
}

}  // namespace

TEST(ControllerBatch, EachItemIsServedAsIfAloneWithItsOwnResult)
{
    auto state = make_state();
    Link link(*state);
    const Bytes nine = {9, 9};
    const std::string name = "Line.u16";
    const Bytes four(4, 0);
    struct Row {
        const char* what;
        wire::BatchItem item;
        uint32_t result;
        Bytes data;
    };
    // Order matters in this table. The write comes before the read that looks for its bytes, and
    // the last item reads through handle 1, which the by-name item takes earlier as the first
    // handle of this session. The failing items in between show that one error does not stop the
    // rest. In an item the number after the offset is the read length, and the data pointers refer
    // to the locals above, which must stay alive until the frame is encoded.
    const Row rows[] = {
        {"a read of a variable's bytes", {wire::Command::Read, kSampleVarArea, 4, 4, nullptr, 0}, 0, le(5, 4)},
        {"a write", {wire::Command::Write, kSampleFreeArea, 10, 0, nine.data(), 2}, 0, {}},
        {"a read of what the write before it wrote", {wire::Command::Read, kSampleFreeArea, 10, 2, nullptr, 0}, 0, nine},
        {"a read of an unknown group", {wire::Command::Read, 0x9999, 0, 4, nullptr, 0}, 1, {}},
        {"a read past the area's end", {wire::Command::Read, kSampleFreeArea, 62, 4, nullptr, 0}, 2, {}},
        {"a handle by name", {wire::Command::ReadWrite, 0xF003, 0, 4, reinterpret_cast<const uint8_t*>(name.data()), static_cast<uint32_t>(name.size())}, 0, le(1, 4)},
        {"a value by an unknown handle", {wire::Command::Read, 0xF005, 777, 2, nullptr, 0}, 4, {}},
        {"a ReadWrite on plain memory", {wire::Command::ReadWrite, kSampleVarArea, 0, 4, four.data(), 4}, 5, {}},
        {"a read of the handle's value", {wire::Command::Read, 0xF005, 1, 2, nullptr, 0}, 0, le(40000, 2)},
    };
    std::vector<wire::BatchItem> items;
    for (const Row& r : rows) items.push_back(r.item);
    const Answer a = link.send(wire::encode_batch_request(link.id(), kSampleTargetPort, items.data(), items.size()));
    // The batch as a whole succeeds even though four of its items fail; their codes stand in the
    // items' own results.
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.header.command, static_cast<uint16_t>(wire::Command::Batch));
    EXPECT_FALSE(a.response.close);
    const std::vector<ItemAnswer> results = batch_results(a, items);
    ASSERT_EQ(results.size(), std::size(rows));
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(results[i].result, rows[i].result);
        EXPECT_EQ(results[i].data, rows[i].data);
    }
    // The handle the batch took belongs to the session, as one taken alone.
    EXPECT_EQ(link.read(0xF005, 1, 2).payload, le(40000, 2));
    EXPECT_EQ(link.release(1).result, 0u);
    // The write made inside the batch lasts beyond it, as a separate write would.
    EXPECT_EQ(link.read(kSampleFreeArea, 10, 2).payload, nine);
}

TEST(ControllerBatch, MalformedItemsCloseTheConnectionLikeAnyBadPayload)
{
    auto state = make_state();
    Link link(*state);
    const wire::BatchItem read{wire::Command::Read, kSampleVarArea, 0, 4, nullptr, 0};
    Bytes f = wire::encode_batch_request(link.id(), kSampleTargetPort, &read, 1);
    wire::put_u32(f.data() + wire::kHeaderSize + wire::kBatchPayload, 5);  // the item says ReadState
    // Only the item's command was changed, so length and framing still hold and the refusal comes
    // with a reply: result 7, then the connection closes.
    const Answer a = link.send(f);
    EXPECT_EQ(a.result, 7u);
    EXPECT_TRUE(a.response.close);
    EXPECT_TRUE(a.payload.empty());
}

TEST(ControllerBatch, AFaultRuleForBatchShapesTheWholeReply)
{
    auto state = make_state(R"({ "action": "error", "command": "Batch", "result": 9 })");
    Link link(*state);
    const wire::BatchItem read{wire::Command::Read, kSampleVarArea, 4, 4, nullptr, 0};
    const Answer a = link.send(wire::encode_batch_request(link.id(), kSampleTargetPort, &read, 1));
    EXPECT_EQ(a.result, 9u);
    // The error replaces the reply for the whole batch, so there are no item results to decode.
    EXPECT_TRUE(a.payload.empty());
    EXPECT_EQ(link.read(kSampleVarArea, 4, 4).payload, le(5, 4)) << "a plain Read is not a Batch";
}

// ---- the memory budget of frames and replies ---------------------------------

TEST(ControllerBudget, LargeRequestsLeaveTheLastEighthToSmallOnes)
{
    // A budget of 1048576 bytes, of which the last eighth, 131072, is kept for small requests.
    // Large ones therefore have to stay within 917504.
    const size_t kBudget = 1u << 20, kLargeLimit = kBudget - kBudget / 8;
    const size_t kSmall = FrameBudget::kSmallRequest;
    struct Row {
        const char* what;
        size_t used_before;
        size_t bytes;  // the request holds this much in all
        bool fits;
    };
    // The pairs sit on either side of a limit. A large request of kSmall + 1 bytes fits when it
    // ends exactly at kLargeLimit and fails one byte later; a small one may go on to the last byte
    // of the budget. Size is judged by the request's whole amount, so the largest small request
    // may lie entirely in the reserve.
    const Row rows[] = {
        {"a small request in an empty budget", 0, 100, true},
        {"the largest small request into the reserve", kLargeLimit, kSmall, true},
        {"a small request up to the last byte", kBudget - 100, 100, true},
        {"a small request one byte over", kBudget - 99, 100, false},
        {"a large request up to the reserve", kLargeLimit - kSmall - 1, kSmall + 1, true},
        {"a large request one byte into the reserve", kLargeLimit - kSmall, kSmall + 1, false},
        {"a large request larger than the budget allows", 0, kLargeLimit + 1, false},
        {"a request larger than the whole budget", 0, kBudget + 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FrameBudget budget(kBudget);
        // What other requests hold, as if small ones had taken it.
        ASSERT_TRUE(budget.acquire(r.used_before, 0));
        {
            BudgetHold request(budget);
            EXPECT_EQ(request.hold(r.bytes), r.fits);
            // A refused hold takes nothing, not even the part that would have fitted, so the
            // budget stays at what was used before.
            EXPECT_EQ(request.held(), r.fits ? r.bytes : 0u);
            EXPECT_EQ(budget.used(), r.used_before + request.held());
            // Less always fits, and gives the rest back.
            EXPECT_TRUE(request.hold(10));
            // hold sets the total and does not add to it: after 100 bytes, hold(10) leaves 10 and
            // returns 90. After a refusal it starts from nothing, and 10 bytes fit in each row.
            EXPECT_EQ(budget.used(), r.used_before + 10);
        }
        // The inner block has ended, so the destructor of the hold has run. The bytes acquired
        // directly from the budget are not its own and remain.
        EXPECT_EQ(budget.used(), r.used_before) << "the hold gave back what it took";
    }
}

