// The table of HRESULTs in docs/router.md against the one table in
// common/status.h: every entry documented with its number, nothing
// documented that the table does not hold.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "common/status.h"

namespace {

// The build passes the source folder as a Unix path; under Wine drive Z:
// is the Unix root.
std::string DocPath() { return std::string("Z:") + DZ_SOURCE_DIR + "/docs/router.md"; }

// name -> HRESULT of every row "| `DZ_E_...` | 0x... |".
std::map<std::string, unsigned long> DocumentedHresults(bool* opened)
{
    std::map<std::string, unsigned long> rows;
    FILE* f = std::fopen(DocPath().c_str(), "r");
    *opened = f != nullptr;
    if (!f) return rows;
    char line[1024];
    while (std::fgets(line, sizeof(line), f)) {
        const std::string text(line);
        if (text.rfind("| `DZ_E_", 0) != 0) continue;
        const size_t end = text.find('`', 3);
        const size_t hex = text.find("| 0x", end);
        if (end == std::string::npos || hex == std::string::npos) continue;
        rows[text.substr(3, end - 3)] = std::strtoul(text.c_str() + hex + 2, nullptr, 16);
    }
    std::fclose(f);
    return rows;
}

TEST(RouterDocs, TheHresultTableMatchesTheStatusTable)
{
    bool opened = false;
    const auto documented = DocumentedHresults(&opened);
    ASSERT_TRUE(opened) << DocPath();
    std::map<std::string, unsigned long> expected;
    for (const dz::wire::Status& s : dz::wire::kStatusTable)
        if (s.code != 0 && dz::wire::is_result_code(s)) expected[s.name] = static_cast<uint32_t>(s.hresult);
    EXPECT_EQ(documented, expected);
}

// The names of the platform's HRESULTs, written as plain numbers in the
// portable table, against the platform's own definitions.
TEST(StatusNames, ThePlatformsHresultsHaveTheirPlatformNames)
{
    struct Case {
        HRESULT hr;
        const char* name;
    };
    const Case cases[] = {
        {E_POINTER, "E_POINTER"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {E_FAIL, "E_FAIL"},
        {E_UNEXPECTED, "E_UNEXPECTED"},
        {E_NOTIMPL, "E_NOTIMPL"},
        {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"},
        {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
        {DISP_E_OVERFLOW, "DISP_E_OVERFLOW"},
        {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
        {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME"},
        {DISP_E_EXCEPTION, "DISP_E_EXCEPTION"},
        {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
        {CO_E_CLASSSTRING, "CO_E_CLASSSTRING"},
        {DISP_E_BADINDEX, "DISP_E_BADINDEX"},
        // The script engines' own numbers (FACILITY_CONTROL).
        {MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 5), "script error 5"},
        {MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 6), "script error 6"},
        {MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 7), "script error 7"},
        {MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 9), "script error 9"},
        {MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 13), "script error 13"},
        {MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 424), "script error 424"},
        {MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 429), "script error 429"},
        {MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 438), "script error 438"},
        {MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 450), "script error 450"},
        {MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 458), "script error 458"},
        // Ours come first where the system has its own code for them.
        {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "DZ_E_INVALID_DATA"},
        {static_cast<HRESULT>(0x80040884), "DZ_E_NO_ROUTE"},
    };
    ASSERT_EQ(sizeof(dz::wire::kPlatformStatusTable) / sizeof(dz::wire::kPlatformStatusTable[0]), 25u)
        << "a name added to the table needs its row here";
    for (const Case& c : cases) {
        const char* name = dz::wire::hresult_name(c.hr);
        EXPECT_STREQ(name ? name : "(none)", c.name);
    }
    EXPECT_EQ(dz::wire::hresult_name(static_cast<HRESULT>(0x80001234)), nullptr);
}

}  // namespace
