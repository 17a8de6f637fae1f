// A Modbus route's tag map: what it reads, every refusal with the reason it
// gives, and the word order of 32- and 64-bit values between a tag's
// registers and the value's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json_error.h"
#include "tag_map.h"

namespace mb = dz::modbus;

namespace {

TEST(TagMap, ReadsEveryField)
{
    const mb::TagMap map = mb::parse_tag_map(R"({ "tags": [
        { "name": "Line.counter", "table": "holding", "address": 10, "type": "INT32" },
        { "name": "Line.total", "table": "input", "address": "0x20", "type": "uint32", "word_order": "high_first" },
        { "name": "Tank.name", "table": "holding", "address": 40, "type": "STRING", "length": 16, "comment": "x" },
        { "name": "Pump.running", "table": "coil", "address": 3, "type": "BOOL" },
        { "name": "Door.closed", "table": "discrete", "address": 65535, "type": "BOOL" } ] })");
    ASSERT_EQ(5u, map.tags.size());
    const mb::Tag& t = map.tags[1];
    EXPECT_EQ(mb::kIndexGroupInputRegisters, t.table->group);
    EXPECT_EQ(0x20, t.address);
    EXPECT_EQ(19u, t.type->code);
    EXPECT_EQ(4u, t.size);
    EXPECT_TRUE(t.high_word_first);
    EXPECT_EQ(2u, t.entries());
    EXPECT_EQ(0x40u, t.image_offset());
    EXPECT_FALSE(map.tags[0].high_word_first);
    EXPECT_EQ(16u, map.tags[2].size);
    EXPECT_EQ(8u, map.tags[2].entries());
    EXPECT_EQ(mb::kIndexGroupCoils, map.tags[3].table->group);
    EXPECT_EQ(3u, map.tags[3].image_offset());
    EXPECT_EQ(1u, map.tags[3].entries());
    EXPECT_EQ(2, map.find("PUMP.RUNNING") - 1);
    EXPECT_EQ(-1, map.find("Pump.runnin"));
}

struct BadMap {
    const char* text;
    const char* reason;  // a part of the message
};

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
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const dz::json_reader::Error& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.reason)) << e.what() << "\n  for " << c.text;
        }
    }
}

struct OrderCase {
    const char* type;
    const char* order;
    std::vector<uint8_t> image;  // the registers' byte image
    std::vector<uint8_t> value;  // the value's little-endian bytes
};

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
        mb::value_from_image(tag, c.image.data(), value.data());
        EXPECT_EQ(c.value, value) << c.type << " " << c.order;
        mb::image_from_value(tag, c.value.data(), image.data());
        EXPECT_EQ(c.image, image) << c.type << " " << c.order;
    }
}

}  // namespace
