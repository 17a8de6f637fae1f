// The wire codec: the header's byte layout, every command's round trip,
// and the frames it must refuse (truncated, oversized, unknown, inconsistent).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "status.h"
#include "wire_codec.h"
#include "sample_values.h"

using namespace dz::wire;

namespace {

const uint8_t kData[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x7F, 0x80};

// One encoded request of each command, and what its decoding must give.
struct RequestCase {
    const char* name;
    std::vector<uint8_t> frame;
    Request expected;
};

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
    cases.push_back({"Write of nothing", encode_write_request(4, kSampleTargetPort, 0x1000, 4, nullptr, 0),
                     expect(Command::Write, 0x1000, 4, 0, 0)});
    cases.push_back({"ReadWrite",
                     encode_read_write_request(5, kSampleTargetPort, 0xF009, 0, 65535, kData, 7),
                     expect(Command::ReadWrite, 0xF009, 0, 65535, 7)});
    cases.push_back({"ReadWrite of no data",
                     encode_read_write_request(6, kSampleTargetPort, 0xF003, 0, 4, nullptr, 0),
                     expect(Command::ReadWrite, 0xF003, 0, 4, 0)});
    cases.push_back({"ReadState", encode_read_state_request(7, kSampleTargetPort),
                     expect(Command::ReadState, 0, 0, 0, 0)});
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
    const std::vector<uint8_t> f = encode_hello_request(1, 0);
    ASSERT_EQ(f.size(), kHeaderSize + 8);
    EXPECT_EQ(std::string(f.begin() + kHeaderSize, f.begin() + kHeaderSize + 4), "DAZZ");
    EXPECT_EQ(get_u32(f.data() + kHeaderSize + 4), 1u);
}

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
        uint8_t head[kHeaderSize] = {};
        put_u32(head, r.length);
        Header h;
        EXPECT_EQ(decode_header(head, sizeof head, h), r.status) << r.length;
        EXPECT_EQ(h.length, r.length);
    }
    Header h;
    uint8_t head[kHeaderSize] = {};
    EXPECT_EQ(decode_header(head, kHeaderSize - 1, h), DecodeStatus::Truncated);
    EXPECT_EQ(decode_header(nullptr, 0, h), DecodeStatus::Truncated);
}

TEST(WireRequest, EveryCommandRoundTrips)
{
    for (const RequestCase& c : request_cases()) {
        SCOPED_TRACE(c.name);
        Request r;
        ASSERT_EQ(decode_request(c.frame.data(), c.frame.size(), r), DecodeStatus::Ok);
        EXPECT_EQ(r.header.length, c.frame.size());
        EXPECT_EQ(r.header.target_port, kSampleTargetPort);
        EXPECT_FALSE(r.header.is_reply());
        EXPECT_EQ(r.header.result, 0u);
        EXPECT_EQ(r.command, c.expected.command);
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
            EXPECT_EQ(r.data, nullptr);
        }
    }
}

TEST(WireRequest, EveryTruncationAndTrailingByteIsRefused)
{
    for (const RequestCase& c : request_cases()) {
        SCOPED_TRACE(c.name);
        Request r;
        for (size_t n = 0; n < c.frame.size(); ++n)
            EXPECT_EQ(decode_request(c.frame.data(), n, r), DecodeStatus::Truncated) << n;
        std::vector<uint8_t> longer = c.frame;
        longer.push_back(0);
        EXPECT_EQ(decode_request(longer.data(), longer.size(), r), DecodeStatus::TrailingBytes);
    }
}

TEST(WireRequest, UnknownCommandsAreRefusedWithTheHeaderKept)
{
    for (uint16_t command : {uint16_t{0}, uint16_t{7}, uint16_t{0x100}, uint16_t{0xFFFF}}) {
        std::vector<uint8_t> f = encode_read_state_request(42, kSampleTargetPort);
        put_u16(f.data() + 8, command);
        Request r;
        EXPECT_EQ(decode_request(f.data(), f.size(), r), DecodeStatus::UnknownCommand);
        EXPECT_EQ(r.header.request_id, 42u);
        EXPECT_EQ(r.header.command, command);
        EXPECT_FALSE(is_known_command(command));
        EXPECT_STREQ(command_name(command), "unknown");
    }
}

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
        f.resize(f.size() + row.grow);
        put_u32(f.data(), static_cast<uint32_t>(f.size()));
        Request r;
        EXPECT_EQ(decode_request(f.data(), f.size(), r), DecodeStatus::BadPayload);
        EXPECT_EQ(r.header.request_id, 1u);
    }
}

TEST(WireRequest, AReplyIsNotARequest)
{
    std::vector<uint8_t> f = encode_read_state_request(9, kSampleTargetPort);
    put_u16(f.data() + 10, kFlagReply);
    Request r;
    EXPECT_EQ(decode_request(f.data(), f.size(), r), DecodeStatus::NotARequest);
}

