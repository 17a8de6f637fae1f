// An OPC UA route's address map: what it reads, every refusal with the
// reason it gives, and where requests by address fall on it (or not).
#include <gtest/gtest.h>

#include <string>

#include "json/json_error.h"
#include "router/opcua/address_map.h"

namespace ua = dz::opcua;

namespace {

// Entries given out of order, as a map file may hold them.
const char kMap[] = R"({ "nodes": [
    { "index_group": "0x2000", "offset": 100, "node": "ns=2;s=Line1.name", "type": "string", "length": 32 },
    { "index_group": "0x2000", "offset": 0, "node": "ns=2;s=Line1.speed", "type": "REAL64", "comment": "m/s" },
    { "index_group": 8192, "offset": 8, "node": "ns=3;i=1001", "type": "INT16", "count": 5 },
    { "index_group": "0x2000", "offset": 18, "node": "ns=2;s=Line1.on", "type": "BOOL" },
    { "index_group": "0x2000", "offset": 20, "node": "ns=2;s=Line1.tags", "type": "STRING", "count": 3,
      "length": 8 },
    { "index_group": "0x2001", "offset": 0, "node": "i=2255", "type": "STRING" } ] })";

TEST(AddressMap, ReadsEveryFieldInAddressOrder)
{
    const ua::AddressMap map = ua::parse_address_map(kMap);
    ASSERT_EQ(6u, map.nodes.size());
    // Entries are sorted by group first and then by offset, so the entry of group 0x2001 comes
    // last although its offset is 0. The place table further down relies on these positions.
    const uint32_t offsets[] = {0, 8, 18, 20, 100, 0};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(offsets[i], map.nodes[i].offset) << i;
    const ua::MappedNode& speed = map.nodes[0];
    EXPECT_EQ(0x2000u, speed.group);
    EXPECT_EQ("ns=2;s=Line1.speed", ua::to_text(speed.node));
    EXPECT_EQ(5u, speed.type->code);
    EXPECT_FALSE(speed.array);
    EXPECT_EQ(8u, speed.size());
    // This entry gives its group as the number 8192 and the others as the text 0x2000; both forms
    // land in the same group.
    const ua::MappedNode& counts = map.nodes[1];
    EXPECT_EQ(ua::NodeId::Num(3, 1001), counts.node);
    EXPECT_TRUE(counts.array);
    EXPECT_EQ(5u, counts.count);
    // Five INT16 values of two bytes fill offsets 8 to 17, so the BOOL at 18 follows without a
    // gap.
    EXPECT_EQ(10u, counts.size());
    EXPECT_EQ(1u, map.nodes[2].size());
    // In a string array the length is the size of one element: three elements of 8 bytes make 24,
    // at offsets 20 to 43.
    EXPECT_EQ(8u, map.nodes[3].element_size);
    EXPECT_EQ(24u, map.nodes[3].size());
    EXPECT_EQ(32u, map.nodes[4].size());
    // A string's field without a length: what a String node holds by name.
    EXPECT_EQ(ua::kDefaultStringField, map.nodes[5].size());
    EXPECT_EQ(0x2001u, map.nodes[5].group);
}

// One refused map and the words that its message must contain.
struct BadMap {
    const char* entry;   // one entry of "nodes" (or the whole text when it does not start with '{ "')
    const char* reason;  // a part of the message
};

