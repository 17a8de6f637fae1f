// A Modbus route's tag map: what it reads, every refusal with the reason it
// gives, and the word order of 32- and 64-bit values between a tag's
// registers and the value's bytes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "json/json_error.h"
#include "json/json_reader.h"
#include "router/modbus/tag_map.h"

namespace mb = dz::modbus;

namespace {

TEST(TagMap, ReadsEveryField)
{
    // Between them the tags cover all four tables, an address given as a number and as hexadecimal
    // text, a type in lower case, and a "comment" key that is accepted.
    const mb::TagMap map = mb::parse_tag_map(R"({ "tags": [
        { "name": "Line.counter", "table": "holding", "address": 10, "type": "INT32" },
        { "name": "Line.total", "table": "input", "address": "0x20", "type": "uint32", "word_order": "high_first" },
        { "name": "Tank.name", "table": "holding", "address": 40, "type": "STRING", "length": 16, "comment": "x" },
        { "name": "Pump.running", "table": "coil", "address": 3, "type": "BOOL" },
        { "name": "Door.closed", "table": "discrete", "address": 65535, "type": "BOOL" } ] })");
    // ASSERT, because the lines below index the tags up to 4.
    ASSERT_EQ(5u, map.tags.size());
    const mb::Tag& t = map.tags[1];
    EXPECT_EQ(mb::kIndexGroupInputRegisters, t.table->group);
    EXPECT_EQ(0x20, t.address);
    EXPECT_EQ(19u, t.type->code);
    EXPECT_EQ(4u, t.size);
    EXPECT_TRUE(t.high_word_first);
    // Two bytes fit in a register, so the 4 bytes of a uint32 take 2 entries.
    EXPECT_EQ(2u, t.entries());
    // In a register table the image offset counts bytes: address 0x20 times 2 is 0x40. For a coil
    // it is the address itself, as the 3 further down shows.
    EXPECT_EQ(0x40u, t.image_offset());
    // Without "word_order" the low word comes first.
    EXPECT_FALSE(map.tags[0].high_word_first);
    EXPECT_EQ(16u, map.tags[2].size);
    EXPECT_EQ(8u, map.tags[2].entries());
    EXPECT_EQ(mb::kIndexGroupCoils, map.tags[3].table->group);
    EXPECT_EQ(3u, map.tags[3].image_offset());
    EXPECT_EQ(1u, map.tags[3].entries());
    // The name is found in any case, at index 3; the 1 is taken off before the compare. A name one
    // letter short finds nothing.
    EXPECT_EQ(2, map.find("PUMP.RUNNING") - 1);
    EXPECT_EQ(-1, map.find("Pump.runnin"));
}

struct BadMap {
    const char* text;
    const char* reason;  // a part of the message
};

// Most rows have one fault in an otherwise complete tag, so that the reason can come from that
// fault alone. Names that differ just in case, "a" and "A", count as given twice. An INT32 at
// 65535 would need registers 65535 and 65536, though the address by itself is in range.
const BadMap kBadMaps[] = {
    {"", "line 1"},
    {"{ \"tags\": 3 }", "\"tags\" must be a list"},
    {"{ \"tag\": [] }", "unknown key \"tag\""},
    {"{ \"tags\": [ { \"table\": \"holding\", \"address\": 1, \"type\": \"INT16\" } ] }", "\"name\" must be a text"},
    {"{ \"tags\": [ { \"name\": \"\", \"table\": \"holding\", \"address\": 1, \"type\": \"INT16\" } ] }", "1 to 255"},
    {"{ \"tags\": [ { \"name\": \"a\", \"table\": \"holding\", \"address\": 1, \"type\": \"INT16\" },"
     "             { \"name\": \"A\", \"table\": \"holding\", \"address\": 2, \"type\": \"INT16\" } ] }", "given twice"},
    {"{ \"tags\": [ { \"name\": \"a\", \"table\": \"registers\", \"address\": 1, \"type\": \"INT16\" } ] }",
     "holding, input, coil or discrete"},
    {"{ \"tags\": [ { \"name\": \"a\", \"table\": \"holding\", \"address\": 65536, \"type\": \"INT16\" } ] }",
     "0 to 65535"},
    {"{ \"tags\": [ { \"name\": \"a\", \"table\": \"holding\", \"type\": \"INT16\" } ] }", "\"address\" is missing"},
    {"{ \"tags\": [ { \"name\": \"a\", \"table\": \"holding\", \"address\": 1, \"type\": \"INT64\" } ] }",
     "ten data types"},
    {"{ \"tags\": [ { \"name\": \"a\", \"table\": \"holding\", \"address\": 1, \"type\": \"STRING\" } ] }",
     "\"length\" is missing"},
    {"{ \"tags\": [ { \"name\": \"a\", \"table\": \"holding\", \"address\": 1, \"type\": \"STRING\", \"length\": 251 } ] }",
     "1 to 250"},
    {"{ \"tags\": [ { \"name\": \"a\", \"table\": \"holding\", \"address\": 1, \"type\": \"INT16\", \"length\": 2 } ] }",
     "strings only"},
    {"{ \"tags\": [ { \"name\": \"a\", \"table\": \"holding\", \"address\": 1, \"type\": \"INT32\", \"word_order\": \"big\" } ] }",
     "low_first or high_first"},
    {"{ \"tags\": [ { \"name\": \"a\", \"table\": \"coil\", \"address\": 1, \"type\": \"INT16\" } ] }", "BOOL only"},
    {"{ \"tags\": [ { \"name\": \"a\", \"table\": \"holding\", \"address\": 65535, \"type\": \"INT32\" } ] }",
     "past register 65535"},
    {"{ \"tags\": [ { \"name\": \"a\", \"table\": \"holding\", \"address\": 1, \"type\": \"INT16\", \"unit\": 2 } ] }",
     "unknown key \"unit\""},
};