TEST(WireRequest, EncodersRefuseDataBeyondOneFrame)
{
    EXPECT_TRUE(encode_write_request(1, 0, 1, 0, nullptr, kMaxWriteData + 1).empty());
    EXPECT_TRUE(encode_read_write_request(1, 0, 1, 0, 0, nullptr, kMaxReadWriteData + 1).empty());
    EXPECT_TRUE(encode_write_control_request(1, 0, 1, 0, nullptr, kMaxWriteData + 1).empty());
    EXPECT_TRUE(encode_write_request(1, 0, 1, 0, nullptr, 0xFFFFFFFFu).empty());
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
        EXPECT_EQ(check_reply(rep, req.header.request_id + 1, req.command),
                  DecodeStatus::UnexpectedReply);
        const Command other = req.command == Command::Read ? Command::Write : Command::Read;
        EXPECT_EQ(check_reply(rep, req.header.request_id, other), DecodeStatus::UnexpectedReply);
    }
}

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

    const std::vector<uint8_t> request = encode_read_request(5, 0, 1, 0, 4);
    EXPECT_EQ(decode_reply(request.data(), request.size(), rep), DecodeStatus::NotAReply);

    put_u16(f.data() + 8, 99);
    EXPECT_EQ(decode_reply(f.data(), f.size(), rep), DecodeStatus::UnknownCommand);

    put_u32(f.data(), kMaxFrameSize + 1);
    EXPECT_EQ(decode_reply(f.data(), f.size(), rep), DecodeStatus::LengthTooLarge);
}

TEST(WireStatus, OneEntryPerCodeWithItsHresult)
{
    for (uint32_t code = 0; code <= 9; ++code) {
        const Status* s = find_status_by_code(code);
        ASSERT_NE(s, nullptr) << code;
        EXPECT_TRUE(s->on_wire);
        EXPECT_EQ(s->hresult, hresult_from_result(code));
        EXPECT_EQ(find_status_by_hresult(s->hresult), s);
        EXPECT_STREQ(status_name(s->hresult), s->name);
    }
    EXPECT_EQ(hresult_from_result(0), 0);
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
    size_t result_codes = 0;
    for (const Status& s : kStatusTable)
        result_codes += is_result_code(s) ? 1 : 0;
    EXPECT_EQ(result_codes + std::size(cases), std::size(kStatusTable));
}

TEST(WireStatus, RouterSideFailuresNeverComeFromTheWire)
{
    for (const Status& s : kStatusTable) {
        EXPECT_EQ(static_cast<uint32_t>(s.hresult), s.code == 0 ? 0u : kHresultBase + s.code)
            << s.name;
        if (!s.on_wire) {
            EXPECT_EQ(find_status_by_code(s.code), nullptr) << s.name;
            EXPECT_EQ(hresult_from_result(s.code), kHrBadReply) << s.name;
        }
        for (const Status& t : kStatusTable)
            if (&s != &t) {
                EXPECT_NE(s.hresult, t.hresult) << s.name << " " << t.name;
                EXPECT_STRNE(s.name, t.name);
            }
    }
    // A code this version does not know stays distinct inside our range.
    EXPECT_EQ(static_cast<uint32_t>(hresult_from_result(0x50)), 0x80040850u);
    EXPECT_EQ(status_name(hresult_from_result(0x50)), nullptr);
    EXPECT_EQ(hresult_from_result(0x1000), kHrBadReply);
}

TEST(WireStatus, TheProtocolPageListsEveryEntryAsTheTableHasIt)
{
    // Each entry appears in docs/protocol.md as a table row holding its
    // name and HRESULT (and, for codes sent on the wire, the code first).
    std::ifstream in(DZ_SOURCE_DIR "/docs/protocol.md");
    ASSERT_TRUE(in) << "docs/protocol.md";
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("| ", 0) == 0)
            rows.push_back(line);
    for (const Status& s : kStatusTable) {
        if (!is_result_code(s))
            continue;  // not the protocol's
        char hr[16];
        std::snprintf(hr, sizeof hr, "0x%08X", static_cast<uint32_t>(s.hresult));
        const std::string name = std::string("`") + s.name + "`";
        const std::string hr_text = s.hresult == 0 ? "0" : hr;
        bool found = false;
        for (const std::string& row : rows) {
            if (row.find(name) == std::string::npos)
                continue;
            const std::string code = "| " + std::to_string(s.code) + " |";
            found = row.find("| " + hr_text + " |") != std::string::npos &&
                    (!s.on_wire || row.rfind(code, 0) == 0);
            if (found)
                break;
        }
        EXPECT_TRUE(found) << s.name << " " << hr_text;
    }
}
