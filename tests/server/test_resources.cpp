// The resources of the built module: the version block read through the
// version API (of all three modules), the languages of every resource, the
// registration script's text form and the type library it carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/sync_module.h"

namespace {

using dzt::Hr;

// These come to 0x0409 and 0x0407; the first is also the "0409" that begins the name of the
// version block's string table.
const WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
const WORD kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);

std::wstring PathBesideTests(const wchar_t* file)
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // On truncation the call returns the buffer size, so n >= MAX_PATH means an incomplete path.
    // The empty result then makes the caller's own check of the file fail.
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    std::wstring p(path, n);
    return p.substr(0, p.rfind(L'\\') + 1) + file;
}

// Owns a copy of a file's version resource and reads entries from it. The pointers that Query
// returns point into m_data, so they are valid only as long as the object lives.
class VersionBlock {
public:
    explicit VersionBlock(const wchar_t* file)
    {
        const std::wstring path = PathBesideTests(file);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        m_data.resize(size);
        // Cleared when reading fails, because the resized buffer of zeros would otherwise pass for
        // a loaded block.
        if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, m_data.data())) m_data.clear();
    }
    bool Loaded() const { return !m_data.empty(); }
    // Returns null when the entry does not exist. The unit of the length depends on the entry:
    // bytes for the fixed part and the translation, characters for a string.
    const void* Query(const std::wstring& sub, UINT* length) const
    {
        void* p = nullptr;
        if (!VerQueryValueW(m_data.data(), sub.c_str(), &p, length)) return nullptr;
        return p;
    }
    std::wstring String(const wchar_t* key) const
    {
        UINT length = 0;
        // The table name is two hexadecimal numbers, language 0409 and code page 04b0, which is
        // 1200. A block built for another pair gives "<missing>" for every key.
        const void* p = Query(std::wstring(L"\\StringFileInfo\\040904b0\\") + key, &length);
        if (!p) return L"<missing>";
        const wchar_t* s = static_cast<const wchar_t*>(p);
        // The reported length can include the terminating zero, which would make the comparison
        // fail; wcsnlen stops before it and never reads past the length.
        return std::wstring(s, wcsnlen(s, length));
    }

private:
    std::vector<unsigned char> m_data;
};

// Each of the three modules, built from one skeleton, carries the same
// version block but for its names.
struct ModuleFile {
    // Used twice: to find the file beside the tests and as the OriginalFilename its version block
    // must state.
    const wchar_t* file;
    const wchar_t* internalName;
};
constexpr ModuleFile kModuleFiles[] = {
    {L"DaZozozo.dll", L"DaZozozo"},
    {L"DaZozozoList.dll", L"DaZozozoList"},
    {L"DaZozozoRouter.dll", L"DaZozozoRouter"},
};

// An ASSERT in here leaves this function only, so a module that fails does not keep the next one
// from being checked.
void CheckVersionBlock(const ModuleFile& module)
{
    const VersionBlock block(module.file);
    ASSERT_TRUE(block.Loaded());
    UINT length = 0;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block.Query(L"\\", &length));
    ASSERT_NE(fixed, nullptr);
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first, hence minor before major: version 2.5 would be
    // 0x00020005. The lower half below is built the same way, with the patch number high and the
    // tweak low.
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(DZT_VERSION_MINOR, DZT_VERSION_MAJOR)));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(DZT_VERSION_TWEAK, DZT_VERSION_PATCH)));
    EXPECT_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(MAKELONG(DZT_VERSION_MINOR, DZT_VERSION_MAJOR)));
    // The fixed product version states major and minor only, unlike the file version with its four
    // parts.
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    // The mask declares all six flag bits as meaningful, so the zero that follows states that none
    // of them is set.
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, 4u);    // 32-bit Windows
    EXPECT_EQ(fixed->dwFileType, 2u);  // a dynamic-link library
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS, 0u);
    EXPECT_EQ(fixed->dwFileDateLS, 0u);

    const std::pair<const wchar_t*, std::wstring> strings[] = {
        {L"FileVersion", DZT_FILE_VERSION_TEXT},
        {L"InternalName", module.internalName},
        {L"OriginalFilename", module.file},
        {L"ProductName", L"DaZozozo Module"},
        {L"ProductVersion", DZT_PRODUCT_VERSION_TEXT},
    };
    for (const auto& s : strings) EXPECT_EQ(block.String(s.first), s.second) << s.first;
    // For these the wording is left open: they only have to exist and hold some text.
    for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"LegalCopyright"}) {
        const std::wstring text = block.String(key);
        EXPECT_NE(text, L"<missing>") << key;
        EXPECT_FALSE(text.empty()) << key;
    }

    const auto* translation = static_cast<const WORD*>(block.Query(L"\\VarFileInfo\\Translation", &length));
    ASSERT_NE(translation, nullptr);
    // One language and code page pair is two WORDs, 4 bytes. A second translation would make it 8.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], kUsEnglish);
    EXPECT_EQ(translation[1], 1200);  // Unicode, the "04b0" of the string block
}

