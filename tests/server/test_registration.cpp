// DllRegisterServer and DllUnregisterServer of a copy of the module in a
// folder whose name holds a single quote.
//
// Most cases redirect this process's HKEY_CLASSES_ROOT to a scratch key, so
// that they see everything the module writes, class and type library alike,
// and touch nothing that other test programs use. One case registers the
// copy for real with regsvr32, as a user would, and puts the registration of
// the build's module back afterwards; that is why this program runs alone.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/bitness.h"
#include "tests/support/expect.h"
#include "tests/server/registry_helpers.h"
#include "tests/support/sync_module.h"

namespace {

using dzt::Hr;
using dzt::KeyExists;
using dzt::ReadString;

const std::wstring kClsid = L"{6A3E05BE-4C72-11D3-A8E4-0060C7A21D93}";
const std::wstring kClassKey = L"CLSID\\" + kClsid;
const std::wstring kLibid = L"{6A3E05B1-4C72-11D3-A8E4-0060C7A21D93}";
const std::wstring kProgId = L"DaZozozo.DaZozozoSync.1";
const std::wstring kIndependentProgId = L"DaZozozo.DaZozozoSync";

std::wstring BinFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    std::wstring p(path, n);
    return p.substr(0, p.rfind(L'\\') + 1);
}

