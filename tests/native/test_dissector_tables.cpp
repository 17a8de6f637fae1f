// The capture decoder's tables (tools/dissector/dazozozo.lua) against the
// codec that the router and the soft controller use: the frame constants,
// the command names, every result code a controller may send with its name
// and message, the symbol service's index groups, the information record's
// fixed part and the data-type codes.
// The decoder is Lua and cannot include our headers, so this test is what
// keeps its copy of each fact equal to the one definition.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "common/status.h"
#include "common/symbol_browse.h"
#include "common/symbol_protocol.h"
#include "common/wire_codec.h"

namespace {

std::string DecoderSource()
{
    std::ifstream in(std::string(DZ_SOURCE_DIR) + "/tools/dissector/dazozozo.lua");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string& Source()
{
    static const std::string text = DecoderSource();
    return text;
}

// `local NAME = number`, decimal or hex; -1 when absent.
int64_t Constant(const std::string& name)
{
    const std::regex re("\\nlocal " + name + " = (0x[0-9A-Fa-f]+|[0-9]+)\\b");
    std::smatch m;
    if (!std::regex_search(Source(), m, re)) return -1;
    return std::stoll(m[1].str(), nullptr, 0);
}

// The body of `local NAME = { ... }`, up to the `}` that starts a line.
std::string TableBody(const std::string& name)
{
    const std::string open = "\nlocal " + name + " = {\n";
    const size_t a = Source().find(open);
    if (a == std::string::npos) return {};
    const size_t b = Source().find("\n}", a + open.size());
    if (b == std::string::npos) return {};
    return Source().substr(a + open.size(), b - a - open.size());
}

// Rows `[key] = "text",` of a table.
std::map<uint32_t, std::string> NameTable(const std::string& name)
{
    std::map<uint32_t, std::string> rows;
    const std::string body = TableBody(name);
    const std::regex re("\\[(0x[0-9A-Fa-f]+|[0-9]+)\\] = \"([^\"]*)\",");
    for (std::sregex_iterator i(body.begin(), body.end(), re), end; i != end; ++i)
        rows[static_cast<uint32_t>(std::stoul((*i)[1].str(), nullptr, 0))] = (*i)[2].str();
    return rows;
}

// Rows `[code] = { "NAME", "message" },` of the result table.
std::map<uint32_t, std::pair<std::string, std::string>> ResultTable()
{
    std::map<uint32_t, std::pair<std::string, std::string>> rows;
    const std::string body = TableBody("results");
    const std::regex re("\\[([0-9]+)\\] = \\{ \"([^\"]*)\", \"([^\"]*)\" \\},");
    for (std::sregex_iterator i(body.begin(), body.end(), re), end; i != end; ++i)
        rows[static_cast<uint32_t>(std::stoul((*i)[1].str()))] = {(*i)[2].str(), (*i)[3].str()};
    return rows;
}

TEST(DissectorTables, SourceIsThere)
{
    ASSERT_FALSE(Source().empty()) << "tools/dissector/dazozozo.lua not found under " << DZ_SOURCE_DIR;
}

TEST(DissectorTables, ConstantsAreTheCodecs)
{
    uint32_t first_router_code = UINT32_MAX;
    for (const auto& s : dz::wire::kStatusTable)
        if (!s.on_wire && s.code < first_router_code) first_router_code = s.code;

    const struct {
        const char* name;
        int64_t value;
    } cases[] = {
        {"HEADER_SIZE", dz::wire::kHeaderSize},
        {"MAX_FRAME_SIZE", dz::wire::kMaxFrameSize},
        {"MAGIC", dz::wire::kMagic},
        {"PROTOCOL_VERSION", dz::wire::kProtocolVersion},
        {"DEFAULT_TCP_PORT", dz::wire::kDefaultTcpPort},
        {"FLAG_REPLY", dz::wire::kFlagReply},
        {"RESULT_BASE", dz::wire::kHresultBase},
        {"FIRST_ROUTER_CODE", first_router_code},
        {"SYMBOL_HANDLE", dz::symbol::kIndexGroupSymbolHandle},
        {"SYMBOL_VALUE", dz::symbol::kIndexGroupSymbolValue},
        {"SYMBOL_RELEASE", dz::symbol::kIndexGroupFreeHandle},
        {"SYMBOL_INFO", dz::symbol::kIndexGroupSymbolInfo},
        {"INFO_FIXED", dz::symbol::kInfoNameAt},
        {"SYMBOL_BROWSE", dz::symbol::kIndexGroupBrowse},
        {"BROWSE_HEADER", dz::symbol::kBrowseHeaderLength},
        {"BROWSE_ENTRY_FIXED", dz::symbol::kBrowseEntryNameAt},
        {"BROWSE_MAX_CONTINUATION", dz::symbol::kBrowseMaxContinuation},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Constant(c.name), c.value) << c.name;
    // A code from the first router-side one up is a bad reply to the client.
    EXPECT_EQ(dz::wire::hresult_from_result(first_router_code), dz::wire::kHrBadReply);
    EXPECT_NE(dz::wire::hresult_from_result(first_router_code - 1), dz::wire::kHrBadReply);
}

TEST(DissectorTables, EveryCommandByItsName)
{
    std::map<uint32_t, std::string> expected;
    for (uint32_t c = 0; c <= 0xFFFF; ++c)
        if (dz::wire::is_known_command(static_cast<uint16_t>(c)))
            expected[c] = dz::wire::command_name(static_cast<uint16_t>(c));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(NameTable("commands"), expected);
}

TEST(DissectorTables, EveryResultCodeOnTheWireWithItsNameAndMessage)
{
    std::map<uint32_t, std::pair<std::string, std::string>> expected;
    for (const auto& s : dz::wire::kStatusTable)
        if (s.on_wire) expected[s.code] = {s.name, s.message};
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ResultTable(), expected);
}

TEST(DissectorTables, SymbolGroupsAndDataTypes)
{
    const std::map<uint32_t, std::string> groups = NameTable("symbol_groups");
    const uint32_t symbol_groups[] = {
        dz::symbol::kIndexGroupSymbolHandle, dz::symbol::kIndexGroupSymbolValue,
        dz::symbol::kIndexGroupFreeHandle, dz::symbol::kIndexGroupSymbolInfo, dz::symbol::kIndexGroupBrowse};
    EXPECT_EQ(groups.size(), std::size(symbol_groups));
    for (uint32_t g : symbol_groups)
        EXPECT_EQ(groups.count(g), 1u) << std::hex << g;

    std::map<uint32_t, std::string> types;
    for (const auto& t : dz::symbol::kDataTypes) types[t.code] = t.name;
    EXPECT_EQ(NameTable("data_types"), types);
}

}  // namespace