TEST(TagMap, RefusesWithAReason)
{
    for (const BadMap& c : kBadMaps) {
        try {
            mb::parse_tag_map(c.text);
            // Reached when the parser did not throw. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const dz::json_reader::Error& e) {
            // Looks for the reason anywhere in the message, so the wording around it may change
            // freely.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.reason)) << e.what() << "\n  for " << c.text;
        }
    }
}

// The image holds two bytes per register, low byte first: a register of 0x1234 is 34 12.
struct OrderCase {
    const char* type;
    const char* order;
    std::vector<uint8_t> image;  // the registers' byte image
    std::vector<uint8_t> value;  // the value's little-endian bytes
};

// For INT32 0x12345678 with high_first the register 0x1234 comes first, so the image is 34 12 78
// 56 while the value is 78 56 34 12. Whole words change places and the bytes within a word stay as
// they are. A REAL64 reverses all four words, and an INT16 has one word, so the order makes no
// difference.
const OrderCase kOrders[] = {
    {"INT32", "low_first", {0x78, 0x56, 0x34, 0x12}, {0x78, 0x56, 0x34, 0x12}},
    {"INT32", "high_first", {0x34, 0x12, 0x78, 0x56}, {0x78, 0x56, 0x34, 0x12}},
    {"REAL32", "high_first", {0x49, 0x40, 0xDB, 0x0F}, {0xDB, 0x0F, 0x49, 0x40}},
    {"REAL64", "high_first", {0x29, 0x40, 0, 0, 0, 0, 0x11, 0x22}, {0x11, 0x22, 0, 0, 0, 0, 0x29, 0x40}},
    {"REAL64", "low_first", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"INT16", "high_first", {0x34, 0x12}, {0x34, 0x12}},
};

TEST(TagMap, WordOrderBetweenRegistersAndValue)
{
    for (const OrderCase& c : kOrders) {
        const mb::TagMap map = mb::parse_tag_map(std::string("{ \"tags\": [ { \"name\": \"v\", \"table\": \"holding\", "
                                                             "\"address\": 0, \"type\": \"") +
                                                 c.type + "\", \"word_order\": \"" + c.order + "\" } ] }");
        const mb::Tag& tag = map.tags[0];
        std::vector<uint8_t> value(c.value.size()), image(c.image.size());
        // Both directions are checked from the table's own bytes, not by a round trip, which would
        // also pass if both made the same mistake.
        mb::value_from_image(tag, c.image.data(), value.data());
        EXPECT_EQ(c.value, value) << c.type << " " << c.order;
        mb::image_from_value(tag, c.value.data(), image.data());
        EXPECT_EQ(c.image, image) << c.type << " " << c.order;
    }
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const char* field)
{
    // "self" is the process that opens the file, so this must be called in the process to be
    // measured. The file exists on Linux.
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon makes the whole field name match, not just the start of a longer one.
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

struct Parsed {
    // The -1 remains when the child could not be started or did not report. It equals no expected
    // outcome, so such a run fails the test.
    int outcome = -1;  // 0 parsed, 1 refused with a json_reader::Error, 2 anything else
    long peakKiB = -1;  // the growth of the resident size while parsing
};

// Parses the text in a child process, whose high-water mark of resident
// memory then tells what parsing took.
Parsed ParseInChild(const std::string& text)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    // A new child for each text keeps the peak of one text out of the figure for the next, as a
    // high-water mark does not go down.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Starts as "anything else", which is why the catch-all below has nothing to set.
        long r[2] = {2, 0};
        // Taken after the text was built, so the text itself, already resident, is not meant to
        // count as growth.
        const long before = StatusKiB("VmRSS");
        try {
            const mb::TagMap map = mb::parse_tag_map(text);
            // A map without tags counts as a failure, because the one text expected to parse has
            // 100 000 of them.
            r[0] = map.tags.empty() ? 2 : 0;
        } catch (const dz::json_reader::Error&) {
            r[0] = 1;
        } catch (...) {
        }
        // The map is already freed here, but the high-water mark still includes it.
        r[1] = StatusKiB("VmHWM") - before;
        ssize_t n = write(fds[1], r, sizeof r);
        (void)n;
        // Leaves without running exit handlers or flushing stdio. Otherwise output buffered before
        // the fork could be printed twice, and the child must not return into the test runner.
        _exit(0);
    }
    // The parent must close its copy of the write end. If the child died without writing, read
    // would otherwise wait for ever instead of reporting the end of the pipe.
    close(fds[1]);
    long r[2] = {-1, -1};
    const ssize_t n = read(fds[0], r, sizeof r);
    close(fds[0]);
    // Collects the child so that it does not stay behind as a zombie. Its exit status is not
    // needed: a crash shows as a short read.
    waitpid(pid, nullptr, 0);
    if (n != sizeof r) return {};
    return {static_cast<int>(r[0]), r[1]};
}

