// The symbol service's answerer over a small table: the refusals in their
// order, the reply of each request, a table's own failure passed on, and
// the handle numbering of HandleMap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "common/status.h"
#include "common/symbol_answerer.h"
#include "common/symbol_protocol.h"

namespace {

using namespace dz;
using symbol::Op;

// The bit pattern has its top bit set, so as an int32_t it is negative and not 0. The tests
// compare the answer's status with it to tell a failure that came out of the table.
constexpr int32_t kTableFailure = static_cast<int32_t>(0x80041234u);

// Two variables; "Bad" fails every read and write with kTableFailure.
class Table final : public symbol::SymbolTable {
public:
    int size() const override { return static_cast<int>(m_vars.size()); }
    int find(const std::string& name) const override
    {
        // The compare is exact, upper and lower case included, and the first match wins.
        for (size_t i = 0; i < m_vars.size(); ++i)
            if (m_vars[i].name == name) return static_cast<int>(i);
        return -1;
    }
    symbol::Entry describe(int index) const override
    {
        const Var& v = m_vars[static_cast<size_t>(index)];
        // The size is taken from the bytes held, so "Speed" is described as 4 bytes long and "Bad"
        // as 2. The group, offset, size, code and final 1 reappear in the information record that
        // a test below expects.
        return {v.name, 0x2000, v.offset, static_cast<uint32_t>(v.bytes.size()), v.code, 1};
    }
    int32_t read(int index, uint32_t length, uint8_t* out) override
    {
        Var& v = m_vars[static_cast<size_t>(index)];
        if (v.name == "Bad") return kTableFailure;
        // There is no length check here: length must not exceed v.bytes.size(). The refusal of a
        // 5-byte read of "Speed" is expected from the answerer, before the table is asked.
        std::memcpy(out, v.bytes.data(), length);
        return 0;
    }
    int32_t write(int index, uint32_t length, const uint8_t* data) override
    {
        Var& v = m_vars[static_cast<size_t>(index)];
        if (v.name == "Bad") return kTableFailure;
        // An empty write may come with a null pointer, which memcpy must not be given even for a
        // length of 0.
        if (length) std::memcpy(v.bytes.data(), data, length);
        // Counts successful writes, empty ones too. The failure return above comes first, so a
        // write to "Bad" is not counted.
        ++writes;
        return 0;
    }

