// The registration script interpreter, run directly against a scratch key:
// the module's own script, quoting and variables, the flags in both modes,
// malformed scripts that must write nothing, and write failures.
#include <gtest/gtest.h>

#include "tests/support/expect.h"
#include "module/module_registration.h"
#include "tests/server/registry_helpers.h"
#include "module/registry_script.h"
#include "common/status.h"
#include "tests/support/sync_module.h"

namespace {

using dz::RegistryScriptMode;
using dz::RunRegistryScript;
using dzt::DumpKey;
using dzt::Hr;
using dzt::ScratchKey;
using dzt::Sorted;

// Written relative to the root key, so it serves both as a registry path and as the start of the
// lines that DumpKey gives for this class.
const std::wstring kClassKey = L"CLSID\\{6A3E05BE-4C72-11D3-A8E4-0060C7A21D93}";

// The script the module carries, as its resource holds it.
std::wstring ModuleScript()
{
    HMODULE module = dzt::SyncModule();
    HRSRC info = module ? FindResourceW(module, MAKEINTRESOURCEW(101), L"REGISTRY") : nullptr;
    // An empty result means the module or the resource was not found. Callers must assert that it
    // is not empty, because the interpreter accepts an empty script with S_OK and a later check
    // could otherwise pass on nothing.
    if (!info) return std::wstring();
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, info)));
    const DWORD size = SizeofResource(module, info);
    // Resource data carries no terminating zero, so its size bounds the copy. Each byte becomes
    // one wchar_t, which is a correct conversion for ASCII only. The memory belongs to the loaded
    // module and needs no freeing.
    return std::wstring(text, text + size);  // the script is plain ASCII
}

// MODULE is defined even when the caller gives no path, so a script that uses %MODULE% then
// expands it to an empty string instead of failing as one with an unknown variable.
HRESULT Register(HKEY root, const std::wstring& script, const std::wstring& module = L"")
{
    return RunRegistryScript(script, {{L"MODULE", module}}, root, RegistryScriptMode::Register);
}

// Callers may register with one path and unregister with the empty default: keys are removed by
// the names in the script, not by the data they hold.
HRESULT Unregister(HKEY root, const std::wstring& script, const std::wstring& module = L"")
{
    return RunRegistryScript(script, {{L"MODULE", module}}, root, RegistryScriptMode::Unregister);
}

