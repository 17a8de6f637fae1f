// The module: its registration, the creation of the router as DaZozozo
// does it, and DllCanUnloadNow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/router/router_fixture.h"
#include "tests/router/test_peer.h"
#include "examples/sample_values.h"

namespace dzt {
namespace {

using dz::ComPtr;

// Looks the function up in the router module already loaded in this process; GetModuleHandleW adds
// no reference, so the pointer is good only while something else keeps the module loaded. The
// result is null if the module or the export is not there, which is why callers assert on it
// before the first call.
template <class Fn>
Fn Export(const char* name)
{
    HMODULE module = GetModuleHandleW(L"DaZozozoRouter.dll");
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // pointer types.
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}
using HresultFn = HRESULT(STDAPICALLTYPE*)();
using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Gives the class's key relative to HKEY_CLASSES_ROOT, in the form CLSID\{...}. The registration
// test relies on the prefix being six characters long when it cuts the bare class id out again.
std::wstring ClassKey()
{
    // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
    wchar_t clsid[40] = {};
    StringFromGUID2(CLSID_DeviceRouterClass, clsid, 40);
    return std::wstring(L"CLSID\\") + clsid;
}

// The default value (name nullptr) or a named string value, or "<absent>".
std::wstring ReadText(HKEY root, const std::wstring& sub, const wchar_t* name)
{
    // Room for the longest path Windows allows, since the long path test reads its module path
    // back through here.
    std::vector<wchar_t> text(32768);
    // The registry call counts in bytes, not characters: 32768 characters are 65536 bytes.
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    // The flag admits REG_SZ only, so a value of another type also reads as absent. RegGetValueW
    // terminates the string itself, which lets the buffer be returned as a C string.
    if (RegGetValueW(root, sub.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS)
        return L"<absent>";
    return text.data();
}

// Every failure to open counts as absent, not just a missing key.
bool KeyExists(HKEY root, const std::wstring& sub)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Registers into a private root, checks each value written, then unregisters and checks that both
// top keys are gone while a neighbour stays.
TEST(RouterModule, RegistersTheClassAndRemovesExactlyWhatItWrote)
{
    auto registerServer = Export<HresultFn>("DllRegisterServer");
    auto unregisterServer = Export<HresultFn>("DllUnregisterServer");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(L"DaZozozoRouter.dll"), path, MAX_PATH), 0u);

    // HKEY_CLASSES_ROOT of this process goes to a private key, so that the
    // registration made with regsvr32 for other test programs stays.
    ScopedRegistryOverride isolated({HKEY_CLASSES_ROOT});
    // Must hold before anything is registered: without the override the calls below would change
    // the real registration.
    ASSERT_TRUE(isolated.Ok());
    ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey()));
    // Something else under the same root must survive unregistration.
    HKEY other = nullptr;
    // This also creates the CLSID parent, so unregistration has to delete its own subkey and not
    // the whole CLSID branch.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{other}", 0, nullptr, 0, KEY_WRITE, nullptr, &other,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(other);

    EXPECT_HR(S_OK, registerServer());
    const std::wstring inproc = ClassKey() + L"\\InprocServer32";
    // The default value of InprocServer32 is the path from which COM loads the module.
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, inproc, nullptr), path);
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, inproc, L"ThreadingModel"), L"Both");
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ClassKey() + L"\\ProgID", nullptr), L"DaZozozo.DeviceRouter");
    // substr(6) drops the "CLSID\" prefix and leaves the class id in braces, which is what the
    // ProgID's CLSID key holds.
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"DaZozozo.DeviceRouter\\CLSID", nullptr), ClassKey().substr(6));

    EXPECT_HR(S_OK, unregisterServer());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey()));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"DaZozozo.DeviceRouter"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\{other}"));
    // Unregistering what is not registered is no failure.
    EXPECT_HR(S_OK, unregisterServer());
}

