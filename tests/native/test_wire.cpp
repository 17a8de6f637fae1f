// The wire codec: the header's byte layout, every command's round trip,
// and the frames it must refuse (truncated, oversized, unknown, inconsistent).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/net_address.h"
#include "common/trace.h"
#include "common/status.h"
#include "common/wire_codec.h"
#include "examples/sample_values.h"

using namespace dz::wire;

namespace {

// The fifth byte is zero, so a codec that treated the data as text would stop at it and fail the
// seven-byte comparisons. Cases that need less data take a prefix of this array by passing a
// smaller length.
const uint8_t kData[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x7F, 0x80};

// One encoded request of each command, and what its decoding must give.
struct RequestCase {
    // Shown through SCOPED_TRACE when a check fails, since the loops run many cases through the
    // same lines.
    const char* name;
    std::vector<uint8_t> frame;
    // Fields the command does not carry keep the defaults of Request, and the round trip compares
    // several of those too. A decoder that wrote a stray value into one of them would be caught.
    Request expected;
};

// Sets the fields shared by the data commands and leaves magic, version, run_state and
// device_state at their defaults. Hello and WriteControl need some of these, so request_cases()
// fills them in itself.
Request expect(Command c, uint32_t group, uint32_t offset, uint32_t read_length,
               uint32_t data_length)
{
    Request r;
    r.command = c;
    r.index_group = group;
    r.index_offset = offset;
    r.read_length = read_length;
    r.data_length = data_length;
    return r;
}

// Builds the table that the round trip, truncation and reply tests share, so a case added here is
// run through all three. Batch is not among them: its items need a second decoding step, and the
// batch tests further down build their own frames.
std::vector<RequestCase> request_cases()
{
    std::vector<RequestCase> cases;
    Request hello;
    hello.command = Command::Hello;
    hello.magic = kMagic;
    hello.version = kProtocolVersion;
    cases.push_back({"Hello", encode_hello_request(1, kSampleTargetPort), hello});
    cases.push_back({"Read", encode_read_request(2, kSampleTargetPort, kSampleVarArea, 8, 65535),
                     expect(Command::Read, kSampleVarArea, 8, 65535, 0)});
    cases.push_back({"Write", encode_write_request(3, kSampleTargetPort, 0xF005, 0x12345678, kData, 7),
                     expect(Command::Write, 0xF005, 0x12345678, 0, 7)});
    // A null pointer is valid input when the length is 0. The frame then ends with its fixed
    // fields, and decoding must give a null data pointer back.
    cases.push_back({"Write of nothing", encode_write_request(4, kSampleTargetPort, 0x1000, 4, nullptr, 0),
                     expect(Command::Write, 0x1000, 4, 0, 0)});
    // The read length and the write length are separate words of the payload. Values as different
    // as 65535 and 7 show up a decoder that swaps them.
    cases.push_back({"ReadWrite",
                     encode_read_write_request(5, kSampleTargetPort, 0xF009, 0, 65535, kData, 7),
                     expect(Command::ReadWrite, 0xF009, 0, 65535, 7)});
    cases.push_back({"ReadWrite of no data",
                     encode_read_write_request(6, kSampleTargetPort, 0xF003, 0, 4, nullptr, 0),
                     expect(Command::ReadWrite, 0xF003, 0, 4, 0)});
    cases.push_back({"ReadState", encode_read_state_request(7, kSampleTargetPort),
                     expect(Command::ReadState, 0, 0, 0, 0)});
    // The 3 is the number of data bytes. The two states are set afterwards because expect() has no
    // parameters for them.
    Request control = expect(Command::WriteControl, 0, 0, 0, 3);
    control.run_state = 6;
    control.device_state = 0xABCD;
    cases.push_back({"WriteControl",
                     encode_write_control_request(8, kSampleTargetPort, 6, 0xABCD, kData, 3), control});
    return cases;
}

}  // namespace

TEST(WireHeader, FieldsSitLittleEndianAtTheirOffsets)
{
    // The id has four different bytes and the port two, so a wrong byte order or a shifted field
    // changes the result. Comparing the whole vector also fixes the frame at 32 bytes and the
    // flags and result of a request at zero.
    const std::vector<uint8_t> f = encode_read_request(0x11223344, 0x0353, kSampleVarArea, 8, 4);
    const std::vector<uint8_t> expected = {
        32, 0, 0, 0,              // length: 20 + 12
        0x44, 0x33, 0x22, 0x11,   // request id
        2, 0,                     // command Read
        0, 0,                     // flags
        0x53, 0x03, 0, 0,         // target port
        0, 0, 0, 0,               // result
        0x00, 0x20, 0, 0,         // index group
        8, 0, 0, 0,               // index offset
        4, 0, 0, 0};              // length
    EXPECT_EQ(f, expected);
}

TEST(WireHeader, HelloCarriesTheMagicBytes)
{
    // The magic is compared as bytes in frame order, not through get_u32, so the test fails if
    // encoder and decoder both change its order. The version follows it as a little-endian u32.
    const std::vector<uint8_t> f = encode_hello_request(1, 0);
    // Must stop the test on failure, because the lines below read eight bytes past the header.
    ASSERT_EQ(f.size(), kHeaderSize + 8);
    EXPECT_EQ(std::string(f.begin() + kHeaderSize, f.begin() + kHeaderSize + 4), "DAZZ");
    EXPECT_EQ(get_u32(f.data() + kHeaderSize + 4), 1u);
}