// Missing parent keys are created along the way. ASSERT_EQ leaves only this helper, so after a
// failure the calling test records it and still runs on.
void CreateKey(HKEY root, const std::wstring& path, DWORD options = 0)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Creates the key when it is missing. The size is in bytes and counts the terminating zero: "1" is
// written as 2 * 2 = 4 bytes.
void SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& data)
{
    ASSERT_EQ(RegSetKeyValueW(root, path.c_str(), name, REG_SZ, data.c_str(),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// Compares the complete dump, so an entry that is missing fails the test just as one too many
// does.
TEST(ModuleScript, RegistersEveryEntryAndNothingElse)
{
    const std::wstring script = ModuleScript();
    ASSERT_FALSE(script.empty()) << "REGISTRY 101 not found in DaZozozo.dll";
    ScratchKey root(L"module-script");
    // The quote and the space are deliberate test data: "it's" has to be doubled to "it''s" when
    // it is put into the quoted string of the script, or the string would end after "it". The
    // registry must then hold the single quote again.
    const std::wstring module = L"C:\\Program Files\\it's here\\DaZozozo.dll";
    ASSERT_EQ(Hr(Register(root.Get(), script, module)), Hr(S_OK));
    // In a dump a key is a line with its path, and a value is the path, a bar, the name and the
    // data, with @ as the name of the default value. Programmable has no value line because the
    // script gives it none. Sorted lets the list follow the script's order instead of the dump's.
    const std::vector<std::wstring> expected = Sorted({
        L"DaZozozo.DaZozozoSync.1",
        L"DaZozozo.DaZozozoSync.1|@=DaZozozoSync Class",
        L"DaZozozo.DaZozozoSync.1\\CLSID",
        L"DaZozozo.DaZozozoSync.1\\CLSID|@={6A3E05BE-4C72-11D3-A8E4-0060C7A21D93}",
        L"DaZozozo.DaZozozoSync",
        L"DaZozozo.DaZozozoSync|@=DaZozozoSync Class",
        L"DaZozozo.DaZozozoSync\\CLSID",
        L"DaZozozo.DaZozozoSync\\CLSID|@={6A3E05BE-4C72-11D3-A8E4-0060C7A21D93}",
        L"DaZozozo.DaZozozoSync\\CurVer",
        L"DaZozozo.DaZozozoSync\\CurVer|@=DaZozozo.DaZozozoSync.1",
        L"CLSID",
        kClassKey,
        kClassKey + L"|@=DaZozozoSync Class",
        kClassKey + L"\\ProgID",
        kClassKey + L"\\ProgID|@=DaZozozo.DaZozozoSync.1",
        kClassKey + L"\\VersionIndependentProgID",
        kClassKey + L"\\VersionIndependentProgID|@=DaZozozo.DaZozozoSync",
        kClassKey + L"\\Programmable",
        kClassKey + L"\\InprocServer32",
        kClassKey + L"\\InprocServer32|@=" + module,
        kClassKey + L"\\InprocServer32|ThreadingModel=Apartment",
        kClassKey + L"\\TypeLib",
        kClassKey + L"\\TypeLib|@={6A3E05B1-4C72-11D3-A8E4-0060C7A21D93}",
    });
    EXPECT_EQ(DumpKey(root.Get()), expected);

    // Registering again changes nothing.
    ASSERT_EQ(Hr(Register(root.Get(), script, module)), Hr(S_OK));
    EXPECT_EQ(DumpKey(root.Get()), expected);
}

// Sets up keys of other owners first, one inside CLSID and one beside it, so that a removal that
// reaches too far shows in the final dump.
TEST(ModuleScript, UnregisterKeepsClsidAndWhatOthersRegisteredThere)
{
    const std::wstring script = ModuleScript();
    ASSERT_FALSE(script.empty());
    ScratchKey root(L"module-unregister");
    CreateKey(root.Get(), L"CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32");
    CreateKey(root.Get(), L"Other.Class");
    ASSERT_EQ(Hr(Register(root.Get(), script, L"C:\\m.dll")), Hr(S_OK));
    // Something below the class key that the script does not name goes too.
    CreateKey(root.Get(), kClassKey + L"\\Implemented Categories");

    // No module path is passed although registration had one, so removal must work without knowing
    // where the module was.
    EXPECT_EQ(Hr(Unregister(root.Get(), script)), Hr(S_OK));
    EXPECT_EQ(DumpKey(root.Get()), Sorted({
                  L"CLSID",
                  L"CLSID\\{00000000-1111-2222-3333-444444444444}",
                  L"CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32",
                  L"Other.Class",
              }));

    // With nothing registered, unregistering succeeds and creates nothing.
    ScratchKey empty(L"module-unregister-empty");
    // A deletion that opened its keys by creating them would leave CLSID behind here, which the
    // empty dump rules out.
    EXPECT_EQ(Hr(Unregister(empty.Get(), script)), Hr(S_OK));
    EXPECT_TRUE(DumpKey(empty.Get()).empty());
}

// The module's script in its two parts: the class keys (below CLSID, one
// per bitness) and the shared keys (the ProgIDs), each removed alone, and
// the classes the script registers.
TEST(ModuleScript, ClassKeysAndSharedKeysAreRemovedEachAlone)
{
    const std::wstring script = ModuleScript();
    ASSERT_FALSE(script.empty());
    const std::vector<dz::RegistryScriptVariable> variables{{L"MODULE", L"C:\\m.dll"}};
    std::vector<std::wstring> classes;
    // The class is reported by its bare CLSID, without the "CLSID\" in front, and the script must
    // name exactly this one.
    ASSERT_EQ(Hr(dz::RegistryScriptClasses(script, variables, &classes)), Hr(S_OK));
    EXPECT_EQ(classes, std::vector<std::wstring>{L"{6A3E05BE-4C72-11D3-A8E4-0060C7A21D93}"});
    // Script and variables stay the same for all calls below; only the root and the part to remove
    // change.
    const auto unregister = [&](HKEY root, dz::RegistryScriptPart part) {
        return dz::UnregisterRegistryScript(script, variables, root, part, 0);
    };
    // Tests for "CLSID\" at position 0 only, so "DaZozozo.DaZozozoSync\CLSID" counts as outside
    // although it contains the name. The backslash keeps a sibling whose name merely begins with
    // CLSID from being taken for a key inside it.
    const auto outsideClsid = [](HKEY root) {
        std::vector<std::wstring> lines;
        for (const std::wstring& line : DumpKey(root)) {
            if (line != L"CLSID" && line.rfind(L"CLSID\\", 0) != 0) lines.push_back(line);
        }
        return lines;
    };

    ScratchKey root(L"module-parts");
    ASSERT_EQ(Hr(Register(root.Get(), script, L"C:\\m.dll")), Hr(S_OK));
    const std::vector<std::wstring> shared = outsideClsid(root.Get());
    EXPECT_EQ(shared.size(), 10u);  // two ProgIDs with their CLSID and CurVer keys, each with its value
    EXPECT_EQ(Hr(unregister(root.Get(), dz::RegistryScriptPart::ClassKeys)), Hr(S_OK));
    EXPECT_FALSE(dzt::KeyExists(root.Get(), kClassKey));
    // Comparing with the earlier list, not just its size, shows that the ProgIDs kept their values
    // as well as their keys.
    EXPECT_EQ(outsideClsid(root.Get()), shared);
    EXPECT_EQ(Hr(unregister(root.Get(), dz::RegistryScriptPart::SharedKeys)), Hr(S_OK));
    // Both parts together remove what a full unregistration does: CLSID itself is spared even when
    // nothing is left in it.
    EXPECT_EQ(DumpKey(root.Get()), std::vector<std::wstring>{L"CLSID"});

    // The other way round: the shared keys go, the class keys stay.
    ScratchKey second(L"module-parts-shared");
    ASSERT_EQ(Hr(Register(second.Get(), script, L"C:\\m.dll")), Hr(S_OK));
    const std::vector<std::wstring> all = DumpKey(second.Get());
    EXPECT_EQ(Hr(unregister(second.Get(), dz::RegistryScriptPart::SharedKeys)), Hr(S_OK));
    EXPECT_TRUE(outsideClsid(second.Get()).empty());
    // With the module's script this is 23 - 10 = 13 lines: CLSID and everything below it. As no
    // line outside CLSID is left, a matching size means that no class key was lost.
    EXPECT_EQ(DumpKey(second.Get()).size(), all.size() - shared.size());
    EXPECT_EQ(dzt::ReadString(second.Get(), kClassKey + L"\\InprocServer32"), L"C:\\m.dll");
}

// One script that must succeed: its text, the value for %MODULE%, and the lines it must leave, in
// whatever order reads best since they are sorted before the comparison.
struct WrittenCase {
    const char* what;
    const wchar_t* script;
    const wchar_t* module;
    std::vector<std::wstring> dump;
};

TEST(RegistryScript, WritesKeysAndValuesAsQuotedAndExpanded)
{
    // Inside quotes two quotes stand for one, so '''' is a string holding a single quote: the
    // outer two delimit it, the inner two are the character. A path that already holds two quotes,
    // as in o''k.dll, must come back with two, so expansion doubles each of them. Likewise %%
    // gives one percent sign, and "100%% of %MODULE%" with x becomes "100% of x".
    const WrittenCase cases[] = {
        {"bare and quoted names, doubled quotes", L"HKCR { 'a key' = s 'it''s' { val 'v w' = s '''' } b }", L"",
         {L"a key", L"a key|@=it's", L"a key|v w='", L"b"}},
        {"module path with quotes is doubled, then undoubled", L"HKCR { m = s '%MODULE%' }",
         L"C:\\it's\\o''k.dll", {L"m", L"m|@=C:\\it's\\o''k.dll"}},
        {"percent signs", L"HKCR { p = s '100%% of %MODULE%' }", L"x", {L"p", L"p|@=100% of x"}},
        {"keywords in any case, tabs and CRLF", L"hkcr\r\n{\r\n\tnoremove A\r\n\t{\r\n\t\tVAL n = S 'v'\r\n\t}\r\n}\r\n",
         L"", {L"A", L"A|n=v"}},
        {"nested keys, a key without a block", L"HKCR { a { b { c = s '3' } d } }", L"",
         {L"a", L"a\\b", L"a\\b\\c", L"a\\b\\c|@=3", L"a\\d"}},
        {"an empty string", L"HKCR { e = s '' }", L"", {L"e", L"e|@="}},
        {"two root blocks", L"HKCR { a } HKEY_CLASSES_ROOT { b }", L"", {L"a", L"b"}},
        {"an empty script", L"  \r\n", L"", {}},
    };
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, as the dump must hold the lines of that case and no others.
        ScratchKey root(L"written");
        EXPECT_EQ(Hr(Register(root.Get(), c.script, c.module)), Hr(S_OK));
        EXPECT_EQ(DumpKey(root.Get()), Sorted(c.dump));
    }
}

// Both modes must reject a bad script with the same status. Because parsing comes before any
// change to the registry, a syntax error can never leave a half-written registration.
TEST(RegistryScript, RefusesAMalformedScriptBeforeWritingAnything)
{
    // Opens 41 blocks, the root and 40 keys, and closes them all. The braces balance, so the depth
    // is the only thing wrong with this script.
    std::wstring deep = L"HKCR {";
    for (int i = 0; i < 40; ++i) deep += L" k {";
    for (int i = 0; i < 40; ++i) deep += L" }";
    deep += L" }";
    // The last case tells a full parse from one that writes as it reads: its first block is valid
    // on its own, yet "good" must not appear in the registry.
    const std::pair<const char*, std::wstring> cases[] = {
        {"unclosed block", L"HKCR { a = s 'x'"},
        {"a close too many", L"HKCR { a = s 'x' } }"},
        {"unterminated string", L"HKCR { a = s 'x }"},
        {"text glued to a string", L"HKCR { 'a'b }"},
        {"a quote in a bare word", L"HKCR { a'b }"},
        {"a value type other than s", L"HKCR { a = d '1' }"},
        {"no data after s", L"HKCR { a = s }"},
        {"no type before the data", L"HKCR { a = 'x' }"},
        {"unquoted data", L"HKCR { a = s x }"},
        {"a flag without a name", L"HKCR { NoRemove { } }"},
        {"two flags", L"HKCR { NoRemove ForceRemove a }"},
        {"val without data", L"HKCR { a { val n } }"},
        {"val without a name", L"HKCR { a { val = s 'x' } }"},
        {"an empty key name", L"HKCR { '' }"},
        {"a path as key name", L"HKCR { a\\b }"},
        {"a root other than HKCR", L"HKLM { a }"},
        {"a key outside any root", L"a = s 'x'"},
        {"data on the root", L"HKCR = s 'x' { a }"},
        {"an unknown variable", L"HKCR { a = s '%UNKNOWN%' }"},
        {"an unterminated variable", L"HKCR { a = s '100%' }"},
        {"nesting too deep", deep},
        {"a good block, then a bad one", L"HKCR { good = s 'x' } HKCR { bad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ScratchKey root(L"malformed");
        EXPECT_EQ(Hr(Register(root.Get(), c.second)), Hr(dz::wire::kHrRegistryScriptSyntax));
        // Unregistering must refuse the script too, since a misread block could otherwise delete
        // keys that the script never meant.
        EXPECT_EQ(Hr(Unregister(root.Get(), c.second)), Hr(dz::wire::kHrRegistryScriptSyntax));
        EXPECT_TRUE(DumpKey(root.Get()).empty());
    }
    // The depth limit is not below what real scripts nest.
    std::wstring fine = L"HKCR {";
    // With 30 nested keys accepted here and 40 refused above, the limit may move only between
    // these two without breaking the test.
    for (int i = 0; i < 30; ++i) fine += L" k {";
    for (int i = 0; i < 30; ++i) fine += L" }";
    fine += L" }";
    ScratchKey root(L"deep-enough");
    EXPECT_EQ(Hr(Register(root.Get(), fine)), Hr(S_OK));
}

// The two keys start out alike, each with a stale subkey, and differ only in the flag, so the
// difference in the dump comes from ForceRemove alone.
TEST(RegistryScript, ForceRemoveDeletesTheOldKeyFirstOthersAreKept)
{
    ScratchKey root(L"force-remove");
    SetString(root.Get(), L"forced\\stale", L"old", L"1");
    // A value directly on the key: it must vanish too, which shows that the key itself is deleted
    // and made again, not just emptied of subkeys.
    SetString(root.Get(), L"forced", L"oldvalue", L"1");
    SetString(root.Get(), L"kept\\stale", L"old", L"1");
    ASSERT_EQ(Hr(Register(root.Get(), L"HKCR { ForceRemove forced = s 'new' { x } kept = s 'new' }")), Hr(S_OK));
    EXPECT_EQ(DumpKey(root.Get()), Sorted({
                  L"forced", L"forced|@=new", L"forced\\x",
                  L"kept", L"kept|@=new", L"kept\\stale", L"kept\\stale|old=1",
              }));
}

TEST(RegistryScript, UnregisterDeletesNamedKeysAndSparesNoRemove)
{
    ScratchKey root(L"unregister");
    // The script covers four situations: a plain key, a NoRemove key with contents, a plain key
    // around a NoRemove key, and a key that will be gone before unregistration.
    const wchar_t* script =
        L"HKCR { gone = s 'x' { below } NoRemove stays { val named = s 'v' sub { deeper } }"
        L" outer { NoRemove inner { leaf } } missing { more } }";
    ASSERT_EQ(Hr(Register(root.Get(), script)), Hr(S_OK));
    // These three entries are not in the script. The one below "gone" must go with its parent,
    // while the values on "stays" and "inner" must survive because NoRemove protects their keys.
    SetString(root.Get(), L"gone\\not named", L"v", L"1");
    SetString(root.Get(), L"stays", L"unnamed", L"keep");
    SetString(root.Get(), L"outer\\inner", L"unnamed", L"keep");
    // Takes away a key the script still names, so unregistration meets a missing key in the middle
    // of its work and must carry on.
    ASSERT_EQ(RegDeleteTreeW(root.Get(), L"missing"), ERROR_SUCCESS);

    EXPECT_EQ(Hr(Unregister(root.Get(), script)), Hr(S_OK));
    // "outer" holds a NoRemove key and so cannot go; of "inner" only what the
    // script names inside it is removed.
    EXPECT_EQ(DumpKey(root.Get()), Sorted({
                  L"stays", L"stays|unnamed=keep",
                  L"outer", L"outer\\inner", L"outer\\inner|unnamed=keep",
              }));
    // Again, with most of it gone already: still no failure.
    EXPECT_EQ(Hr(Unregister(root.Get(), script)), Hr(S_OK));
}

TEST(RegistryScript, AWriteFailureStopsRegistrationWithItsStatus)
{
    ScratchKey scratch(L"write-failure");
    // A volatile key cannot hold a lasting one: the script stops there and
    // what follows is not written. (A parent opened for reading only would do
    // on Windows, but Wine lets such a handle create subkeys.)
    CreateKey(scratch.Get(), L"volatile", REG_OPTION_VOLATILE);
    // Traced in order: "before" is created, "volatile" gets its value, "child" fails, and "after"
    // is not reached. The failure ends the run with the system's own error as an HRESULT.
    EXPECT_EQ(Hr(Register(scratch.Get(), L"HKCR { before volatile = s 'v' { child } after }")),
              Hr(HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE)));
    // What was written before the failure stays; the interpreter does not roll back. The value is
    // there because a key's data is written before its subkeys.
    EXPECT_EQ(DumpKey(scratch.Get()), Sorted({L"before", L"volatile", L"volatile|@=v"}));

    // A null root is refused even though the script itself is valid.
    EXPECT_EQ(Hr(RunRegistryScript(L"HKCR { a }", {}, nullptr, RegistryScriptMode::Register)), Hr(E_INVALIDARG));
}

// Where registration looks for the type library when the module does not
// carry one, and the help folder it registers.
TEST(RegistrationPaths, TypeLibraryBesideTheModuleAndTheModulesFolder)
{
    // Only a dot after the last separator starts an extension: in "it's.here\DaZozozo" the dot
    // belongs to the folder, so .tlb is appended, while "x.y.dll" loses only ".dll". A slash and a
    // drive's colon end the folder as a backslash does, and the folder keeps that character:
    // "C:m.dll" gives "C:". A bare file name has an empty folder.
    const struct {
        const wchar_t* module;
        const wchar_t* tlb;
        const wchar_t* folder;
    } cases[] = {
        {L"C:\\bin\\DaZozozo.dll", L"C:\\bin\\DaZozozo.tlb", L"C:\\bin\\"},
        {L"C:\\it's.here\\DaZozozo", L"C:\\it's.here\\DaZozozo.tlb", L"C:\\it's.here\\"},
        {L"C:\\bin\\x.y.dll", L"C:\\bin\\x.y.tlb", L"C:\\bin\\"},
        {L"C:/bin/m.dll", L"C:/bin/m.tlb", L"C:/bin/"},
        {L"C:m.dll", L"C:m.tlb", L"C:"},
        {L"m.dll", L"m.tlb", L""},
        {L"m", L"m.tlb", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dz::TypeLibPathBeside(c.module), c.tlb) << c.module;
        EXPECT_EQ(dz::FolderOf(c.module), c.folder) << c.module;
    }
}

}  // namespace