// A module of the build (`source`, below bin and without ".dll") copied
// into "<bin>\it's a copy\" and loaded from there, optionally with the built
// type library beside it under the module's name.
class QuotedCopy {
public:
    explicit QuotedCopy(const std::wstring& source = L"DaZozozo", bool withTlb = false)
        : m_folder(BinFolder() + L"it's a copy " + std::to_wstring(GetCurrentProcessId()) + L"\\"),
          m_path(m_folder + source.substr(source.rfind(L'\\') + 1) + L".dll"),
          m_tlb(m_path.substr(0, m_path.size() - 4) + L".tlb")
    {
        CreateDirectoryW(m_folder.c_str(), nullptr);
        if (withTlb && !CopyFileW((BinFolder() + L"DaZozozo.tlb").c_str(), m_tlb.c_str(), FALSE)) return;
        if (!CopyFileW((BinFolder() + source + L".dll").c_str(), m_path.c_str(), FALSE)) return;
        m_module = LoadLibraryW(m_path.c_str());
    }
    QuotedCopy(const QuotedCopy&) = delete;
    QuotedCopy& operator=(const QuotedCopy&) = delete;
    ~QuotedCopy()
    {
        if (m_module) FreeLibrary(m_module);
        DeleteFileW(m_path.c_str());
        DeleteFileW(m_tlb.c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
    bool Loaded() const { return m_module != nullptr; }
    const std::wstring& Path() const { return m_path; }
    const std::wstring& Folder() const { return m_folder; }
    const std::wstring& TlbPath() const { return m_tlb; }
    HRESULT Register() const { return Call("DllRegisterServer"); }
    HRESULT Unregister() const { return Call("DllUnregisterServer"); }

private:
    HRESULT Call(const char* name) const
    {
        auto f = reinterpret_cast<dzt::DllRegisterFn>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
        return f ? f() : E_UNEXPECTED;
    }
    std::wstring m_folder;
    std::wstring m_path;
    std::wstring m_tlb;
    HMODULE m_module = nullptr;
};

// The path under which the type library's registration names its file.
std::wstring RegisteredTypeLibPath()
{
    BSTR path = nullptr;
    if (FAILED(QueryPathOfRegTypeLib(LIBID_DAZOZOZOLib, 1, 0, 0, &path))) return L"<not registered>";
    std::wstring p(path, SysStringLen(path));
    SysFreeString(path);
    // Wine hands the path back with its terminating zero counted.
    while (!p.empty() && p.back() == L'\0') p.pop_back();
    return p;
}

// Checks what a registration of `module` left under `root`; the type
// library was registered from `typeLib` (the module itself by default).
// TypeLib\{LIBID}\1.0\0\win32 or ...\win64: the module's own, and the other.
std::wstring OwnPlatformKey() { return L"TypeLib\\" + kLibid + L"\\1.0\\0\\" + dz::test::kTypeLibPlatform; }
std::wstring OtherPlatformKey() { return L"TypeLib\\" + kLibid + L"\\1.0\\0\\" + dz::test::kOtherTypeLibPlatform; }

void ExpectRegistered(HKEY root, const std::wstring& module, std::wstring typeLib = std::wstring())
{
    if (typeLib.empty()) typeLib = module;
    // The version-independent ProgID leads through CurVer to the class.
    const std::wstring current = ReadString(root, kIndependentProgId + L"\\CurVer");
    EXPECT_EQ(current, kProgId);
    EXPECT_EQ(ReadString(root, current + L"\\CLSID"), kClsid);
    EXPECT_EQ(ReadString(root, kIndependentProgId + L"\\CLSID"), kClsid);
    EXPECT_EQ(ReadString(root, kProgId), L"DaZozozoSync Class");
    EXPECT_EQ(ReadString(root, kIndependentProgId), L"DaZozozoSync Class");

    EXPECT_EQ(ReadString(root, kClassKey), L"DaZozozoSync Class");
    EXPECT_EQ(ReadString(root, kClassKey + L"\\ProgID"), kProgId);
    EXPECT_EQ(ReadString(root, kClassKey + L"\\VersionIndependentProgID"), kIndependentProgId);
    EXPECT_TRUE(KeyExists(root, kClassKey + L"\\Programmable"));
    EXPECT_EQ(ReadString(root, kClassKey + L"\\InprocServer32"), module);
    EXPECT_EQ(ReadString(root, kClassKey + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(ReadString(root, kClassKey + L"\\TypeLib"), kLibid);

    // Registered for the module's own bitness; the other bitness's key, which
    // a 64-bit system may hold for the other build, never names this module.
    EXPECT_EQ(ReadString(root, OwnPlatformKey()), typeLib);
    EXPECT_NE(ReadString(root, OtherPlatformKey()), typeLib);
    EXPECT_EQ(RegisteredTypeLibPath(), typeLib);
}

// True when the other bitness's registry view registers the class, as in
// the 64-bit tests, which register the 32-bit build beside their own. It is
// read from the system's registry: a view flag reaches it past the
// redirection of HKEY_CLASSES_ROOT, for the module as for this test.
bool OtherBitnessRegistersClass()
{
    if (!dz::test::kIs64Bit) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (kClassKey + L"\\InprocServer32").c_str(), 0,
                      KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

void ExpectUnregistered(HKEY root)
{
    if (OtherBitnessRegistersClass()) {
        // The ProgIDs are one for both bitnesses: they stay for the other
        // one's registration and still lead to the class.
        EXPECT_EQ(ReadString(root, kProgId + L"\\CLSID"), kClsid);
        EXPECT_EQ(ReadString(root, kIndependentProgId + L"\\CLSID"), kClsid);
    } else {
        EXPECT_FALSE(KeyExists(root, kProgId));
        EXPECT_FALSE(KeyExists(root, kIndependentProgId));
    }
    EXPECT_FALSE(KeyExists(root, kClassKey));
    EXPECT_TRUE(KeyExists(root, L"CLSID"));
    if (!KeyExists(root, OtherPlatformKey())) {
        EXPECT_FALSE(KeyExists(root, L"TypeLib\\" + kLibid + L"\\1.0"));
        EXPECT_EQ(RegisteredTypeLibPath(), L"<not registered>");
    } else {
        // A 64-bit system where the other bitness stays registered: only
        // this bitness's key goes, and the library is found as the other's.
        EXPECT_FALSE(KeyExists(root, OwnPlatformKey()));
        EXPECT_EQ(RegisteredTypeLibPath(), ReadString(root, OtherPlatformKey()));
    }
}

class RedirectedRegistration : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_copy.Loaded()) << "copy of DaZozozo.dll not loaded"; }

    dzt::ScratchKey m_root{L"classes"};
    dzt::ClassesRootRedirect m_redirect{m_root.Get()};
    QuotedCopy m_copy;
};

TEST_F(RedirectedRegistration, RegistersTheClassAndTheTypeLibraryThenRemovesThem)
{
    // A class of someone else under CLSID, which unregistration must spare.
    HKEY other = nullptr;
    ASSERT_EQ(RegCreateKeyExW(m_root.Get(), L"CLSID\\{00000000-1111-2222-3333-444444444444}", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(other);

    ASSERT_EQ(Hr(m_copy.Register()), Hr(S_OK));
    ExpectRegistered(m_root.Get(), m_copy.Path());
    EXPECT_EQ(ReadString(m_root.Get(), L"TypeLib\\" + kLibid + L"\\1.0\\HELPDIR"), m_copy.Folder());
    // The dual interfaces are known to the automation marshaller.
    EXPECT_TRUE(KeyExists(m_root.Get(), L"Interface\\{E41C7F2A-5D3B-4A96-B07E-2F8D61C9A354}"));

    EXPECT_EQ(Hr(m_copy.Unregister()), Hr(S_OK));
    ExpectUnregistered(m_root.Get());
    EXPECT_TRUE(KeyExists(m_root.Get(), L"CLSID\\{00000000-1111-2222-3333-444444444444}"));

    // Nothing left to remove: still S_OK.
    EXPECT_EQ(Hr(m_copy.Unregister()), Hr(S_OK));
}

TEST_F(RedirectedRegistration, UnregisteringWhatWasNeverRegisteredSucceedsAndWritesNothing)
{
    EXPECT_EQ(Hr(m_copy.Unregister()), Hr(S_OK));
    EXPECT_EQ(dzt::DumpKey(m_root.Get()), std::vector<std::wstring>());
}

TEST_F(RedirectedRegistration, AFailingScriptReturnsItsStatusAndLeavesTheTypeLibraryUnregistered)
{
    // A volatile ProgID key cannot take the lasting CLSID key below it.
    HKEY progId = nullptr;
    ASSERT_EQ(RegCreateKeyExW(m_root.Get(), kProgId.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &progId, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(progId);

    EXPECT_EQ(Hr(m_copy.Register()), Hr(HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE)));
    EXPECT_FALSE(KeyExists(m_root.Get(), L"TypeLib"));
    EXPECT_FALSE(KeyExists(m_root.Get(), L"Interface"));
    EXPECT_FALSE(KeyExists(m_root.Get(), kClassKey));
    EXPECT_EQ(RegisteredTypeLibPath(), L"<not registered>");
}

// A module without the type library in its resources registers the .tlb
// beside it, and unregistration finds it there too; without either,
// registration reports the failure and the class keys stay written.
TEST(RedirectedRegistrationWithoutEmbeddedTypeLib, UsesTheTlbBesideTheModule)
{
    dzt::ScratchKey root(L"classes-tlb");
    dzt::ClassesRootRedirect redirect(root.Get());
    {
        QuotedCopy copy(L"test-modules\\NoTypeLib", true);
        ASSERT_TRUE(copy.Loaded());
        ASSERT_EQ(Hr(copy.Register()), Hr(S_OK));
        ExpectRegistered(root.Get(), copy.Path(), copy.TlbPath());
        EXPECT_EQ(Hr(copy.Unregister()), Hr(S_OK));
        ExpectUnregistered(root.Get());
    }
    {
        QuotedCopy copy(L"test-modules\\NoTypeLib", false);
        ASSERT_TRUE(copy.Loaded());
        const HRESULT hr = copy.Register();
        EXPECT_TRUE(FAILED(hr)) << Hr(hr);
        EXPECT_EQ(ReadString(root.Get(), kClassKey + L"\\InprocServer32"), copy.Path());
        EXPECT_EQ(RegisteredTypeLibPath(), L"<not registered>");
        EXPECT_EQ(Hr(copy.Unregister()), Hr(S_OK));
        EXPECT_FALSE(KeyExists(root.Get(), kClassKey));
    }
}

// ---- for real, through regsvr32 ------------------------------------------------

// Runs regsvr32 with `arguments`; its exit code, or -1 when it could not be
// run or did not end within a minute.
int RunRegsvr32(const std::wstring& arguments)
{
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return -1;
    const std::wstring exe = std::wstring(system) + L"\\regsvr32.exe";
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return -1;
    }
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &code);
    } else {
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// Registers the build's own module again when the test ends, however it ends.
class BuildRegistrationRestorer {
public:
    BuildRegistrationRestorer() = default;
    BuildRegistrationRestorer(const BuildRegistrationRestorer&) = delete;
    BuildRegistrationRestorer& operator=(const BuildRegistrationRestorer&) = delete;
    ~BuildRegistrationRestorer()
    {
        const std::wstring module = BinFolder() + L"DaZozozo.dll";
        EXPECT_EQ(RunRegsvr32(L"/s \"" + module + L"\""), 0);
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32"), module);
        EXPECT_EQ(RegisteredTypeLibPath(), module);
    }
};

TEST(Regsvr32, RegistersAQuotedPathUnchangedAndUnregistersIt)
{
    QuotedCopy copy;
    ASSERT_TRUE(copy.Loaded());
    BuildRegistrationRestorer restorer;

    ASSERT_EQ(RunRegsvr32(L"/s \"" + copy.Path() + L"\""), 0);
    ExpectRegistered(HKEY_CLASSES_ROOT, copy.Path());

    // A client finds the class by its ProgID and creates it from the copy.
    CLSID clsid = {};
    ASSERT_EQ(Hr(CLSIDFromProgID(kIndependentProgId.c_str(), &clsid)), Hr(S_OK));
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_DaZozozoSync));
    IDispatch* object = nullptr;
    ASSERT_EQ(Hr(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                  reinterpret_cast<void**>(&object))),
              Hr(S_OK));
    object->Release();
    CoFreeUnusedLibraries();

    ASSERT_EQ(RunRegsvr32(L"/u /s \"" + copy.Path() + L"\""), 0);
    ExpectUnregistered(HKEY_CLASSES_ROOT);
    // This bitness cannot create the class any more; the ProgID resolves
    // only while the other bitness registers it.
    CLSID found = {};
    const HRESULT hrProgId = CLSIDFromProgID(kIndependentProgId.c_str(), &found);
    if (OtherBitnessRegistersClass()) {
        EXPECT_EQ(Hr(hrProgId), Hr(S_OK));
        EXPECT_EQ(Hr(CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                      reinterpret_cast<void**>(&object))),
                  Hr(REGDB_E_CLASSNOTREG));
    } else {
        EXPECT_NE(Hr(hrProgId), Hr(S_OK));
    }
}

}  // namespace