// decode_header judges the length field alone: it gets 20 bytes here and still accepts a length of
// kMaxFrameSize. Whether the rest of the frame has arrived is for decode_request and decode_reply
// to find out. Both limits are inclusive, so the rows sit on each limit and one step outside it.
TEST(WireHeader, LengthFieldIsCheckedAgainstItsLimits)
{
    struct Row {
        uint32_t length;
        DecodeStatus status;
    } rows[] = {
        {0, DecodeStatus::LengthTooSmall},
        {kHeaderSize - 1, DecodeStatus::LengthTooSmall},
        {kHeaderSize, DecodeStatus::Ok},
        {kMaxFrameSize, DecodeStatus::Ok},
        {kMaxFrameSize + 1, DecodeStatus::LengthTooLarge},
        {0xFFFFFFFFu, DecodeStatus::LengthTooLarge},
    };
    for (const Row& r : rows) {
        // The command stays 0, which is not a known command, yet the rows within the limits give
        // Ok. Unknown commands are refused at a later stage, not by decode_header.
        uint8_t head[kHeaderSize] = {};
        put_u32(head, r.length);
        Header h;
        EXPECT_EQ(decode_header(head, sizeof head, h), r.status) << r.length;
        // The length is stored even when it is refused, so a caller can report the value it
        // received.
        EXPECT_EQ(h.length, r.length);
    }
    Header h;
    uint8_t head[kHeaderSize] = {};
    // The zeroed buffer holds a length of 0, which would be LengthTooSmall. Truncated must win,
    // because the size of the buffer has to be checked before any field is read from it.
    EXPECT_EQ(decode_header(head, kHeaderSize - 1, h), DecodeStatus::Truncated);
    // With a size of 0 the pointer must not be followed, so null is accepted here.
    EXPECT_EQ(decode_header(nullptr, 0, h), DecodeStatus::Truncated);
}

// Encodes and decodes each case, then compares field by field, including the fields its command
// does not use. The ASSERT checks guard the reads after them; a failing one ends the whole test,
// so later cases are not run.
TEST(WireRequest, EveryCommandRoundTrips)
{
    for (const RequestCase& c : request_cases()) {
        SCOPED_TRACE(c.name);
        Request r;
        ASSERT_EQ(decode_request(c.frame.data(), c.frame.size(), r), DecodeStatus::Ok);
        // The length field counts the whole frame, header included, not just the payload.
        EXPECT_EQ(r.header.length, c.frame.size());
        EXPECT_EQ(r.header.target_port, kSampleTargetPort);
        EXPECT_FALSE(r.header.is_reply());
        EXPECT_EQ(r.header.result, 0u);
        EXPECT_EQ(r.command, c.expected.command);
        // The command is kept twice, as the raw number in the header and as the enum in the
        // request, and the two must agree.
        EXPECT_EQ(r.header.command, static_cast<uint16_t>(c.expected.command));
        EXPECT_EQ(r.magic, c.expected.magic);
        EXPECT_EQ(r.version, c.expected.version);
        EXPECT_EQ(r.index_group, c.expected.index_group);
        EXPECT_EQ(r.index_offset, c.expected.index_offset);
        EXPECT_EQ(r.read_length, c.expected.read_length);
        EXPECT_EQ(r.run_state, c.expected.run_state);
        EXPECT_EQ(r.device_state, c.expected.device_state);
        ASSERT_EQ(r.data_length, c.expected.data_length);
        if (r.data_length) {
            // The data is a view into the frame, at its end.
            EXPECT_EQ(r.data, c.frame.data() + c.frame.size() - r.data_length);
            EXPECT_EQ(std::memcmp(r.data, kData, r.data_length), 0);
        } else {
            // No data is reported as null, not as a pointer to the end of the frame.
            EXPECT_EQ(r.data, nullptr);
        }
    }
}

TEST(WireRequest, EveryTruncationAndTrailingByteIsRefused)
{
    for (const RequestCase& c : request_cases()) {
        SCOPED_TRACE(c.name);
        Request r;
        // Tries each proper prefix. Below 20 bytes the header itself is incomplete; from there on
        // the header is readable, but its length field asks for more bytes than were given. Both
        // must give Truncated, which a reader can tell apart from a malformed frame.
        for (size_t n = 0; n < c.frame.size(); ++n)
            EXPECT_EQ(decode_request(c.frame.data(), n, r), DecodeStatus::Truncated) << n;
        // The length field is left alone, so the added byte lies outside the frame and gives
        // TrailingBytes. A surplus byte that the length field does count is a BadPayload instead,
        // as InconsistentPayloadsAreRefused shows.
        std::vector<uint8_t> longer = c.frame;
        longer.push_back(0);
        EXPECT_EQ(decode_request(longer.data(), longer.size(), r), DecodeStatus::TrailingBytes);
    }
}

TEST(WireRequest, UnknownCommandsAreRefusedWithTheHeaderKept)
{
    for (uint16_t command : {uint16_t{0}, uint16_t{8}, uint16_t{0x100}, uint16_t{0xFFFF}}) {
        // ReadState has no payload, so after the change the command number is the one thing wrong
        // with the frame.
        std::vector<uint8_t> f = encode_read_state_request(42, kSampleTargetPort);
        // The command is the u16 at offset 8 of the header, after the length and the request id.
        put_u16(f.data() + 8, command);
        Request r;
        EXPECT_EQ(decode_request(f.data(), f.size(), r), DecodeStatus::UnknownCommand);
        // The header is filled in before the command is judged, so the caller still knows which
        // request it is refusing and can answer under its id.
        EXPECT_EQ(r.header.request_id, 42u);
        EXPECT_EQ(r.header.command, command);
        EXPECT_FALSE(is_known_command(command));
        EXPECT_STREQ(command_name(command), "unknown");
    }
}

TEST(WireCommands, NamesLeadBackToTheirCodesAndAnotherCommandWalksThemAll)
{
    // Collected by asking is_known_command about all 16-bit values, so a new command joins this
    // test without being listed here.
    std::set<uint16_t> known;
    // The counter is 32 bits wide because a uint16_t would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const uint16_t command = static_cast<uint16_t>(c);
        if (!is_known_command(command))
            continue;
        known.insert(command);
        EXPECT_EQ(command_of_name(command_name(command)), command) << c;
    }
    ASSERT_TRUE(known.count(static_cast<uint16_t>(Command::Batch)));
    // From any command, "another command" steps through every known one
    // once and comes back.
    std::set<uint16_t> seen;
    uint16_t at = static_cast<uint16_t>(Command::Hello);
    // Takes exactly as many steps as there are known commands. If other_command formed two
    // separate rings, or skipped a command, the walk would either miss Hello at the end or leave
    // seen smaller than known, so the two checks after the loop together prove one single ring.
    for (size_t i = 0; i < known.size(); ++i) {
        const uint16_t next = other_command(at);
        EXPECT_NE(next, at);
        EXPECT_TRUE(known.count(next)) << next;
        seen.insert(next);
        at = next;
    }
    EXPECT_EQ(at, static_cast<uint16_t>(Command::Hello));
    EXPECT_EQ(seen, known);
    // Names must match exactly, in case and without extra blanks. "unknown" is what command_name
    // gives for a code it does not know, so it must not lead back to a command; 0 stands for no
    // match.
    for (const char* name : {"unknown", "", "read", "Hello "})
        EXPECT_EQ(command_of_name(name), 0) << name;
}

