// The browse request: its codec (both directions, and every way a reply can
// be malformed) and the answerer's tree, built from a table's names, page
// by page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "common/status.h"
#include "common/symbol_answerer.h"
#include "common/symbol_browse.h"
#include "common/symbol_protocol.h"

namespace {

using namespace dz;
using symbol::BrowseEntry;
using symbol::BrowsePage;
using symbol::Op;

// Variables by name only: the tree comes from their names.
class Names final : public symbol::SymbolTable {
public:
    // The code turns up as the data type of the browse entry for this name.
    struct Var {
        std::string name;
        uint32_t code;
    };
    explicit Names(std::vector<Var> vars) : m_vars(std::move(vars)) {}

    int size() const override { return static_cast<int>(m_vars.size()); }
    int find(const std::string& name) const override
    {
        // Both names are folded, so a name is found in any case, unlike an exact compare.
        for (size_t i = 0; i < m_vars.size(); ++i)
            if (symbol::fold_name(m_vars[i].name) == symbol::fold_name(name)) return static_cast<int>(i);
        return -1;
    }
    symbol::Entry describe(int index) const override
    {
        const Var& v = m_vars[static_cast<size_t>(index)];
        // Group, offset, size and flags are the same for all variables; the listings differ just
        // by name and code.
        return {v.name, 0x2000, 0, 4, v.code, 1};
    }
    // Reports success without filling the buffer; these tests send browse requests and do not look
    // at values.
    int32_t read(int, uint32_t, uint8_t*) override { return 0; }
    int32_t write(int, uint32_t, const uint8_t*) override { return 0; }

private:
    std::vector<Var> m_vars;
};

// The order is mixed on purpose of the listings, which come back sorted. "line1" is a variable
// and, in another case, also the parent of "Line1.speed" and "Line1.count". "Tank" and
// "Tank.valve" appear just as the start of longer names, so they are parents without a variable of
// their own.
const std::vector<Names::Var> kPlant = {
    {"Line1.speed", 4}, {"Line1.count", 3},  {"line1", 33},         {"Tank.level", 5},
    {"Tank.valve.open", 33}, {"Solo", 2}, {"Tank.valve.position", 18},
};

symbol::Answer Browse(symbol::SymbolTable& table, const std::string& name, uint32_t readLength,
                      const std::vector<uint8_t>& continuation = {}, Op op = Op::ReadWrite, uint32_t offset = 0)
{
    // A new handle map for every call: paging must work from the continuation alone, with nothing
    // kept between requests.
    symbol::HandleMap handles(4);
    // The root without a continuation encodes to no bytes at all, so that request goes out with a
    // null pointer and length 0.
    const std::vector<uint8_t> data = symbol::encode_browse_request(name, continuation);
    return symbol::answer(table, handles,
                          {op, symbol::kIndexGroupBrowse, offset, readLength, data.empty() ? nullptr : data.data(),
                           static_cast<uint32_t>(data.size())});
}

// "name:type[+]" for each entry, "+" when it has children; the full names
// are checked apart.
std::string Rows(const BrowsePage& page)
{
    std::string s;
    for (const BrowseEntry& e : page.entries)
        s += (s.empty() ? "" : " ") + e.name + ":" + std::to_string(e.data_type) + (e.has_children ? "+" : "");
    return s;
}

BrowsePage Decoded(const symbol::Answer& a)
{
    BrowsePage page;
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and cannot be used in
    // a function that returns a page. After a failure the caller gets an empty page.
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(symbol::decode_browse_page(a.bytes.data(), a.bytes.size(), &page));
    return page;
}

TEST(SymbolBrowse, CodecRoundTripsEntriesAndContinuation)
{
    // The third entry has an empty name and a full name unrelated to it, so the codec must carry
    // both texts and not derive one from the other.
    const std::vector<BrowseEntry> entries = {
        {"speed", "Line1.speed", 4, false}, {"Line1", "Line1", 0, true}, {"", "ns=2;i=7", 30, true}};
    const std::vector<uint8_t> next = {9, 8, 7};
    const std::vector<uint8_t> bytes = symbol::encode_browse_page(entries.data(), entries.size(), next);
    // A page is the header, the continuation and the entries with nothing between them; the first
    // four bytes hold this total.
    size_t expected = symbol::kBrowseHeaderLength + next.size();
    for (const BrowseEntry& e : entries) expected += symbol::browse_entry_size(e);
    ASSERT_EQ(bytes.size(), expected);
    EXPECT_EQ(get_u32(bytes.data()), expected);

    BrowsePage page;
    ASSERT_TRUE(symbol::decode_browse_page(bytes.data(), bytes.size(), &page));
    EXPECT_EQ(page.continuation, next);
    ASSERT_EQ(page.entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(page.entries[i].name, entries[i].name);
        EXPECT_EQ(page.entries[i].full_name, entries[i].full_name);
        EXPECT_EQ(page.entries[i].data_type, entries[i].data_type);
        EXPECT_EQ(page.entries[i].has_children, entries[i].has_children);
    }

    std::string name;
    std::vector<uint8_t> token;
    const std::vector<uint8_t> request = symbol::encode_browse_request("Line1", next);
    ASSERT_TRUE(symbol::decode_browse_request(request.data(), static_cast<uint32_t>(request.size()), &name, &token));
    EXPECT_EQ(name, "Line1");
    EXPECT_EQ(token, next);
    const std::vector<uint8_t> root = symbol::encode_browse_request("", {});
    EXPECT_TRUE(root.empty());
    // Two bytes above the limit, so the continuation is still too long if one byte goes to ending
    // the empty name.
    const std::vector<uint8_t> tooLong(symbol::kBrowseMaxContinuation + 2, 0);
    EXPECT_FALSE(symbol::decode_browse_request(tooLong.data(), static_cast<uint32_t>(tooLong.size()), &name, &token));
}

TEST(SymbolBrowse, DecoderRefusesEveryMalformedReply)
{
    const std::vector<BrowseEntry> entries = {{"speed", "Line1.speed", 4, false}};
    // The layout the patches below rely on: total length at 0, entry count at 4, continuation
    // length at 8, the 4 continuation bytes at 10 and the entry at 14. Inside the entry the length
    // of the name is at 6 and that of the full name at 8.
    const std::vector<uint8_t> good = symbol::encode_browse_page(entries.data(), 1, {1, 0, 0, 0});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Patches a fresh copy of the good reply, so the cases do not affect one another.
    auto with = [&](size_t at, std::vector<uint8_t> patch, bool fixLength = false) {
        std::vector<uint8_t> b = good;
        std::copy(patch.begin(), patch.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        if (fixLength) put_u32(b.data(), static_cast<uint32_t>(b.size()));
        return b;
    };
    // The length field is brought up to date after the extra byte. Otherwise the reply would be
    // refused for its length and the check for leftover bytes would not be reached.
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    put_u32(trailing.data(), static_cast<uint32_t>(trailing.size()));
    // The same for a reply that lost its last byte: its length field is right, so the refusal must
    // come from the entry itself.
    std::vector<uint8_t> shortened(good.begin(), good.end() - 1);
    put_u32(shortened.data(), static_cast<uint32_t>(shortened.size()));
    // Holds all the continuation bytes it announces, with a correct total and a count of 0. The
    // limit on the continuation is the one rule it breaks.
    std::vector<uint8_t> longToken(symbol::kBrowseHeaderLength + symbol::kBrowseMaxContinuation + 1, 0);
    put_u32(longToken.data(), static_cast<uint32_t>(longToken.size()));
    put_u16(longToken.data() + 8, static_cast<uint16_t>(symbol::kBrowseMaxContinuation + 1));
    // The count of 0x7FFFFFFF has to fail against the few bytes present. A count of 0 with an
    // entry's bytes left over is refused too, as the entries must use up the reply exactly.
    const Case cases[] = {
        {"fewer bytes than a header", std::vector<uint8_t>(good.begin(), good.begin() + 9)},
        {"a length field that is not the reply's", with(0, {0xFF, 0, 0, 0})},
        {"a count of two with one entry", with(4, {2, 0, 0, 0})},
        {"a count no bytes could hold", with(4, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"a continuation past the end", with(8, {60, 0})},
        {"a continuation longer than allowed", longToken},
        {"a name past the end", with(14 + 6, {0xF0, 0})},
        {"a full name past the end", with(14 + 8, {0xF0, 0})},
        {"bytes after the entries", trailing},
        {"an entry cut short", shortened},
        {"a count of none with an entry's bytes", with(4, {0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BrowsePage page;
        // A leftover entry from earlier use: a failed decode must empty the page, not leave old
        // content that a caller could take for the reply.
        page.entries.push_back({"stale", "stale", 1, false});
        EXPECT_FALSE(symbol::decode_browse_page(c.bytes.data(), c.bytes.size(), &page));
        EXPECT_TRUE(page.entries.empty());
        EXPECT_TRUE(page.continuation.empty());
    }
    BrowsePage page;
    EXPECT_FALSE(symbol::decode_browse_page(nullptr, 0, &page));
    // The unpatched reply decodes, so the refusals above are due to the patches.
    EXPECT_TRUE(symbol::decode_browse_page(good.data(), good.size(), &page));
}

TEST(SymbolBrowse, ListsOneLevelOfTheTreeThatTheNamesMake)
{
    Names table(kPlant);
    BrowsePage root = Decoded(Browse(table, "", 65536));
    // "Line1" has type 33 from the variable "line1" and a plus from its children; "Tank" has no
    // variable and so type 0. Grandchildren such as "Tank.level" do not show at this level.
    EXPECT_EQ(Rows(root), "Line1:33+ Solo:2 Tank:0+");
    EXPECT_TRUE(root.continuation.empty());

    // A parent is named in any case; the children keep the table's own.
    BrowsePage line = Decoded(Browse(table, "LINE1", 65536));
    // Sorted by name: the table has "speed" before "count".
    EXPECT_EQ(Rows(line), "count:3 speed:4");
    ASSERT_EQ(line.entries.size(), 2u);
    EXPECT_EQ(line.entries[1].full_name, "Line1.speed");

    BrowsePage tank = Decoded(Browse(table, "Tank", 65536));
    // "valve" is listed once although two variables lie below it, again with type 0.
    EXPECT_EQ(Rows(tank), "level:5 valve:0+");
    EXPECT_EQ(tank.entries[1].full_name, "Tank.valve");
    EXPECT_EQ(Rows(Decoded(Browse(table, "tank.valve", 65536))), "open:33 position:18");

    // A variable without children lists nothing; a name that is not in
    // the tree, or only the start of a name, is unknown.
    EXPECT_EQ(Rows(Decoded(Browse(table, "Solo", 65536))), "");
    // "Tan" matches the start of "Tank" but not a whole part between dots, which is what makes a
    // node.
    EXPECT_EQ(Browse(table, "Tan", 65536).status, wire::kHrUnknownSymbol);
    EXPECT_EQ(Browse(table, "Tank.level.x", 65536).status, wire::kHrUnknownSymbol);
    EXPECT_EQ(Browse(table, "Tank.", 65536).status, wire::kHrUnknownSymbol);

    // The root exists even in an empty table: the answer is a page without entries, not an unknown
    // name.
    Names empty({});
    EXPECT_EQ(Rows(Decoded(Browse(empty, "", 65536))), "");
}

TEST(SymbolBrowse, PagesOfAnyLengthListEveryChildOnce)
{
    std::vector<Names::Var> vars;
    // The names run from v100 to v139, all equally long, so the entries have equal sizes and the
    // lengths below can be worked out exactly. Sorting by text also keeps them in number order.
    for (int i = 0; i < 40; ++i) vars.push_back({"Cell.v" + std::to_string(100 + i), 3});
    Names table(vars);
    const std::string whole = Rows(Decoded(Browse(table, "Cell", 65536)));
    const size_t entrySize = symbol::browse_entry_size({"v100", "Cell.v100", 3, false});
    // From room for exactly one entry (and a continuation) upwards.
    for (uint32_t room : {uint32_t(symbol::kBrowseHeaderLength + 4 + entrySize),
                          uint32_t(symbol::kBrowseHeaderLength + 4 + 3 * entrySize - 1), uint32_t(200),
                          uint32_t(symbol::kBrowseHeaderLength + 40 * entrySize)}) {
        // The 4 added to the header is the room for a continuation. The first length holds one
        // entry, so 40 pages; the second is one byte short of three entries, so 2 per page and 20
        // pages. The last holds all 40 entries with no room for a continuation.
        SCOPED_TRACE(room);
        std::string rows;
        std::vector<uint8_t> next;
        int pages = 0;
        do {
            const symbol::Answer a = Browse(table, "Cell", room, next);
            ASSERT_LE(a.bytes.size(), room);
            const BrowsePage page = Decoded(a);
            // A page without entries but with a continuation would make no progress.
            ASSERT_FALSE(page.entries.empty());
            rows += (rows.empty() ? "" : " ") + Rows(page);
            next = page.continuation;
            // The longest run is 40 pages, so 50 is out of reach unless the continuation fails to
            // move on; the test then stops instead of looping for ever.
            ASSERT_LT(++pages, 50);
        } while (!next.empty());
        // The joined pages must equal the single large page, which rules out a child lost or
        // repeated where one page ends and the next begins.
        EXPECT_EQ(rows, whole);
        // One page is enough here, so no room may be set aside for a continuation that is not
        // needed.
        if (room == symbol::kBrowseHeaderLength + 40 * entrySize) {
            EXPECT_EQ(pages, 1);
        }
    }
}

TEST(SymbolBrowse, RefusesEachMalformedRequestWithItsResult)
{
    Names table(kPlant);
    // The exact length of a root page with its first entry and a 4-byte continuation, needed
    // because two more children follow. One byte less must be refused, since such a page could
    // carry no entry.
    const uint32_t one = symbol::kBrowseHeaderLength + 4 +
                         static_cast<uint32_t>(symbol::browse_entry_size({"Line1", "Line1", 33, true}));
    std::vector<uint8_t> tooLong(symbol::kBrowseMaxContinuation + 1, 1);
    // A continuation is the position of the next child as four little-endian bytes.
    auto at = [](uint32_t position) {
        std::vector<uint8_t> b(4);
        put_u32(b.data(), position);
        return b;
    };
    struct Case {
        const char* what;
        Op op;
        uint32_t offset, readLength;
        std::string name;
        std::vector<uint8_t> continuation;
        int32_t status;
    };
    // The root has three children at positions 0 to 2, so a continuation of 3 lies past them, and
    // 0 is refused because that is where a request without a continuation starts. Rows with two
    // faults fix the order: the offset is checked before the name, and the name before the
    // continuation's form.
    const Case cases[] = {
        {"a browse by Read", Op::Read, 0, 65536, "", {}, wire::kHrUnsupported},
        {"a browse by Write", Op::Write, 0, 0, "", {}, wire::kHrUnsupported},
        {"an offset before an unknown name", Op::ReadWrite, 4, 65536, "None", {}, wire::kHrOutOfRange},
        {"a continuation too long", Op::ReadWrite, 0, 65536, "", tooLong, wire::kHrOutOfRange},
        {"an unknown name before a bad continuation", Op::ReadWrite, 0, 65536, "None", {1}, wire::kHrUnknownSymbol},
        {"a continuation of 3 bytes", Op::ReadWrite, 0, 65536, "", {1, 0, 0}, wire::kHrOutOfRange},
        {"a continuation at the start", Op::ReadWrite, 0, 65536, "", at(0), wire::kHrOutOfRange},
        {"a continuation past the children", Op::ReadWrite, 0, 65536, "", at(3), wire::kHrOutOfRange},
        {"a read shorter than a header", Op::ReadWrite, 0, symbol::kBrowseHeaderLength - 1, "Solo", {},
         wire::kHrOutOfRange},
        {"a read that holds no entry", Op::ReadWrite, 0, one - 1, "", {}, wire::kHrOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const symbol::Answer a = Browse(table, c.name, c.readLength, c.continuation, c.op, c.offset);
        EXPECT_EQ(a.status, c.status);
        EXPECT_TRUE(a.bytes.empty());
    }
    // A header alone is room enough for a parent without children, and a
    // page with one entry for the first of three.
    EXPECT_EQ(Browse(table, "Solo", symbol::kBrowseHeaderLength).status, 0);
    EXPECT_EQ(Rows(Decoded(Browse(table, "", one))), "Line1:33+");
    // Position 2 skips "Line1" and "Solo" and leaves the last child.
    EXPECT_EQ(Rows(Decoded(Browse(table, "", 65536, at(2)))), "Tank:0+");
}

}  // namespace