    struct Var {
        std::string name;
        uint32_t offset;
        uint32_t code;
        std::vector<uint8_t> bytes;
    };
    // The position here is the index that find returns and that a handle stands for: "Speed" is 0,
    // "Bad" is 1.
    std::vector<Var> m_vars = {{"Speed", 8, 3, {1, 2, 3, 4}}, {"Bad", 12, 2, {0, 0}}};
    int writes = 0;
};

std::vector<uint8_t> Name(const std::string& s)
{
    // Copies s.size() bytes with no terminator added; a zero byte inside the string is kept, which
    // the "Speed\0tail" case needs.
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> Le32(uint32_t v)
{
    std::vector<uint8_t> b(4);
    put_u32(b.data(), v);
    return b;
}

// Table and handle map live as long as the fixture, so a handle opened by one Ask is still known
// to the next. At most 3 handles can be open at once.
struct Fixture {
    Table table;
    symbol::HandleMap handles{3};

    symbol::Answer Ask(Op op, uint32_t group, uint32_t offset, uint32_t readLength, const std::vector<uint8_t>& data)
    {
        // An empty vector is passed as a null pointer with length 0, so requests without data also
        // cover the null case.
        return symbol::answer(table, handles,
                              {op, group, offset, readLength, data.empty() ? nullptr : data.data(),
                               static_cast<uint32_t>(data.size())});
    }
    uint32_t Open(const std::string& name)
    {
        const symbol::Answer a = Ask(Op::ReadWrite, symbol::kIndexGroupSymbolHandle, 0, 4, Name(name));
        EXPECT_EQ(a.status, 0);
        // The size check keeps get_u32 from reading past a refused, empty answer. Since 0 is not a
        // valid handle, it can stand for failure here.
        return a.bytes.size() == 4 ? get_u32(a.bytes.data()) : 0;
    }
};

TEST(SymbolAnswerer, RefusesEachMalformedRequestWithItsResultInOrder)
{
    Fixture f;
    // The one handle that is open throughout the cases, which makes h + 1 a handle nobody has
    // opened.
    const uint32_t h = f.Open("Speed");
    const uint32_t H = symbol::kIndexGroupSymbolHandle, I = symbol::kIndexGroupSymbolInfo,
                   V = symbol::kIndexGroupSymbolValue, F = symbol::kIndexGroupFreeHandle;
    struct Case {
        const char* what;
        Op op;
        uint32_t group, offset, readLength;
        std::vector<uint8_t> data;
        int32_t status;
    };
    // Some rows break two rules at once, and the status shows which check runs first. Offset 1
    // with the name "None" gives kHrOutOfRange, so the offset is checked before the name; "None"
    // with room for 3 bytes gives kHrUnknownSymbol, so the name is checked before the room.
    // Likewise h + 1 with a length of 99 must fail on the handle.
    const Case cases[] = {
        {"a handle by Read", Op::Read, H, 0, 4, {}, wire::kHrUnsupported},
        {"information by Write", Op::Write, I, 0, 0, Name("Speed"), wire::kHrUnsupported},
        {"an offset before an unknown name", Op::ReadWrite, H, 1, 4, Name("None"), wire::kHrOutOfRange},
        {"an unknown name before a short read", Op::ReadWrite, H, 0, 3, Name("None"), wire::kHrUnknownSymbol},
        {"a handle in 3 bytes", Op::ReadWrite, H, 0, 3, Name("Speed"), wire::kHrOutOfRange},
        {"information in 19 bytes", Op::ReadWrite, I, 0, symbol::kInfoMinimumLength - 1, Name("Speed"),
         wire::kHrOutOfRange},
        {"a value by ReadWrite", Op::ReadWrite, V, h, 4, {}, wire::kHrUnsupported},
        {"an unknown handle before a long read", Op::Read, V, h + 1, 99, {}, wire::kHrInvalidHandle},
        {"a read past the value", Op::Read, V, h, 5, {}, wire::kHrOutOfRange},
        {"a write past the value", Op::Write, V, h, 0, {1, 2, 3, 4, 5}, wire::kHrOutOfRange},
        {"a release by ReadWrite", Op::ReadWrite, F, 0, 4, Le32(h), wire::kHrUnsupported},
        {"a release at offset 4", Op::Write, F, 4, 0, Le32(h), wire::kHrOutOfRange},
        {"a release of 3 bytes", Op::Write, F, 0, 0, {1, 0, 0}, wire::kHrOutOfRange},
        {"a release of an unknown handle", Op::Write, F, 0, 0, Le32(h + 1), wire::kHrInvalidHandle},
        {"a group outside the service", Op::Read, 0xF004, 0, 4, {}, wire::kHrUnknownIndexGroup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const symbol::Answer a = f.Ask(c.op, c.group, c.offset, c.readLength, c.data);
        EXPECT_EQ(a.status, c.status);
        EXPECT_TRUE(a.bytes.empty());
    }
    // The refused write of 5 bytes to the 4-byte value must not have reached the table.
    EXPECT_EQ(f.table.writes, 0);
    EXPECT_EQ(f.handles.size(), 1u);  // no refusal opened or closed one
}

TEST(SymbolAnswerer, AnswersHandleInformationValueAndRelease)
{
    Fixture f;
    // The explicit length of 10 is needed: without it the string would stop at the zero byte and
    // "tail" would not be sent.
    const uint32_t h = f.Open(std::string("Speed\0tail", 10));  // the name ends at its zero byte
    ASSERT_NE(h, 0u);

    // The length asked for is far more than the record takes; the answer holds just the record,
    // not 65535 bytes.
    symbol::Answer a = f.Ask(Op::ReadWrite, symbol::kIndexGroupSymbolInfo, 0, 65535, Name("Speed"));
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(a.bytes, symbol::encode_info_record("Speed", 0x2000, 8, 4, 3, 1));
    // 21 is above the smallest length allowed for information but shorter than this record, so the
    // answer is cut and not refused.
    a = f.Ask(Op::ReadWrite, symbol::kIndexGroupSymbolInfo, 0, 21, Name("Speed"));
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(a.bytes.size(), 21u);  // the record's start

    // For a value the offset field carries the handle. A read shorter than the value gives its
    // first bytes.
    a = f.Ask(Op::Read, symbol::kIndexGroupSymbolValue, h, 3, {});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.bytes, (std::vector<uint8_t>{1, 2, 3}));
    a = f.Ask(Op::Read, symbol::kIndexGroupSymbolValue, h, 0, {});
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(a.bytes.empty());
    // Two bytes go to the front of the value and the other two stay: 1 2 3 4 becomes 9 8 3 4.
    a = f.Ask(Op::Write, symbol::kIndexGroupSymbolValue, h, 0, {9, 8});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(f.table.m_vars[0].bytes, (std::vector<uint8_t>{9, 8, 3, 4}));

    // A release carries the handle in its data, with offset 0, unlike a read or write of a value.
    a = f.Ask(Op::Write, symbol::kIndexGroupFreeHandle, 0, 0, Le32(h));
    EXPECT_EQ(a.status, 0);
    a = f.Ask(Op::Read, symbol::kIndexGroupSymbolValue, h, 4, {});
    EXPECT_EQ(a.status, wire::kHrInvalidHandle);
}

TEST(SymbolAnswerer, PassesOnTheTablesOwnFailureWithNoBytes)
{
    Fixture f;
    const uint32_t h = f.Open("Bad");
    // The length equals the size of "Bad", so the answerer's own length check passes and the
    // status can come from the table.
    symbol::Answer a = f.Ask(Op::Read, symbol::kIndexGroupSymbolValue, h, 2, {});
    EXPECT_EQ(a.status, kTableFailure);
    EXPECT_TRUE(a.bytes.empty());
    a = f.Ask(Op::Write, symbol::kIndexGroupSymbolValue, h, 0, {1, 2});
    EXPECT_EQ(a.status, kTableFailure);
}

TEST(SymbolAnswerer, HandleMapNumbersPastZeroAndOpenHandlesUpToItsLimit)
{
    // Limit 3, numbering from the highest 32-bit value, so that the second open already has to
    // step past 0.
    symbol::HandleMap handles(3, 0xFFFFFFFFu);
    const auto open = [&](int index) {
        uint32_t h = 0;
        return handles.open(index, &h) ? h : 0u;
    };
    EXPECT_EQ(open(0), 0xFFFFFFFFu);
    EXPECT_EQ(open(1), 1u);  // 0 is never a handle
    // Opening index 0 again gives a new number; a handle is not shared between opens of the same
    // variable.
    EXPECT_EQ(open(0), 2u);
    EXPECT_EQ(open(0), 0u);  // the limit
    // Handle 1 came from the second open, which was given index 1. Handle 3 has not been given out
    // yet and yields -1.
    EXPECT_EQ(handles.index_of(1), 1);
    EXPECT_EQ(handles.index_of(3), -1);
    EXPECT_TRUE(handles.close(1));
    EXPECT_FALSE(handles.close(1));
    // The close made room under the limit, but numbering goes on at 3 and does not return to the
    // freed 1.
    EXPECT_EQ(open(1), 3u);
    handles.clear();
    EXPECT_EQ(handles.size(), 0u);
    EXPECT_EQ(handles.index_of(3), -1);
}

TEST(SymbolAnswerer, TooManyHandlesOpensNone)
{
    Fixture f;
    // Three handles on the same name fill the limit of 3, as repeated opens count separately.
    for (int i = 0; i < 3; ++i) f.Open("Speed");
    const symbol::Answer a = f.Ask(Op::ReadWrite, symbol::kIndexGroupSymbolHandle, 0, 4, Name("Speed"));
    EXPECT_EQ(a.status, wire::kHrTooManyHandles);
    EXPECT_EQ(f.handles.size(), 3u);
}

TEST(SymbolAnswerer, EntryOfNamesTheVariableByNameOrHandle)
{
    Fixture f;
    const uint32_t h = f.Open("Bad");
    // Kept in named vectors because a Request holds a bare pointer to its data, which must outlive
    // the calls below.
    const std::vector<uint8_t> name = Name("Bad"), handle = Le32(h), half = {1, 0};
    const symbol::Request byName{Op::ReadWrite, symbol::kIndexGroupSymbolInfo, 0, 64, name.data(), 3};
    const symbol::Request value{Op::Read, symbol::kIndexGroupSymbolValue, h, 2, nullptr, 0};
    const symbol::Request release{Op::Write, symbol::kIndexGroupFreeHandle, 0, 0, handle.data(), 4};
    const symbol::Request shortRelease{Op::Write, symbol::kIndexGroupFreeHandle, 0, 0, half.data(), 2};
    const symbol::Request memory{Op::Read, 0x2000, 0, 2, nullptr, 0};
    EXPECT_EQ(symbol::entry_of(f.table, f.handles, byName), 1);
    EXPECT_EQ(symbol::entry_of(f.table, f.handles, value), 1);
    EXPECT_EQ(symbol::entry_of(f.table, f.handles, release), 1);
    // Two bytes cannot hold a handle, so no variable is named. The full four-byte release above
    // does name one.
    EXPECT_EQ(symbol::entry_of(f.table, f.handles, shortRelease), -1);
    // 0x2000 is the group that describe reports, yet a request addressed by group and offset is
    // not traced back to a variable.
    EXPECT_EQ(symbol::entry_of(f.table, f.handles, memory), -1);
}

}  // namespace