// Texts within the tag map's 16 MiB that would make the parser hold a
// gigabyte are refused before it runs, and what parsing takes stays small;
// a map of 100 000 tags is read. The figures are printed.
TEST(TagMap, NestingAndCountsAreBoundedBeforeParsing)
{
    const size_t kCap = 16u * 1024 * 1024;
    std::string tags = R"({ "tags": [)";
    // Odd and even tags go to different tables and share the address i / 2. It ends at 49999, so
    // 100 000 tags fit within the limit of 65535.
    for (int i = 0; i < 100000; ++i)
        tags += std::string(i ? "," : "") + R"({ "name": "T)" + std::to_string(i) + R"(", "table": ")" +
                (i % 2 ? "input" : "holding") + R"(", "address": )" + std::to_string(i / 2) + R"(, "type": "INT16" })";
    tags += "] }";
    std::string list = R"({ "tags": [)";
    while (list.size() < kCap - 8) list += "0,";
    // The loop stops at most 7 bytes below the cap and this adds 4, so the text stays within 16
    // MiB and is not refused merely for its length.
    list += "0] }";
    const struct {
        const char* what;
        std::string text;
        int outcome;
        long mostKiB;  // generous
    } rows[] = {
        {"16 MiB of [", std::string(kCap, '['), 1, 16 * 1024},
        {"16 MiB of {\"a\":", [&] {
             // Five bytes for every level, stopping short of the cap, and none of the objects is
             // ever closed.
             std::string t;
             while (t.size() < kCap - 5) t += "{\"a\":";
             return t;
         }(), 1, 16 * 1024},
        {"a list of 8 million numbers", list, 1, 16 * 1024},
        // The most the limits let through: what parsing may take at worst.
        {"a list of a million numbers, refused by its meaning", [] {
             std::string t = R"({ "tags": [)";
             // Starting at 1 gives kMaxItems - 2 numbers, and the final 0 makes kMaxItems - 1. The
             // text therefore passes the count limit and is refused later, because a number is not
             // a tag.
             for (size_t i = 1; i < dz::json_reader::kMaxItems - 1; ++i) t += "0,";
             return t + "0] }";
         }(), 1, 512 * 1024},
        {"an object of a million members, refused by its meaning", [] {
             std::string t = R"({ "tags": [])";
             // The numbered keys are all different, so the members are refused as unknown and not
             // as repeated. With "tags" there are kMaxItems - 1 of them.
             for (size_t i = 1; i < dz::json_reader::kMaxItems - 1; ++i) t += ",\"k" + std::to_string(i) + "\":0";
             return t + " }";
         }(), 1, 512 * 1024},
        {"a map of 100 000 tags", tags, 0, 512 * 1024},
    };
    for (const auto& r : rows) {
        const Parsed p = ParseInChild(r.text);
        std::printf("tag map limits: %s (%.1f MiB of text): %s, parsing took %.1f MiB\n", r.what,
                    r.text.size() / 1048576.0, p.outcome == 0 ? "read" : p.outcome == 1 ? "refused" : "failed otherwise",
                    p.peakKiB / 1024.0);
        EXPECT_EQ(p.outcome, r.outcome) << r.what;
        // A child that did not report has a peak of -1, which passes this bound; the outcome check
        // above is the one that catches it.
        EXPECT_LE(p.peakKiB, r.mostKiB) << r.what;
    }
}

}  // namespace
