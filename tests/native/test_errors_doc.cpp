// docs/errors.md against the one table of our result codes
// (common/status.h): every code of ours is documented with its HRESULT,
// and in every row of the table the decimal numbers are the hex number read
// as a signed 32-bit value, so that what a script compares Err.Number with
// is right.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/status.h"

namespace {

std::string DocPath() { return std::string(DZ_SOURCE_DIR) + "/docs/errors.md"; }

struct Row {
    std::string name;
    std::vector<std::string> cells;
};

std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(' ');
    const size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The rows of the table whose second cell is a hex number.
std::vector<Row> TableRows(bool* opened)
{
    std::vector<Row> rows;
    FILE* f = std::fopen(DocPath().c_str(), "r");
    *opened = f != nullptr;
    if (!f) return rows;
    char line[4096];
    while (std::fgets(line, sizeof(line), f)) {
        std::string text(line);
        if (text.rfind("| ", 0) != 0) continue;
        std::vector<std::string> cells;
        size_t start = 1;
        for (size_t i = 1; i < text.size(); ++i) {
            if (text[i] == '|' && text[i - 1] != '\\') {
                cells.push_back(Trim(text.substr(start, i - start)));
                start = i + 1;
            }
        }
        if (cells.size() < 4 || cells[1].rfind("0x", 0) != 0) continue;
        Row r;
        r.name = cells[0];
        if (r.name.size() > 2 && r.name.front() == '`' && r.name.back() == '`')
            r.name = r.name.substr(1, r.name.size() - 2);
        r.cells = cells;
        rows.push_back(r);
    }
    std::fclose(f);
    return rows;
}

int32_t Signed(const std::string& hex)
{
    return static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(hex.c_str() + 2, nullptr, 16)));
}

// The first signed decimal in a cell ("-2147467261", "5 (\"...\")",
// "JScript maps it: -2146827850 (0x800A01B6)"), or 0 when there is none.
long long FirstNumber(const std::string& cell, bool* found)
{
    for (size_t i = 0; i < cell.size(); ++i) {
        const bool digit = cell[i] >= '0' && cell[i] <= '9';
        const bool minus = cell[i] == '-' && i + 1 < cell.size() && cell[i + 1] >= '0' && cell[i + 1] <= '9';
        if ((digit || minus) && !(i + 1 < cell.size() && cell[i] == '0' && cell[i + 1] == 'x')) {
            *found = true;
            return std::strtoll(cell.c_str() + i, nullptr, 10);
        }
    }
    *found = false;
    return 0;
}

TEST(ErrorsDoc, EveryCodeOfOursIsDocumentedWithItsHresult)
{
    bool opened = false;
    const std::vector<Row> rows = TableRows(&opened);
    ASSERT_TRUE(opened) << DocPath();
    std::map<std::string, int32_t> documented;
    for (const Row& r : rows)
        if (r.name.rfind("DZ_E_", 0) == 0) documented[r.name] = Signed(r.cells[1]);
    std::map<std::string, int32_t> expected;
    for (const dz::wire::Status& s : dz::wire::kStatusTable)
        if (s.code != 0 && dz::wire::is_result_code(s)) expected[s.name] = s.hresult;
    EXPECT_EQ(documented, expected);
}

TEST(ErrorsDoc, TheDecimalNumbersAreTheHexNumbersAsSigned)
{
    bool opened = false;
    const std::vector<Row> rows = TableRows(&opened);
    ASSERT_TRUE(opened) << DocPath();
    ASSERT_GT(rows.size(), 20u) << "the table was not found";
    for (const Row& r : rows) {
        const int32_t hr = Signed(r.cells[1]);
        bool found = false;
        const long long shown = FirstNumber(r.cells[2], &found);
        ASSERT_TRUE(found) << r.name;
        // JScript shows the HRESULT itself, except where the row says it maps it.
        if (r.cells[2].find("maps") == std::string::npos) {
            EXPECT_EQ(shown, hr) << r.name << ": " << r.cells[2] << " is not " << r.cells[1];
        }
        // VBScript shows the HRESULT unless it has a small number of its own.
        const long long vbs = FirstNumber(r.cells[3], &found);
        ASSERT_TRUE(found) << r.name;
        if (vbs < 0) {
            EXPECT_EQ(vbs, hr) << r.name << ": VBScript's " << r.cells[3] << " is not " << r.cells[1];
        } else {
            EXPECT_LT(vbs, 1000) << r.name;
        }
    }
}

}  // namespace