TEST(Resources, VersionBlockHoldsTheFixedPartAndEveryString)
{
    for (const ModuleFile& module : kModuleFiles) {
        SCOPED_TRACE(testing::Message() << "module " << module.file);
        CheckVersionBlock(module);
    }
}

TEST(Resources, EachResourceIsInItsLanguage)
{
    HMODULE module = dzt::SyncModule();
    ASSERT_NE(module, nullptr);
    struct Case {
        const char* what;
        const wchar_t* type;
        const wchar_t* name;
        WORD language;
    };
    // Strings are stored in blocks of 16 whose numbers start at 1: 100 / 16 + 1 = 7, the block for
    // the strings 96 to 111.
    const Case cases[] = {
        {"script", L"REGISTRY", MAKEINTRESOURCEW(101), kUsEnglish},
        {"type library", L"TYPELIB", MAKEINTRESOURCEW(1), kUsEnglish},
        {"string 100", RT_STRING, MAKEINTRESOURCEW(100 / 16 + 1), kGerman},  // its block of 16
        {"version", RT_VERSION, MAKEINTRESOURCEW(1), kGerman},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(FindResourceExW(module, c.type, c.name, c.language), nullptr);
        // The lookup in the other language must fail, so that a resource present in both languages
        // is noticed as well as one in the wrong language.
        const WORD other = c.language == kGerman ? kUsEnglish : kGerman;
        EXPECT_EQ(FindResourceExW(module, c.type, c.name, other), nullptr);
    }
    wchar_t name[32] = {};
    // The result counts characters without the terminating zero, 8 for "DaZozozo".
    EXPECT_EQ(LoadStringW(module, 100, name, 32), 8);
    EXPECT_STREQ(name, L"DaZozozo");
}

TEST(Resources, TheScriptIsAnsiTextWithCrlfAndTabs)
{
    HMODULE module = dzt::SyncModule();
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(101), L"REGISTRY");
    ASSERT_NE(info, nullptr);
    const auto* text = static_cast<const unsigned char*>(LockResource(LoadResource(module, info)));
    const DWORD size = SizeofResource(module, info);
    ASSERT_NE(text, nullptr);
    // Also makes the indexes size - 2 and size - 1 below valid.
    ASSERT_GT(size, 2u);
    EXPECT_FALSE(size >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) << "byte order mark";
    EXPECT_EQ(text[size - 2], '\r');
    EXPECT_EQ(text[size - 1], '\n');
    int lines = 0;
    int indented = 0;
    // True until the first character of a line has been seen. A blank line leaves it set, since
    // the carriage return skips the reset, and so does not count as indented.
    bool lineStart = true;
    for (DWORD i = 0; i < size; ++i) {
        const unsigned char c = text[i];
        // UTF-16 would show here at once, as every ASCII character then has a zero byte.
        ASSERT_NE(c, 0) << "a zero byte: not single-byte text";
        if (c == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "a line feed without carriage return at " << i;
            ++lines;
            lineStart = true;
            continue;
        }
        if (c == '\r') {
            ASSERT_TRUE(i + 1 < size && text[i + 1] == '\n') << "a lone carriage return at " << i;
            continue;
        }
        if (lineStart) {
            ASSERT_NE(c, ' ') << "a line indented with spaces at " << i;
            // Counts the line once, however many tabs it begins with.
            if (c == '\t') ++indented;
        }
        lineStart = false;
    }
    EXPECT_GT(lines, 20);
    EXPECT_GT(indented, 20);
}

TEST(Resources, TheTypeLibraryIsTheBuiltOne)
{
    HMODULE module = dzt::SyncModule();
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB");
    ASSERT_NE(info, nullptr);
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, info)));
    const DWORD size = SizeofResource(module, info);

    const std::wstring tlb = PathBesideTests(L"DaZozozo.tlb");
    HANDLE file = CreateFileW(tlb.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::vector<char> built(GetFileSize(file, nullptr));
    DWORD read = 0;
    const BOOL ok = ReadFile(file, built.data(), static_cast<DWORD>(built.size()), &read, nullptr);
    // Closed before the result is asserted, so a failed read does not leak the handle.
    CloseHandle(file);
    ASSERT_TRUE(ok && read == built.size());
    // The sizes are compared first, so a difference in length is reported as two numbers before
    // the contents are compared.
    ASSERT_EQ(size, built.size());
    EXPECT_EQ(std::vector<char>(bytes, bytes + size), built);

    // And it loads from the module file.
    ITypeLib* typeLib = nullptr;
    // REGKIND_NONE loads the library without registering it, so the test leaves the registry
    // alone.
    ASSERT_EQ(Hr(LoadTypeLibEx(PathBesideTests(L"DaZozozo.dll").c_str(), REGKIND_NONE, &typeLib)), Hr(S_OK));
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(Hr(typeLib->GetLibAttr(&attr)), Hr(S_OK));
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_DAZOZOZOLib));
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // The attributes belong to the type library that handed them out and must go back to it before
    // it is released.
    typeLib->ReleaseTLibAttr(attr);
    typeLib->Release();
}

}  // namespace
