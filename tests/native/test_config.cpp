// The configuration reader: syntax errors with their line, errors of
// meaning with the variable's name and the reason, and the sample file.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "controller/config.h"

using namespace dz::controller;

namespace {

// A small valid file whose variable entry a test replaces.
std::string with_variable(const std::string& variable, const std::string& more = "")
{
    // The variable text is pasted between the list's brackets, so it may be empty or hold several
    // entries parted by commas. The second text follows the closed list and must bring its own
    // leading comma. The one area has 16 bytes, the figure on which the "lies outside" rows
    // depend.
    return R"({
  "areas": [ { "group": "0x2000", "size": 16 } ],
  "variables": [ )" +
           variable + R"( ])" + more + "\n}\n";
}

// Returns the message of the refusal, or an empty text when the configuration is accepted. Any
// exception other than ConfigError passes through and fails the test.
std::string error_of(const std::string& text, size_t* line = nullptr)
{
    try {
        parse_config(text);
    } catch (const ConfigError& e) {
        // The line is stored only on a refusal, so a caller sees its own starting value if the
        // text was accepted.
        if (line)
            *line = e.line();
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ControllerConfig, SyntaxErrorsGiveTheirLine)
{
    struct Row {
        const char* text;
        size_t line;
    } rows[] = {
        {"{\n  \"areas\": [\n    { \"group\": 1, \"size\": 4 },\n  ]\n}\n", 4},  // trailing comma
        {"{\n  \"areas\": [] \n  \"variables\": []\n}", 3},                      // missing comma
        {"{ \"areas\": [ { \"group\": 0x2000 } ] }", 1},                          // hex number
        {"\n\n\n", 4},                                                           // empty
        {"{\n\"areas\": [\n", 3},                                                // unterminated
    };
    for (const Row& r : rows) {
        size_t line = 0;
        const std::string e = error_of(r.text, &line);
        EXPECT_EQ(line, r.line) << r.text << "\n" << e;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with its position.
        EXPECT_EQ(e.rfind("line " + std::to_string(r.line) + ", column ", 0), 0u) << e;
        EXPECT_EQ(e.find("json.exception"), std::string::npos) << e;  // the reason alone
    }
}

// Well-formed JSON that the reader cannot hold (a number beyond a double,
// found by the configuration fuzzer) is refused like any other bad file.
TEST(ControllerConfig, NumbersBeyondADoubleAreRefused)
{
    // A double ends near 1.8e308. The syntax is sound, so the message begins with the words below
    // instead of a line and column.
    const std::string e = error_of("{ \"run_state\": 1e999999 }");
    EXPECT_EQ(e.rfind("malformed JSON", 0), 0u) << e;
    // The same overflow on the negative side, inside a variable's value; here any refusal will do.
    EXPECT_NE(error_of(with_variable(R"({ "name": "Line.x", "group": "0x2000", "type": "REAL64", "offset": 0, "value": -6e400 })")), "");
}

TEST(ControllerConfig, ErrorsOfMeaningNameTheVariableAndTheReason)
{
    // The start shared by most rows. It has no opening brace and ends with a comma, so each row
    // adds the brace and its remaining keys.
    const std::string v = R"("name": "Line.x", "group": "0x2000", )";
    // Each row reaches the check it names. An INT32 at offset 14 would end at 18 in an area of 16
    // bytes; at offset 4294967295 the end would wrap round to 3 in 32 bits. A string field of 4
    // has no room for "abcd" and its final zero. The ramp from 120 leaves INT8 at element 8, which
    // would be 128. Names that differ only in case count as the same.
    struct Row {
        std::string text;
        const char* reason;  // a part of the message
    } rows[] = {
        {with_variable("{" + v + R"("type": "INT32", "offset": 14 })"), "lies outside area 0x2000"},
        {with_variable("{" + v + R"("type": "INT32", "offset": 4294967295 })"), "lies outside"},
        {with_variable("{" + v + R"("type": "INT16", "count": 9, "offset": 0 })"), "lies outside"},
        {with_variable("{" + v + R"("type": "INT64", "offset": 0 })"), "unknown data type"},
        {with_variable("{" + v + R"("type": 20, "offset": 0 })"), "unknown data type"},
        {with_variable("{" + v + R"("type": "INT32", "size": 2, "offset": 0 })"), "size mismatch"},
        {with_variable("{" + v + R"("type": "STRING", "offset": 0 })"), "needs its field \"size\""},
        {with_variable("{" + v + R"("type": "STRING", "size": 4, "offset": 0, "value": "abcd" })"), "do not fit"},
        {with_variable("{" + v + R"("type": "INT8", "offset": 0, "value": 128 })"), "outside the range of INT8"},
        {with_variable("{" + v + R"("type": "UINT16", "offset": 0, "value": -1 })"), "outside the range of UINT16"},
        {with_variable("{" + v + R"("type": "UINT32", "offset": 0, "value": 4294967296 })"), "outside the range of UINT32"},
        {with_variable("{" + v + R"("type": "INT32", "offset": 0, "value": 1.5 })"), "whole number"},
        {with_variable("{" + v + R"("type": "BOOL", "offset": 0, "value": 2 })"), "true, false, 0 or 1"},
        {with_variable("{" + v + R"("type": "INT16", "count": 2, "offset": 0, "value": [1, 2, 3] })"), "3 values for 2 elements"},
        {with_variable("{" + v + R"("type": "INT8", "count": 200, "offset": 0, "value": {"start": 0, "step": 1} })"), "lies outside"},
        {with_variable("{" + v + R"("type": "INT8", "count": 16, "offset": 0, "value": {"start": 120, "step": 1} })"), "element 8 of the ramp"},
        {with_variable("{" + v + R"("type": "INT32", "ofset": 0 })"), "unknown key \"ofset\""},
        {with_variable("{" + v + R"("type": "INT32" })"), "\"offset\" is missing"},
        {with_variable("{" + v + R"("type": "INT32", "offset": "0x1G" })"), "\"offset\" must be a number"},
        {with_variable(R"({ "name": "Line.x", "group": "0x2001", "type": "INT32", "offset": 0 })"), "no area is declared at index group 0x2001"},
        {with_variable("{" + v + R"("type": "INT32", "offset": 0 }, { "name": "line.X", "group": 8192, "type": 2, "offset": 8 })"), "variable \"line.X\": a second variable of this name, after \"Line.x\""},
    };
    for (const Row& r : rows) {
        // The start value 99 proves that the 0 expected below came from the error itself.
        size_t line = 99;
        const std::string e = error_of(r.text, &line);
        EXPECT_NE(e.find("\"Line.x\""), std::string::npos) << e;
        EXPECT_NE(e.find(r.reason), std::string::npos) << e;
        EXPECT_EQ(line, 0u) << e;
    }
}

TEST(ControllerConfig, ErrorsOutsideVariablesSayWhere)
{
    // The fault rows use an empty variable list, so the fault itself is what gets refused. The
    // size 67108865 is one byte more than 64 MiB.
    struct Row {
        std::string text;
        const char* message;  // a part of it
    } rows[] = {
        {R"({ "areas": [ { "group": "0xF005", "size": 4 } ] })", "area 0xF005: the index group belongs to the symbol service"},
        {R"({ "areas": [ { "group": 1, "size": 4 }, { "group": 1, "size": 8 } ] })", "area 0x1: a second area"},
        {R"({ "areas": [ { "group": 1, "size": 0 } ] })", "\"size\" must be from 1"},
        {R"({ "areas": [ { "group": 1, "size": 67108865 } ] })", "\"size\" must be from 1"},
        {R"({ "aeras": [] })", "unknown key \"aeras\""},
        {R"([1, 2])", "must be an object"},
        {R"({ "max_handles": 0 })", "\"max_handles\" must be from 1"},
        {with_variable("", R"(, "faults": [ { "action": "explode" } ])"), "fault 0: unknown action \"explode\""},
        {with_variable("", R"(, "faults": [ { "action": "error", "name": "Line.none" } ])"), "fault 0: no variable is called \"Line.none\""},
        {with_variable("", R"(, "faults": [ { "action": "error", "result": 0 } ])"), "nonzero \"result\""},
        {with_variable("", R"(, "faults": [ { "action": "drop", "command": "Reed" } ])"), "unknown command \"Reed\""},
    };
    for (const Row& r : rows) {
        const std::string e = error_of(r.text);
        EXPECT_NE(e.find(r.message), std::string::npos) << r.text << "\n" << e;
    }
}

// The connection limits, time-outs and the frame memory: their defaults,
// the ends of their ranges and the first value outside.
TEST(ControllerConfig, ConnectionLimitsAndTimeOuts)
{
    // An empty object is a valid configuration, because every key may be left out.
    const Config defaults = parse_config("{}");
    EXPECT_EQ(defaults.max_connections, 64u);
    EXPECT_EQ(defaults.max_before_hello, 256u);
    EXPECT_EQ(defaults.hello_timeout_ms, 5000u);
    EXPECT_EQ(defaults.frame_timeout_ms, 10000u);
    EXPECT_EQ(defaults.idle_timeout_ms, 300000u);
    // 64 shifted left by 20 is 67108864 bytes, or 64 MiB.
    EXPECT_EQ(defaults.frame_memory, 64u << 20);

    // Accepted rows name the field to read back. With max_connections at 4, max_before_hello is
    // still 256, so its default does not follow the other limit, and the next row shows that it
    // may be set above it. Numbers may also be given as hexadecimal text: "0x10" is 16.
    struct Row {
        const char* text;
        const char* error;                // a part of it; empty when accepted
        // A pointer to member lets one loop check different fields. It is null just in the rows
        // that expect an error, and those never reach the line that uses it.
        uint32_t Config::*field;
        uint32_t expected;
    } rows[] = {
        {R"({ "max_connections": 1024 })", "", &Config::max_connections, 1024},
        {R"({ "max_connections": 1025 })", "\"max_connections\" must be from 1 to 1024", nullptr, 0},
        {R"({ "max_connections": 0 })", "\"max_connections\" must be from 1 to 1024", nullptr, 0},
        {R"({ "max_connections": 4 })", "", &Config::max_before_hello, 256},
        {R"({ "max_connections": 8, "max_before_hello": 1024 })", "", &Config::max_before_hello, 1024},
        {R"({ "max_before_hello": 1025 })", "\"max_before_hello\" must be from 1 to 1024", nullptr, 0},
        {R"({ "max_before_hello": 0 })", "\"max_before_hello\" must be from 1", nullptr, 0},
        {R"({ "hello_timeout_ms": 1 })", "", &Config::hello_timeout_ms, 1},
        {R"({ "hello_timeout_ms": 0 })", "\"hello_timeout_ms\" must be from 1 to 86400000", nullptr, 0},
        {R"({ "frame_timeout_ms": 86400000 })", "", &Config::frame_timeout_ms, 86400000},
        {R"({ "frame_timeout_ms": 86400001 })", "\"frame_timeout_ms\" must be from 1 to 86400000", nullptr, 0},
        {R"({ "idle_timeout_ms": "0x10" })", "", &Config::idle_timeout_ms, 16},
        {R"({ "idle_timeout_ms": -1 })", "idle_timeout_ms", nullptr, 0},
        {R"({ "frame_memory": 1048576 })", "", &Config::frame_memory, 1u << 20},
        {R"({ "frame_memory": 1048575 })", "\"frame_memory\" must be from 1048576 to 1073741824", nullptr, 0},
        {R"({ "frame_memory": 1073741825 })", "\"frame_memory\" must be from 1048576 to 1073741824", nullptr, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::string e = error_of(r.text);
        // An empty error text marks a row that must be accepted.
        if (*r.error) {
            EXPECT_NE(e.find(r.error), std::string::npos) << e;
            continue;
        }
        // This must stop the test on a refusal, since the next line parses the same text again
        // outside error_of and would throw.
        ASSERT_EQ(e, "");
        EXPECT_EQ(parse_config(r.text).*r.field, r.expected);
    }
}

TEST(ControllerConfig, ValuesLandInTheAreaLittleEndian)
{
    // The four variables fill the area's 16 bytes exactly. A is the ramp -1, 1, 3 in bytes 0 to 5,
    // B takes 6 to 9, C puts "ab" and two zeros in 10 to 13, and the single value of D is repeated
    // for both its elements in 14 and 15.
    const Config c = parse_config(with_variable(
        R"({ "name": "A", "type": "INT16", "count": 3, "group": "0x2000", "offset": 0, "value": {"start": -1, "step": 2} },
           { "name": "B", "type": "UINT32", "group": "0x2000", "offset": 6, "value": 4294967295 },
           { "name": "C", "type": "STRING", "size": 4, "group": "0x2000", "offset": 10, "value": "ab" },
           { "name": "D", "type": 33, "count": 2, "group": "0x2000", "offset": 14, "value": true })"));
    const std::vector<uint8_t> expected = {0xFF, 0xFF, 1, 0, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                           'a', 'b', 0, 0, 1, 1};
    ASSERT_EQ(c.areas.size(), 1u);
    EXPECT_EQ(c.areas[0].bytes, expected);
    // The size covers the whole run, 3 elements of 2 bytes. For the string below it is the
    // declared field, not the length of its text.
    EXPECT_EQ(c.variables[0].size, 6u);
    EXPECT_EQ(c.variables[2].size, 4u);
}

TEST(ControllerConfig, TheSampleFileLoadsWithEveryDataType)
{
    // The path is joined to the source folder at compile time, so the test does not depend on the
    // folder it is started from.
    const Config c = load_config(DZ_SOURCE_DIR "/examples/controller.json");
    std::set<uint32_t> codes;
    bool has_long_run = false;
    for (const Variable& v : c.variables) {
        codes.insert(v.type->code);
        // Code 2 is INT16 and the size is in bytes, so the run needs more than 32768 elements.
        has_long_run = has_long_run || (v.type->code == 2 && v.size > 65536);
    }
    // The sets must be equal, so a type missing from the sample fails the test just as an
    // additional one does.
    EXPECT_EQ(codes, (std::set<uint32_t>{2, 3, 4, 5, 16, 17, 18, 19, 30, 33}));
    EXPECT_TRUE(has_long_run) << "a run of INT16 values longer than 64 KiB";
}

TEST(ControllerConfig, AMissingFileIsRefused)
{
    // A file that cannot be read raises the same exception type as one with bad content, so a
    // caller needs one handler for both.
    EXPECT_THROW(load_config(DZ_SOURCE_DIR "/examples/no-such-file.json"), ConfigError);
}