// Most rows spoil one thing in an otherwise valid entry. The string array of 65536 times 65536
// bytes comes to 2^32, which 32 bits would hold as 0. An INT32 at 0xFFFFFFFE would need two bytes
// beyond the last offset. In the last row two INT16 values cover offsets 0 to 3, so the UINT8 at 3
// meets their final byte.
const BadMap kBadMaps[] = {
    {"", "line 1"},
    {"{ \"nodes\": 3 }", "\"nodes\" must be a list"},
    {"{ \"node\": [] }", "unknown key \"node\""},
    {"{ \"index_group\": 1, \"offset\": 0, \"type\": \"INT16\" }", "\"node\" must be a text"},
    {"{ \"index_group\": 1, \"offset\": 0, \"node\": \"Line1.speed\", \"type\": \"INT16\" }", "NodeId in its text form"},
    {"{ \"offset\": 0, \"node\": \"ns=2;s=a\", \"type\": \"INT16\" }", "\"index_group\" is missing"},
    {"{ \"index_group\": \"0xF005\", \"offset\": 0, \"node\": \"ns=2;s=a\", \"type\": \"INT16\" }", "symbol service"},
    {"{ \"index_group\": 1, \"node\": \"ns=2;s=a\", \"type\": \"INT16\" }", "\"offset\" is missing"},
    {"{ \"index_group\": 1, \"offset\": -1, \"node\": \"ns=2;s=a\", \"type\": \"INT16\" }", "from 0 to 4294967295"},
    {"{ \"index_group\": 1, \"offset\": 0, \"node\": \"ns=2;s=a\", \"type\": \"INT64\" }", "ten data types"},
    {"{ \"index_group\": 1, \"offset\": 0, \"node\": \"ns=2;s=a\", \"type\": \"INT16\", \"length\": 2 }",
     "strings only"},
    {"{ \"index_group\": 1, \"offset\": 0, \"node\": \"ns=2;s=a\", \"type\": \"STRING\", \"length\": 0 }",
     "from 1 to 65536"},
    {"{ \"index_group\": 1, \"offset\": 0, \"node\": \"ns=2;s=a\", \"type\": \"INT16\", \"count\": 0 }",
     "from 1 to 65536"},
    {"{ \"index_group\": 1, \"offset\": 0, \"node\": \"ns=2;s=a\", \"type\": \"STRING\", \"length\": 65536, "
     "\"count\": 65536 }",
     "larger than"},
    {"{ \"index_group\": 1, \"offset\": \"0xFFFFFFFE\", \"node\": \"ns=2;s=a\", \"type\": \"INT32\" }",
     "past offset 0xFFFFFFFF"},
    {"{ \"index_group\": 1, \"offset\": 0, \"node\": \"ns=2;s=a\", \"type\": \"INT16\", \"table\": \"holding\" }",
     "unknown key \"table\""},
    // Two entries of one group whose bytes meet.
    {"{ \"index_group\": 1, \"offset\": 0, \"node\": \"ns=2;s=a\", \"type\": \"INT16\", \"count\": 2 }, "
     "{ \"index_group\": 1, \"offset\": 3, \"node\": \"ns=2;s=b\", \"type\": \"UINT8\" }",
     "ns=2;s=a and ns=2;s=b overlap at index group 0x1, offset 3"},
};

TEST(AddressMap, RefusesWithAReason)
{
    for (const BadMap& c : kBadMaps) {
        const std::string entry = c.entry;
        // Rows that begin with the index_group or offset key are single entries and get the
        // surrounding list here; any other row is parsed as a whole file. A new entry row must
        // therefore start with one of these two keys.
        const std::string text = entry.rfind("{ \"index_group\"", 0) == 0 || entry.rfind("{ \"offset\"", 0) == 0
                                     ? "{ \"nodes\": [ " + entry + " ] }"
                                     : entry;
        try {
            ua::parse_address_map(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const dz::json_reader::Error& e) {
            // Only the reader's own error type is caught, so any other exception fails the test.
            // The message is searched for a part, which leaves the rest of its wording free to
            // change.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.reason)) << e.what() << "\n  for " << text;
        }
    }
    // Entries of different groups may share offsets, and entries may touch.
    EXPECT_EQ(3u, ua::parse_address_map(R"({ "nodes": [
        { "index_group": 1, "offset": 0, "node": "ns=2;s=a", "type": "INT16", "count": 2 },
        { "index_group": 1, "offset": 4, "node": "ns=2;s=b", "type": "UINT8" },
        { "index_group": 2, "offset": 0, "node": "ns=2;s=a", "type": "INT16" } ] })")
                      .nodes.size());
}

// One request by address and the place expected for it. The index is the position in the sorted
// map; first and count are in elements, not bytes, and are not checked when the request is off the
// map.
struct PlaceCase {
    ua::MapAccess access;
    uint32_t group, offset, length;
    int index;  // -1: off the map
    uint32_t first, count;
};