// Here the length field always agrees with the buffer, so decoding gets past the Truncated and
// TrailingBytes checks and has to notice that the payload does not fit its command.
TEST(WireRequest, InconsistentPayloadsAreRefused)
{
    // Each row changes one u32 of the payload (or the frame's size) so that
    // the frame's length and the command's layout disagree.
    struct Row {
        const char* what;
        std::vector<uint8_t> frame;
        size_t word_at;  // payload offset of the u32 to overwrite; SIZE_MAX: none
        uint32_t value;
        int grow;        // bytes to add (positive) or remove from the payload
    };
    // A Write has 12 fixed bytes with its length at offset 8, a ReadWrite has 16 with its write
    // length at offset 12. The huge values aim at 32-bit sums: 12 + 0xFFFFFFFF wraps to 11 and 16
    // + 0xFFFFFFF0 wraps to 0, so a decoder that added before comparing could take them for short
    // payloads.
    const Row rows[] = {
        {"Write data shorter than its length", encode_write_request(1, 0, 1, 0, kData, 4), 8, 5, 0},
        {"Write data longer than its length", encode_write_request(1, 0, 1, 0, kData, 4), 8, 3, 0},
        {"Write length that overflows", encode_write_request(1, 0, 1, 0, kData, 4), 8, 0xFFFFFFFFu, 0},
        {"ReadWrite write length too long", encode_read_write_request(1, 0, 1, 0, 4, kData, 2), 12, 3, 0},
        {"ReadWrite write length that overflows", encode_read_write_request(1, 0, 1, 0, 4, kData, 2), 12, 0xFFFFFFF0u, 0},
        {"WriteControl data shorter than its length", encode_write_control_request(1, 0, 5, 0, kData, 1), 8, 2, 0},
        {"Read with a byte too many", encode_read_request(1, 0, 1, 0, 4), SIZE_MAX, 0, 1},
        {"Read missing its length", encode_read_request(1, 0, 1, 0, 4), SIZE_MAX, 0, -4},
        {"Hello missing its version", encode_hello_request(1, 0), SIZE_MAX, 0, -4},
        {"ReadState with a payload", encode_read_state_request(1, 0), SIZE_MAX, 0, 1},
        {"Write without its fixed fields", encode_write_request(1, 0, 1, 0, nullptr, 0), SIZE_MAX, 0, -8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> f = row.frame;
        if (row.word_at != SIZE_MAX)
            put_u32(f.data() + kHeaderSize + row.word_at, row.value);
        // A negative grow becomes a huge unsigned number, but the sum wraps back to the wanted
        // size: 32 + (-4) gives 28. Bytes that are added are zero.
        f.resize(f.size() + row.grow);
        // Has to follow the resize. With the old length in the header the rows that change the
        // size would fail as Truncated or TrailingBytes and never reach the payload check.
        put_u32(f.data(), static_cast<uint32_t>(f.size()));
        Request r;
        EXPECT_EQ(decode_request(f.data(), f.size(), r), DecodeStatus::BadPayload);
        EXPECT_EQ(r.header.request_id, 1u);
    }
}

TEST(WireRequest, AReplyIsNotARequest)
{
    std::vector<uint8_t> f = encode_read_state_request(9, kSampleTargetPort);
    // The flags are the u16 at offset 10, right after the command. The frame is otherwise a valid
    // ReadState request, so the reply flag alone decides the outcome.
    put_u16(f.data() + 10, kFlagReply);
    Request r;
    EXPECT_EQ(decode_request(f.data(), f.size(), r), DecodeStatus::NotARequest);
}

// An encoder reports data that is too large by returning an empty vector. The pointers are null on
// purpose: the size must be checked before the data is touched, or these calls would crash.
TEST(WireRequest, EncodersRefuseDataBeyondOneFrame)
{
    EXPECT_TRUE(encode_write_request(1, 0, 1, 0, nullptr, kMaxWriteData + 1).empty());
    EXPECT_TRUE(encode_read_write_request(1, 0, 1, 0, 0, nullptr, kMaxReadWriteData + 1).empty());
    EXPECT_TRUE(encode_write_control_request(1, 0, 1, 0, nullptr, kMaxWriteData + 1).empty());
    // Adding the header and the 12 fixed bytes to this length in 32 bits would wrap to 31, which
    // looks like a small frame. The limit must therefore be applied to the data length itself.
    EXPECT_TRUE(encode_write_request(1, 0, 1, 0, nullptr, 0xFFFFFFFFu).empty());
    // The exact limit must still work and fill the frame completely. This also shows that
    // encode_write_request accepts a null pointer with a length above 0, unlike
    // encode_batch_request, which refuses such an item.
    const std::vector<uint8_t> largest = encode_write_request(1, 0, 1, 0, nullptr, kMaxWriteData);
    EXPECT_EQ(largest.size(), kMaxFrameSize);
    Request r;
    EXPECT_EQ(decode_request(largest.data(), largest.size(), r), DecodeStatus::Ok);
    EXPECT_EQ(r.data_length, kMaxWriteData);
}

TEST(WireReply, CarriesItsRequestsIdCommandAndPort)
{
    for (const RequestCase& c : request_cases()) {
        SCOPED_TRACE(c.name);
        Request req;
        ASSERT_EQ(decode_request(c.frame.data(), c.frame.size(), req), DecodeStatus::Ok);
        // The reply takes id, command and port from the request's header. It has a failing result
        // and five bytes, a size that would be wrong for a successful Hello or Write; decode_reply
        // accepts it because it does not compare the payload with the command.
        const std::vector<uint8_t> f = encode_reply(req.header, 3u, kData, 5);
        Reply rep;
        ASSERT_EQ(decode_reply(f.data(), f.size(), rep), DecodeStatus::Ok);
        EXPECT_EQ(rep.header.request_id, req.header.request_id);
        EXPECT_EQ(rep.header.command, req.header.command);
        EXPECT_EQ(rep.header.target_port, req.header.target_port);
        EXPECT_TRUE(rep.header.is_reply());
        EXPECT_EQ(rep.header.result, 3u);
        ASSERT_EQ(rep.payload_length, 5u);
        EXPECT_EQ(std::memcmp(rep.payload, kData, 5), 0);
        // A failing reply is checked for id and command only.
        EXPECT_EQ(check_reply(rep, req.header.request_id, req.command), DecodeStatus::Ok);
        // A reply to another request must not be taken for this one, even when the command is the
        // same.
        EXPECT_EQ(check_reply(rep, req.header.request_id + 1, req.command),
                  DecodeStatus::UnexpectedReply);
        // Picks a command that is certain to differ from the request's own: Write for a Read, and
        // Read for the others.
        const Command other = req.command == Command::Read ? Command::Write : Command::Read;
        EXPECT_EQ(check_reply(rep, req.header.request_id, other), DecodeStatus::UnexpectedReply);
    }
}

// A result of 0 makes check_reply look at the payload size. Hello and ReadState need exactly 8
// bytes, Write and WriteControl none, and Read exactly what was asked for. For ReadWrite the read
// length is an upper limit, so 0 and 65535 bytes both answer a request for 65535, while 5 bytes
// for a request of 4 are refused.
TEST(WireReply, PayloadSizeMustMatchTheCommand)
{
    struct Row {
        Command command;
        uint32_t read_length;
        uint32_t payload;
        DecodeStatus status;
    } rows[] = {
        {Command::Hello, 0, 8, DecodeStatus::Ok},
        {Command::Hello, 0, 7, DecodeStatus::BadPayload},
        {Command::ReadState, 0, 8, DecodeStatus::Ok},
        {Command::ReadState, 0, 9, DecodeStatus::BadPayload},
        {Command::Read, 4, 4, DecodeStatus::Ok},
        {Command::Read, 4, 3, DecodeStatus::BadPayload},
        {Command::Read, 4, 5, DecodeStatus::BadPayload},
        {Command::Read, 0, 0, DecodeStatus::Ok},
        {Command::ReadWrite, 65535, 0, DecodeStatus::Ok},
        {Command::ReadWrite, 65535, 65535, DecodeStatus::Ok},
        {Command::ReadWrite, 4, 5, DecodeStatus::BadPayload},
        {Command::Write, 0, 0, DecodeStatus::Ok},
        {Command::Write, 0, 1, DecodeStatus::BadPayload},
        {Command::WriteControl, 0, 1, DecodeStatus::BadPayload},
    };
    for (const Row& r : rows) {
        Header req;
        req.request_id = 77;
        req.command = static_cast<uint16_t>(r.command);
        const std::vector<uint8_t> payload(r.payload, 0xAA);
        const std::vector<uint8_t> f = encode_reply(req, 0u, payload.data(), payload.size());
        Reply rep;
        // Decoding succeeds for the wrong sizes as well, since the frame is consistent in itself.
        // It cannot know the read length of the request, which is why the caller has to run
        // check_reply afterwards.
        ASSERT_EQ(decode_reply(f.data(), f.size(), rep), DecodeStatus::Ok);
        EXPECT_EQ(check_reply(rep, 77, r.command, r.read_length), r.status)
            << command_name(req.command) << " read " << r.read_length << " payload " << r.payload;
    }
}

TEST(WireReply, RequestsTruncationsAndUnknownCommandsAreRefused)
{
    Header req;
    req.request_id = 5;
    req.command = static_cast<uint16_t>(Command::Read);
    std::vector<uint8_t> f = encode_reply(req, 0u, kData, 4);
    Reply rep;
    for (size_t n = 0; n < f.size(); ++n)
        EXPECT_EQ(decode_reply(f.data(), n, rep), DecodeStatus::Truncated) << n;

    // A complete and valid frame that merely lacks the reply flag, the counterpart of
    // AReplyIsNotARequest.
    const std::vector<uint8_t> request = encode_read_request(5, 0, 1, 0, 4);
    EXPECT_EQ(decode_reply(request.data(), request.size(), rep), DecodeStatus::NotAReply);

    // From here on the same frame is damaged step by step, and each change stays in place for the
    // next check.
    put_u16(f.data() + 8, 99);
    EXPECT_EQ(decode_reply(f.data(), f.size(), rep), DecodeStatus::UnknownCommand);

    // The command is still 99 and the buffer holds just 24 bytes, yet the answer must be
    // LengthTooLarge: the length limit is checked before the missing bytes and before the command.
    // A reader therefore never waits for a frame beyond the limit.
    put_u32(f.data(), kMaxFrameSize + 1);
    EXPECT_EQ(decode_reply(f.data(), f.size(), rep), DecodeStatus::LengthTooLarge);
}

TEST(WireStatus, OneEntryPerCodeWithItsHresult)
{
    // The wire codes run from 0 to 9 without a gap, and each must lead to its entry and on to its
    // HRESULT.
    for (uint32_t code = 0; code <= 9; ++code) {
        const Status* s = find_status_by_code(code);
        ASSERT_NE(s, nullptr) << code;
        EXPECT_TRUE(s->on_wire);
        EXPECT_EQ(s->hresult, hresult_from_result(code));
        // Compares pointers, so both lookups have to reach the same entry of the table, not two
        // entries that look alike.
        EXPECT_EQ(find_status_by_hresult(s->hresult), s);
        EXPECT_STREQ(status_name(s->hresult), s->name);
    }
    EXPECT_EQ(hresult_from_result(0), 0);
    // HRESULTs are signed and negative for failures, hence the casts before comparing them with
    // unsigned constants. Code 3 becomes 0x80040800 + 3.
    EXPECT_EQ(static_cast<uint32_t>(hresult_from_result(Result::UnknownSymbol)), 0x80040803u);
    EXPECT_EQ(static_cast<uint32_t>(kHrTimeout), 0x80040880u);
    EXPECT_EQ(static_cast<uint32_t>(kHrBadReply), 0x80040883u);
}

TEST(WireStatus, TheOtherHresultsHaveOneNameEach)
{
    struct Case {
        int32_t hresult;
        uint32_t expected;
        const char* name;
    };
    const Case cases[] = {
        {kHrInvalidData, 0x8007000Du, "DZ_E_INVALID_DATA"},
        {kHrInsufficientBuffer, 0x8007007Au, "DZ_E_INSUFFICIENT_BUFFER"},
        {kHrRegistryScriptSyntax, 0x80040301u, "DZ_E_REGSCRIPT_SYNTAX"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(c.hresult), c.expected) << c.name;
        const Status* s = find_status_by_hresult(c.hresult);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_STREQ(s->name, c.name);
        EXPECT_FALSE(s->on_wire) << c.name;
        EXPECT_FALSE(is_result_code(*s)) << c.name;
    }
    // Together with the loop above, this proves that the three cases are the only entries that are
    // not result codes. A new entry of that kind needs a row in cases, or the sum no longer
    // matches the size of the table.
    size_t result_codes = 0;
    for (const Status& s : kStatusTable)
        result_codes += is_result_code(s) ? 1 : 0;
    EXPECT_EQ(result_codes + std::size(cases), std::size(kStatusTable));
}

TEST(WireStatus, RouterSideFailuresNeverComeFromTheWire)
{
    for (const Status& s : kStatusTable) {
        // Holds for the whole table, so an entry's code is its distance from kHresultBase, except
        // that success is plainly 0.
        EXPECT_EQ(static_cast<uint32_t>(s.hresult), s.code == 0 ? 0u : kHresultBase + s.code)
            << s.name;
        // A code that belongs to the router's own failures has no meaning when a device sends it.
        // Looking it up gives nothing and converting it gives kHrBadReply, so a device that
        // answers with the number of the timeout cannot make its reply look like a timeout.
        if (!s.on_wire) {
            EXPECT_EQ(find_status_by_code(s.code), nullptr) << s.name;
            EXPECT_EQ(hresult_from_result(s.code), kHrBadReply) << s.name;
        }
        // Compares each entry with all others. Duplicates would make the lookup by HRESULT return
        // whichever entry it met first.
        for (const Status& t : kStatusTable)
            if (&s != &t) {
                EXPECT_NE(s.hresult, t.hresult) << s.name << " " << t.name;
                EXPECT_STRNE(s.name, t.name);
            }
    }
    // A code this version does not know stays distinct inside our range.
    EXPECT_EQ(static_cast<uint32_t>(hresult_from_result(0x50)), 0x80040850u);
    // No name is made up for an unknown code, so callers of status_name must be ready for null.
    EXPECT_EQ(status_name(hresult_from_result(0x50)), nullptr);
    // This code lies outside the range kept for results, and adding it to the base would give an
    // HRESULT that means something else. It becomes kHrBadReply instead.
    EXPECT_EQ(hresult_from_result(0x1000), kHrBadReply);
}

TEST(WireStatus, TheProtocolPageListsEveryEntryAsTheTableHasIt)
{
    // Each entry appears in docs/protocol.md as a table row holding its
    // name and HRESULT (and, for codes sent on the wire, the code first).
    std::ifstream in(DZ_SOURCE_DIR "/docs/protocol.md");
    ASSERT_TRUE(in) << "docs/protocol.md";
    std::vector<std::string> rows;
    // Keeps the lines that begin as table rows, so a name that merely occurs in the running text
    // does not count as documented.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("| ", 0) == 0)
            rows.push_back(line);
    for (const Status& s : kStatusTable) {
        if (!is_result_code(s))
            continue;  // not the protocol's
        char hr[16];
        // Gives eight upper-case digits, as in 0x80040803, and the page has to spell them the same
        // way. The text takes 10 characters and a terminator, which fits the buffer.
        std::snprintf(hr, sizeof hr, "0x%08X", static_cast<uint32_t>(s.hresult));
        // The backticks belong to the search text, so a name that is the beginning of a longer one
        // does not match the longer one's row.
        const std::string name = std::string("`") + s.name + "`";
        // Success is listed as a plain 0, not as 0x00000000.
        const std::string hr_text = s.hresult == 0 ? "0" : hr;
        bool found = false;
        for (const std::string& row : rows) {
            if (row.find(name) == std::string::npos)
                continue;
            const std::string code = "| " + std::to_string(s.code) + " |";
            // The HRESULT must fill a cell of its own, with one blank on each side. A wire code
            // must also open the row in decimal, as in "| 3 |"; for the router's own failures the
            // first cell is not checked.
            found = row.find("| " + hr_text + " |") != std::string::npos &&
                    (!s.on_wire || row.rfind(code, 0) == 0);
            // Needed because found is overwritten for each row with the name: without the break, a
            // later row that mentions it without the HRESULT would undo the match. Rows that do
            // not match are passed over.
            if (found)
                break;
        }
        EXPECT_TRUE(found) << s.name << " " << hr_text;
    }
}

// ---- batches -------------------------------------------------------------------

namespace {

// Six characters without a closing zero, so sizeof gives the number of bytes to send.
const uint8_t kName[] = {'L', 'i', 'n', 'e', '.', 'x'};

// One item of each command a batch may hold. The items point at kData and kName and do not own
// them; both arrays live as long as the program, so the returned items stay valid.
std::vector<BatchItem> three_items()
{
    return {
        {Command::Read, kSampleVarArea, 8, 4, nullptr, 0},
        {Command::Write, kSampleFreeArea, 2, 0, kData, 3},
        {Command::ReadWrite, 0xF003, 0, 4, kName, sizeof kName},
    };
}

// Bytes of a Batch request whose items are given as raw u32 words and bytes.
std::vector<uint8_t> raw_batch(uint32_t count, const std::vector<uint8_t>& items)
{
    // Writes the frame by hand because encode_batch_request refuses to build the malformed batches
    // the tests need. The count is taken as given and may contradict the items, while the frame
    // length and the item byte count are always right, so decode_request accepts the frame.
    std::vector<uint8_t> f(kHeaderSize + kBatchPayload + items.size());
    Header h;
    h.length = static_cast<uint32_t>(f.size());
    h.request_id = 9;
    h.command = static_cast<uint16_t>(Command::Batch);
    encode_header(h, f.data());
    put_u32(f.data() + kHeaderSize, count);
    put_u32(f.data() + kHeaderSize + 4, static_cast<uint32_t>(items.size()));
    // The data() of an empty vector may be null, and memcpy must not be given a null pointer even
    // for 0 bytes.
    if (!items.empty()) std::memcpy(f.data() + kHeaderSize + kBatchPayload, items.data(), items.size());
    return f;
}

// write_length is what the item claims and bytes is what really follows it. Keeping them apart
// lets a test claim 4 bytes and supply 3. The five words are command, group, offset, read length
// and write length, in that order.
std::vector<uint8_t> raw_item(uint32_t command, uint32_t read_length, uint32_t write_length, size_t bytes)
{
    std::vector<uint8_t> b(kBatchItemFixed + bytes, 0x11);
    put_u32(b.data(), command);
    put_u32(b.data() + 4, kSampleVarArea);
    put_u32(b.data() + 8, 0);
    put_u32(b.data() + 12, read_length);
    put_u32(b.data() + 16, write_length);
    return b;
}

}  // namespace

TEST(WireBatch, ItemsComeBackAsTheyWereSent)
{
    const std::vector<BatchItem> items = three_items();
    const std::vector<uint8_t> f = encode_batch_request(9, kSampleTargetPort, items.data(), items.size());
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.size(), batch_frame_size(items.data(), items.size()));
    // The Read adds no data of its own, the Write adds 3 bytes and the ReadWrite adds the 6 of
    // kName.
    EXPECT_EQ(f.size(), kHeaderSize + kBatchPayload + 3 * kBatchItemFixed + 3 + sizeof kName);
    Request r;
    ASSERT_EQ(decode_request(f.data(), f.size(), r), DecodeStatus::Ok);
    EXPECT_EQ(r.command, Command::Batch);
    EXPECT_EQ(r.item_count, 3u);
    std::vector<BatchItem> back;
    // Decoding takes two steps: decode_request checks the frame and gives the item count, then
    // decode_batch_items reads the items. The items point into the frame, so f must outlive back.
    ASSERT_EQ(decode_batch_items(r, back), DecodeStatus::Ok);
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].command, items[i].command);
        EXPECT_EQ(back[i].index_group, items[i].index_group);
        EXPECT_EQ(back[i].index_offset, items[i].index_offset);
        EXPECT_EQ(back[i].read_length, items[i].read_length);
        ASSERT_EQ(back[i].data_length, items[i].data_length);
        if (items[i].data_length) {
            EXPECT_EQ(std::memcmp(back[i].data, items[i].data, items[i].data_length), 0);
            EXPECT_TRUE(back[i].data > f.data() && back[i].data < f.data() + f.size()) << "a view into the frame";
        } else {
            EXPECT_EQ(back[i].data, nullptr);
        }
    }
    // The largest reply these items can have: 4 bytes for the count, the fixed part of three
    // results, then 4 bytes for the Read, 0 for the Write and up to 4 for the ReadWrite.
    EXPECT_EQ(batch_reply_size(items.data(), items.size()), 4u + 3 * kBatchResultFixed + 4 + 0 + 4);
}