// A copy of the module in a folder whose path is longer than MAX_PATH; the
// copy and its folders go at the end of the scope.
class LongPathCopy {
public:
    // Builds the folders, copies the module and loads the copy. Any step that fails returns early
    // with m_module still null, so the test has to check Module(); what was made by then is
    // recorded and still cleaned up.
    LongPathCopy()
    {
        wchar_t temp[MAX_PATH];
        const DWORD n = GetTempPathW(MAX_PATH, temp);
        wchar_t source[MAX_PATH];
        const DWORD s = GetModuleFileNameW(GetModuleHandleW(L"DaZozozoRouter.dll"), source, MAX_PATH);
        if (n == 0 || n >= MAX_PATH || s == 0 || s >= MAX_PATH) return;
        std::wstring folder = L"\\\\?\\" + std::wstring(temp, n) + L"dz-long-" + std::to_wstring(GetCurrentProcessId());
        // Each level adds 61 characters until the path passes 280. Starting from 50, the lengths
        // are 50, 111, 172, 233 and 294, so five folders are made.
        while (CreateDirectoryW(folder.c_str(), nullptr)) {
            m_folders.push_back(folder);
            if (folder.size() > MAX_PATH + 20) break;
            folder += L"\\" + std::wstring(60, L'd');
        }
        if (folder.size() <= MAX_PATH + 20) return;
        // The copy has another file name, so looking up DaZozozoRouter.dll by name still finds the
        // original module.
        const std::wstring copy = folder + L"\\LongPathRouter.dll";
        if (!CopyFileW(source, copy.c_str(), TRUE)) return;
        // Set only after the copy succeeded, so the destructor deletes no file that this object
        // did not make.
        m_file = copy;
        m_module = LoadLibraryW(copy.c_str());
    }
    // The order matters: a loaded module's file cannot be deleted, and a folder can be removed
    // only when empty, so the innermost goes first.
    ~LongPathCopy()
    {
        if (m_module) FreeLibrary(m_module);
        if (!m_file.empty()) DeleteFileW(m_file.c_str());
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) RemoveDirectoryW(it->c_str());
    }
    // A second owner would free the module and delete the files twice.
    LongPathCopy(const LongPathCopy&) = delete;
    LongPathCopy& operator=(const LongPathCopy&) = delete;
    HMODULE Module() const { return m_module; }

private:
    std::vector<std::wstring> m_folders;
    std::wstring m_file;
    HMODULE m_module = nullptr;
};

// Repeats the registration with a module path that does not fit a MAX_PATH buffer; the registry
// must hold all of it, not a cut-off part. The exports are fetched from the copy's own handle,
// because Export would find the original.
TEST(RouterModule, RegistersItsPathHoweverLong)
{
    LongPathCopy copy;
    ASSERT_NE(copy.Module(), nullptr);
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(copy.Module(), path.data(), static_cast<DWORD>(path.size()));
    ASSERT_GT(n, static_cast<DWORD>(MAX_PATH));
    // A path that did not fit would return the full buffer size, so a smaller n shows that it is
    // complete.
    ASSERT_LT(n, path.size());
    auto registerServer =
        reinterpret_cast<HresultFn>(reinterpret_cast<void*>(GetProcAddress(copy.Module(), "DllRegisterServer")));
    auto unregisterServer =
        reinterpret_cast<HresultFn>(reinterpret_cast<void*>(GetProcAddress(copy.Module(), "DllUnregisterServer")));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);

    ScopedRegistryOverride isolated({HKEY_CLASSES_ROOT});
    ASSERT_TRUE(isolated.Ok());
    EXPECT_HR(S_OK, registerServer());
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ClassKey() + L"\\InprocServer32", nullptr), std::wstring(path.data(), n));
    EXPECT_HR(S_OK, unregisterServer());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey()));
}