constexpr ua::MapAccess R = ua::MapAccess::Read;
constexpr ua::MapAccess W = ua::MapAccess::Write;

// In the INT16 array at offset 8, a read of 4 bytes at 12 starts at element (12 - 8) / 2 = 2 and
// covers 2 elements. Offset 9 cuts into an element, 3 bytes end inside one, and 4 bytes at 16 run
// past the end at 18. In the string array at 20, 16 bytes at 28 are elements 1 and 2. The last row
// shows that a string without a length occupies 256 bytes.
const PlaceCase kPlaces[] = {
    // A scalar: exactly its bytes.
    {R, 0x2000, 0, 8, 0, 0, 1},
    {W, 0x2000, 0, 8, 0, 0, 1},
    {R, 0x2000, 0, 4, -1, 0, 0},
    {R, 0x2000, 4, 4, -1, 0, 0},
    {R, 0x2000, 0, 9, -1, 0, 0},
    {W, 0x2000, 0, 4, -1, 0, 0},
    {R, 0x2000, 18, 1, 2, 0, 1},
    // An array: whole elements inside it.
    {R, 0x2000, 8, 10, 1, 0, 5},
    {R, 0x2000, 12, 4, 1, 2, 2},
    {W, 0x2000, 16, 2, 1, 4, 1},
    {R, 0x2000, 9, 2, -1, 0, 0},
    {R, 0x2000, 8, 3, -1, 0, 0},
    {R, 0x2000, 16, 4, -1, 0, 0},
    {R, 0x2000, 8, 0, -1, 0, 0},
    // Strings: a scalar read whole, written with 1 byte up to its field; an
    // array's elements whole.
    {R, 0x2000, 100, 32, 4, 0, 1},
    {R, 0x2000, 100, 6, -1, 0, 0},
    {W, 0x2000, 100, 6, 4, 0, 1},
    {W, 0x2000, 100, 32, 4, 0, 1},
    {W, 0x2000, 100, 33, -1, 0, 0},
    {R, 0x2000, 28, 16, 3, 1, 2},
    {W, 0x2000, 28, 5, -1, 0, 0},
    // Gaps, other groups, before the first entry.
    {R, 0x2000, 19, 1, -1, 0, 0},
    {R, 0x2000, 44, 4, -1, 0, 0},
    {R, 0x2000, 132, 1, -1, 0, 0},
    {R, 0x1FFF, 0, 8, -1, 0, 0},
    {R, 0x2002, 0, 8, -1, 0, 0},
    {R, 0x2001, 0, 256, 5, 0, 1},
};

TEST(AddressMap, LocatesWholeNodesAndWholeElements)
{
    const ua::AddressMap map = ua::parse_address_map(kMap);
    for (const PlaceCase& c : kPlaces) {
        ua::MapPlace place;
        const bool on = map.locate(c.access, c.group, c.offset, c.length, &place);
        const std::string what = std::string(c.access == R ? "read " : "write ") + std::to_string(c.group) + ":" +
                                 std::to_string(c.offset) + " " + std::to_string(c.length);
        // The ASSERT ends the test at the first row where on and off the map disagree, because the
        // place is meaningful only after a hit.
        ASSERT_EQ(c.index >= 0, on) << what;
        if (!on) continue;
        EXPECT_EQ(static_cast<size_t>(c.index), place.index) << what;
        EXPECT_EQ(c.first, place.first) << what;
        EXPECT_EQ(c.count, place.count) << what;
    }
    ua::MapPlace place;
    // A map without entries must answer that nothing is there, with no first entry to look at.
    EXPECT_FALSE(ua::AddressMap().locate(R, 0x2000, 0, 8, &place));
}

TEST(AddressMap, IndexRangeText)
{
    EXPECT_EQ("0", ua::index_range(0, 1));
    EXPECT_EQ("3", ua::index_range(3, 1));
    // The arguments are a first element and a count, while the text names the first and last
    // element, both included: 2 and 2 give 2:3. A single element is written without a colon.
    EXPECT_EQ("2:3", ua::index_range(2, 2));
    // The largest count the map accepts ends at 0 + 65536 - 1 = 65535.
    EXPECT_EQ("0:65535", ua::index_range(0, 65536));
}

}  // namespace