TEST(WireBatch, BatchesThatCannotBeEncodedGiveNoFrame)
{
    const BatchItem read{Command::Read, kSampleVarArea, 0, 4, nullptr, 0};
    struct Row {
        const char* what;
        std::vector<BatchItem> items;
    };
    // The encoder applies the rules the decoder enforces, and one bad item refuses the whole
    // batch. It also works out the reply in advance: a count of 4 bytes, the fixed part of each
    // result and the bytes asked for must fit into kMaxReplyData. The row for that limit asks for
    // one byte more than a single Read may have.
    const Row rows[] = {
        {"no items", {}},
        {"a Read with write bytes", {{Command::Read, kSampleVarArea, 0, 4, kData, 2}}},
        {"a Write that asks for bytes", {{Command::Write, kSampleVarArea, 0, 4, kData, 2}}},
        {"a ReadState item", {{Command::ReadState, 0, 0, 0, nullptr, 0}}},
        {"a Batch inside a Batch", {{Command::Batch, 0, 0, 0, nullptr, 0}}},
        {"write bytes without data", {{Command::Write, kSampleVarArea, 0, 0, nullptr, 2}}},
        {"a reply larger than a frame", {{Command::Read, kSampleVarArea, 0, kMaxReplyData - 4 - kBatchResultFixed + 1, nullptr, 0}}},
        {"one item too many", std::vector<BatchItem>(kMaxBatchItems + 1, read)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(encode_batch_request(1, 0, r.items.data(), r.items.size()).empty());
    }
    // The accepted side of both limits: exactly kMaxBatchItems items, and a single Read whose
    // reply fills kMaxReplyData to the last byte.
    const std::vector<BatchItem> most(kMaxBatchItems, read);
    EXPECT_FALSE(encode_batch_request(1, 0, most.data(), most.size()).empty()) << "the most items";
    const BatchItem largest{Command::Read, kSampleVarArea, 0, kMaxReplyData - 4 - kBatchResultFixed, nullptr, 0};
    EXPECT_FALSE(encode_batch_request(1, 0, &largest, 1).empty()) << "the largest reply";
}

TEST(WireBatch, MalformedItemsAreRefused)
{
    const uint32_t read = static_cast<uint32_t>(Command::Read);
    const uint32_t write = static_cast<uint32_t>(Command::Write);
    const uint32_t rw = static_cast<uint32_t>(Command::ReadWrite);
    // Takes its first argument by value, so it can append to it and leave the caller's items
    // unchanged.
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Row {
        const char* what;
        std::vector<uint8_t> frame;
        DecodeStatus status;
    };
    // Each refused row breaks one rule. 0x10002 cut to 16 bits would be 2, the number of Read, so
    // the command must be compared as a full u32. The two reads of kMaxReplyData / 2 each fit
    // alone, but together with the count and the fixed parts of two results they exceed the limit,
    // so reply sizes must be summed over the batch.
    const Row rows[] = {
        {"one sound Read", raw_batch(1, raw_item(read, 4, 0, 0)), DecodeStatus::Ok},
        {"a Write and a ReadWrite", raw_batch(2, cat(raw_item(write, 0, 3, 3), raw_item(rw, 8, 2, 2))), DecodeStatus::Ok},
        {"count 0", raw_batch(0, {}), DecodeStatus::BadPayload},
        {"count above the most", raw_batch(kMaxBatchItems + 1, raw_item(read, 4, 0, 0)), DecodeStatus::BadPayload},
        {"a count the bytes cannot hold", raw_batch(0xFFFFFFFF, raw_item(read, 4, 0, 0)), DecodeStatus::BadPayload},
        {"fewer items than counted", raw_batch(2, raw_item(read, 4, 0, 0)), DecodeStatus::BadPayload},
        {"bytes after the last item", raw_batch(1, cat(raw_item(read, 4, 0, 0), {0})), DecodeStatus::BadPayload},
        {"an item cut short", raw_batch(1, std::vector<uint8_t>(kBatchItemFixed - 1, 0)), DecodeStatus::BadPayload},
        {"write bytes past the end", raw_batch(1, raw_item(write, 0, 4, 3)), DecodeStatus::BadPayload},
        {"write length that wraps", raw_batch(1, raw_item(write, 0, 0xFFFFFFFF, 0)), DecodeStatus::BadPayload},
        {"a Read with write bytes", raw_batch(1, raw_item(read, 4, 1, 1)), DecodeStatus::BadPayload},
        {"a Write that asks for bytes", raw_batch(1, raw_item(write, 4, 0, 0)), DecodeStatus::BadPayload},
        {"an unknown item command", raw_batch(1, raw_item(99, 0, 0, 0)), DecodeStatus::BadPayload},
        {"a ReadState item", raw_batch(1, raw_item(5, 0, 0, 0)), DecodeStatus::BadPayload},
        {"a command above 16 bits that looks like Read", raw_batch(1, raw_item(0x10002, 4, 0, 0)), DecodeStatus::BadPayload},
        {"replies larger than a frame", raw_batch(2, cat(raw_item(read, kMaxReplyData / 2, 0, 0), raw_item(read, kMaxReplyData / 2, 0, 0))), DecodeStatus::BadPayload},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Request req;
        // Succeeds for the bad rows too, even for a count of 0 or 0xFFFFFFFF. decode_request does
        // not judge count or items, so its Ok is no reason to use a batch before
        // decode_batch_items has accepted it.
        ASSERT_EQ(decode_request(r.frame.data(), r.frame.size(), req), DecodeStatus::Ok);
        std::vector<BatchItem> items;
        EXPECT_EQ(decode_batch_items(req, items), r.status);
        if (r.status != DecodeStatus::Ok) {
            // A refusal leaves no partial list. With "bytes after the last item" the first item is
            // sound, yet the caller must not get it and carry it out.
            EXPECT_TRUE(items.empty());
        }
    }
    // The frame's own layout: the item bytes must be what the header says.
    std::vector<uint8_t> f = raw_batch(1, raw_item(read, 4, 0, 0));
    // Claims one item byte more than the payload holds. This word belongs to the frame's layout,
    // so decode_request itself refuses it.
    put_u32(f.data() + kHeaderSize + 4, kBatchItemFixed + 1);
    Request req;
    EXPECT_EQ(decode_request(f.data(), f.size(), req), DecodeStatus::BadPayload);
}

TEST(WireBatch, ResultsAreCheckedAgainstTheirItems)
{
    const std::vector<BatchItem> items = three_items();  // Read 4, Write, ReadWrite up to 4
    // Builds a reply payload from pairs of result and bytes. The count is passed separately so
    // that it can disagree with the number of results.
    auto reply = [](std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> results, uint32_t count) {
        std::vector<uint8_t> p;
        begin_batch_reply(p, count);
        for (const auto& r : results)
            append_batch_result(p, r.first, r.second.data(), static_cast<uint32_t>(r.second.size()));
        return p;
    };
    const std::vector<uint8_t> four = {1, 2, 3, 4};
    struct Row {
        const char* what;
        std::vector<uint8_t> payload;
        DecodeStatus status;
    };
    // Sizes are checked for results of 0: exactly 4 bytes for the Read, none for the Write, at
    // most 4 for the ReadWrite. A failing result may come with or without bytes. In "a length past
    // the end" the last 8 bytes are a length word and its 4 data bytes, so writing 5 at size - 8
    // claims one byte beyond the payload.
    const Row rows[] = {
        {"all sound", reply({{0, four}, {0, {}}, {0, {7, 0, 0, 0}}}, 3), DecodeStatus::Ok},
        {"a shorter ReadWrite reply", reply({{0, four}, {0, {}}, {0, {7}}}, 3), DecodeStatus::Ok},
        {"failing items with and without bytes", reply({{2, {}}, {1, {9}}, {3, {}}}, 3), DecodeStatus::Ok},
        {"another count", reply({{0, four}, {0, {}}, {0, four}}, 2), DecodeStatus::BadPayload},
        {"a result missing", reply({{0, four}, {0, {}}}, 3), DecodeStatus::BadPayload},
        {"a short Read", reply({{0, {1, 2, 3}}, {0, {}}, {0, four}}, 3), DecodeStatus::BadPayload},
        {"a long Read", reply({{0, {1, 2, 3, 4, 5}}, {0, {}}, {0, four}}, 3), DecodeStatus::BadPayload},
        {"bytes for a Write", reply({{0, four}, {0, {1}}, {0, four}}, 3), DecodeStatus::BadPayload},
        {"a long ReadWrite", reply({{0, four}, {0, {}}, {0, {1, 2, 3, 4, 5}}}, 3), DecodeStatus::BadPayload},
        {"bytes after the last result", [&] { auto p = reply({{0, four}, {0, {}}, {0, four}}, 3); p.push_back(0); return p; }(), DecodeStatus::BadPayload},
        {"a length past the end", [&] { auto p = reply({{0, four}, {0, {}}, {0, four}}, 3); put_u32(p.data() + p.size() - 8, 5); return p; }(), DecodeStatus::BadPayload},
        {"no count", {}, DecodeStatus::BadPayload},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The caller supplies one result per item; the decoder pairs them by position, which is
        // why the order of items and results must not change.
        BatchResult results[3];
        EXPECT_EQ(decode_batch_reply(r.payload.data(), static_cast<uint32_t>(r.payload.size()), items.data(), 3, results),
                  r.status);
    }
    // The Write fails with 2 while its neighbours succeed, so a failure concerns its own item and
    // the batch as a whole still decodes. The ReadWrite returns 2 of the 4 bytes it may return,
    // and length tells the real number.
    const std::vector<uint8_t> sound = reply({{0, four}, {2, {}}, {0, {7, 8}}}, 3);
    BatchResult results[3];
    ASSERT_EQ(decode_batch_reply(sound.data(), static_cast<uint32_t>(sound.size()), items.data(), 3, results), DecodeStatus::Ok);
    EXPECT_EQ(results[0].result, 0u);
    EXPECT_EQ(std::vector<uint8_t>(results[0].data, results[0].data + results[0].length), four);
    EXPECT_EQ(results[1].result, 2u);
    EXPECT_EQ(results[1].length, 0u);
    EXPECT_EQ(std::vector<uint8_t>(results[2].data, results[2].data + results[2].length), (std::vector<uint8_t>{7, 8}));
}

// The dotted text of a net address, which the parser reads back: the
// built-in net id's text is what dzcli offers as its default and the router
// names in its trace.
TEST(NetAddress, TextReadsBackToItsBytes)
{
    struct Case {
        std::vector<uint8_t> bytes;
        const wchar_t* text;
    };
    const Case cases[] = {
        {{127, 0, 0, 1, 1, 1}, L"127.0.0.1.1.1"},
        {{5, 12, 34, 56, 1, 1}, L"5.12.34.56.1.1"},
        {{0, 0, 0, 0, 0, 0}, L"0.0.0.0.0.0"},
        {{255, 255, 255, 255, 255, 255}, L"255.255.255.255.255.255"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dz::format_net_address(c.bytes.data()), c.text);
        // Filled with ones, which is not the address of any case, so a parser that fails without
        // writing, or leaves a byte of the all-zero address unwritten, is noticed in the
        // comparison.
        uint8_t back[dz::kNetAddressBytes] = {1, 1, 1, 1, 1, 1};
        dz::parse_net_address(c.text, back);
        EXPECT_EQ(std::vector<uint8_t>(back, back + dz::kNetAddressBytes), c.bytes) << "read back";
    }
    EXPECT_EQ(dz::format_net_address(dz::kBuiltInNetId), L"127.0.0.1.1.1");
}

// The results that end an exchange: exactly the router's failures of the
// exchange itself, never a controller's answer to one request.
TEST(StatusTable, TheResultsThatEndAnExchange)
{
    // A status that is to end an exchange must be added here as well as marked in the table, or
    // the comparison below fails.
    const int32_t ending[] = {kHrTimeout, kHrConnectionLost, kHrUnreachable, kHrBadReply, kHrNoRoute};
    size_t count = 0;
    for (const Status& s : kStatusTable) {
        const bool listed = std::find(std::begin(ending), std::end(ending), s.hresult) != std::end(ending);
        // The flag in the table and the function ends_exchange must give the same answer for each
        // entry.
        EXPECT_EQ(s.ends_exchange, listed) << s.name;
        EXPECT_EQ(ends_exchange(s.hresult), listed) << s.name;
        if (s.ends_exchange) {
            ++count;
            EXPECT_FALSE(s.on_wire) << s.name << ": a controller's answer ends nothing";
        }
    }
    // The loop walks the table, so it would not notice a listed result that has no entry there.
    // The count does.
    EXPECT_EQ(count, std::size(ending));
    EXPECT_FALSE(ends_exchange(0));
    // An HRESULT that is not in the table ends nothing, failure or not.
    EXPECT_FALSE(ends_exchange(static_cast<int32_t>(0x80004005u)));  // E_FAIL: not ours
}

// The service calls that end a line of an OPC UA route: in order, each with
// its request handle (none for 0), its nodes as name bytes are shown (a
// blank as \x20), an attribute and a path after their node, and no more
// than kMostTraceNodes nodes of one call with the count of the rest.
TEST(TraceLine, EndsWithTheServiceCallsTheirNodesShownAndCut)
{
    TraceRecord r;
    r.peer = "10.0.0.30.1.1";
    r.targetPort = 7000;
    r.route = "opc.tcp://127.0.0.1:4840/dz?ns=1";
    r.operation = "Read";
    r.hasAddress = true;
    r.group = 0xF005;
    r.offset = 1;
    r.readLength = 8;
    r.hasHandle = true;
    r.handle = 1;
    r.calls.push_back({"CreateSession", 21, {}});
    // Blanks separate the fields of a line and the backslash starts an escape, so both are escaped
    // inside a node: a blank becomes \x20 and a backslash \x5C. The parts of a node are its id, an
    // attribute or null, a path and a range; those left empty print nothing.
    r.calls.push_back({"Read", 23, {{"ns=1;s=My var", nullptr, "", ""}, {"ns=1;s=A\\b", "DataType", "", ""}}});
    r.calls.push_back({"Write", 26, {{"ns=1;s=Array.Int16", nullptr, "", "1:3"}}});
    r.calls.push_back({"TranslateBrowsePathsToNodeIds", 24, {{"i=85", nullptr, "/1:Line1/1:speed", ""}}});
    // Ten nodes against a limit of eight: i=0 to i=7 are printed and the other two become more=2.
    TraceCall many{"Read", 25, {}};
    for (int i = 0; i < 10; ++i) many.nodes.push_back({"i=" + std::to_string(i), nullptr, "", ""});
    r.calls.push_back(many);
    // A handle of 0 means there is none, so the line shows the name without req=.
    r.calls.push_back({"Hello", 0, {}});
    const std::string line = format_trace_line(r, 0);
    // Starts at the handle, the last field before the calls, so the fields in front of it can
    // change without touching this test.
    const std::string tail =
        " handle=0x1 ua=CreateSession req=21 ua=Read req=23 node=ns=1;s=My\\x20var node=ns=1;s=A\\x5Cb attr=DataType"
        " ua=Write req=26 node=ns=1;s=Array.Int16 range=1:3"
        " ua=TranslateBrowsePathsToNodeIds req=24 node=i=85 path=/1:Line1/1:speed"
        " ua=Read req=25 node=i=0 node=i=1 node=i=2 node=i=3 node=i=4 node=i=5 node=i=6 node=i=7 more=2"
        " ua=Hello\r\n";
    // Without this check a line shorter than the tail would make the subtraction below wrap, and
    // substr would throw instead of giving a readable failure.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);

    // A line without calls ends where it always has.
    r.calls.clear();
    const std::string plain = format_trace_line(r, 0);
    // 13 is the length of the expected text: 11 characters and the line end of two.
    EXPECT_EQ(plain.substr(plain.size() - 13), " handle=0x1\r\n");
}