// Creates the router through COM, runs it and asks it for its interfaces, then checks the COM
// identity rule.
TEST(RouterModule, IsCreatedAsTheScriptingObjectCreatesIt)
{
    ComPtr<IUnknown> unknown;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_DeviceRouterClass, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.PutVoid()));
    // OleRun succeeds on an object that does not implement IRunnableObject, so the router need not
    // offer it.
    EXPECT_HR(S_OK, OleRun(unknown.Get()));
    ComPtr<DeviceRouter> router;
    EXPECT_HR(S_OK, unknown->QueryInterface(IID_DeviceRouter, router.PutVoid()));
    ComPtr<DevicePort> notAPort;
    // Ports come from Connect; the router must not pass itself off as one, and must leave null
    // behind when it refuses.
    EXPECT_HR(E_NOINTERFACE, unknown->QueryInterface(IID_DevicePort, notAPort.PutVoid()));
    EXPECT_EQ(notAPort.Get(), nullptr);
    // One identity: IUnknown through DeviceRouter is the same object.
    ComPtr<IUnknown> again;
    ASSERT_HR(S_OK, router->QueryInterface(IID_IUnknown, again.PutVoid()));
    EXPECT_EQ(again.Get(), unknown.Get());
}

TEST(RouterModule, RefusesAggregation)
{
    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, CoGetClassObject(CLSID_DeviceRouterClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     factory.PutVoid()));
    ComPtr<IUnknown> outer;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_DeviceRouterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     outer.PutVoid()));
    // Starts out non-null, so that the last check proves the factory cleared it. It is a borrowed
    // pointer without a reference of its own, so nothing is released through it.
    IUnknown* inner = outer.Get();
    // Asks for IID_IUnknown, the one interface that aggregation permits, so that the refusal can
    // only be about the outer object.
    EXPECT_HR(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer.Get(), IID_IUnknown, reinterpret_cast<void**>(&inner)));
    EXPECT_EQ(inner, nullptr);
}

// Takes and drops one kind of holder at a time and asks after each step whether the module may go.
TEST(RouterModule, CanUnloadOnlyWhenNoRouterPortFactoryOrLockIsLeft)
{
    auto canUnloadNow = Export<HresultFn>("DllCanUnloadNow");
    ASSERT_NE(canUnloadNow, nullptr);
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    const RixNetId id = UniqueNetId();
    ScopedRoute route(HKEY_CURRENT_USER, id, L"127.0.0.1:" + std::to_wstring(peer.Port()));

    // The starting point: objects left over from earlier tests in this process would make the
    // later answers meaningless.
    ASSERT_HR(S_OK, canUnloadNow());
    ComPtr<DeviceRouter> router;
    ASSERT_HR(S_OK, CreateRouter(&router));
    EXPECT_HR(S_FALSE, canUnloadNow());
    ComPtr<DevicePort> port;
    ASSERT_HR(S_OK, router->Connect(&id, kSampleTargetPort, port.Put()));
    // Drops the router first, so that the port is the only thing left to hold the module.
    router.Reset();
    EXPECT_HR(S_FALSE, canUnloadNow()) << "a port alone keeps the module";
    port.Reset();
    EXPECT_HR(S_OK, canUnloadNow());

    // A client holding the factory keeps the module, as with the other
    // modules; so do locks, after the factory is let go.
    auto getClassObject = Export<GetClassObjectFn>("DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, getClassObject(CLSID_DeviceRouterClass, IID_IClassFactory, factory.PutVoid()));
    EXPECT_HR(S_FALSE, canUnloadNow()) << "a held factory keeps the module";
    EXPECT_HR(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    EXPECT_HR(S_FALSE, canUnloadNow()) << "a lock keeps the module";
    // Unlocking needs a factory again. The lock counts for the module and not for the factory it
    // was made through, so this second one can undo it.
    ASSERT_HR(S_OK, getClassObject(CLSID_DeviceRouterClass, IID_IClassFactory, factory.PutVoid()));
    EXPECT_HR(S_OK, factory->LockServer(FALSE));
    // The lock is gone, but the factory just fetched still counts.
    EXPECT_HR(S_FALSE, canUnloadNow());
    factory.Reset();
    EXPECT_HR(S_OK, canUnloadNow());
}

}  // namespace
}  // namespace dzt
