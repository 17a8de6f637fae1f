// The module through its exports: the unload rule, the one class factory,
// aggregation, and the export table as the built file declares it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/sync_module.h"

namespace {

using dzt::Hr;

// Gets the class factory through the module's export. The caller owns the returned reference and
// must Release it, because a held factory makes CanUnloadNow answer S_FALSE. A failed call is
// recorded but does not stop the test, so callers check the pointer before using it.
IClassFactory* GetFactory()
{
    IClassFactory* factory = nullptr;
    const HRESULT hr = dzt::GetClassObjectExport()(CLSID_DaZozozoSync, IID_IClassFactory,
                                                  reinterpret_cast<void**>(&factory));
    EXPECT_EQ(Hr(hr), Hr(S_OK));
    return factory;
}

HRESULT CanUnloadNow() { return dzt::CanUnloadNowExport()(); }

// An outer object for the aggregation cases; the refused ones never call it.
class Outer final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!IsEqualIID(riid, IID_IUnknown)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        // COM hands out each interface pointer with its own reference, which the receiver gives
        // back by Release.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    // Nothing is deleted at zero, because the test keeps this object on the stack and its scope
    // ends its life.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_cRef); }
    // Starts at 1 for the test itself, so a value of 1 after a call means that no reference was
    // kept.
    LONG m_cRef = 1;
};

TEST(Exports, CanUnloadNowFollowsObjectsFactoryHoldersAndLockServer)
{
    ASSERT_NE(dzt::SyncModule(), nullptr);
    // The counts belong to the module that the tests of this process share. Anything still held
    // from an earlier test would falsify every later answer here, so the test stops at once.
    ASSERT_EQ(Hr(CanUnloadNow()), Hr(S_OK));

    // A client holding the factory keeps the module.
    IClassFactory* factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(Hr(CanUnloadNow()), Hr(S_FALSE));

    // So does a live object, after the factory is let go.
    IDaZozozoSync2* sync = nullptr;
    ASSERT_EQ(Hr(factory->CreateInstance(nullptr, IID_IDaZozozoSync2, reinterpret_cast<void**>(&sync))), Hr(S_OK));
    // Two objects show that live objects are counted: releasing one leaves S_FALSE, releasing the
    // other gives S_OK.
    IDaZozozoSync2* second = nullptr;
    ASSERT_EQ(Hr(factory->CreateInstance(nullptr, IID_IDaZozozoSync2, reinterpret_cast<void**>(&second))), Hr(S_OK));
    factory->Release();
    EXPECT_EQ(Hr(CanUnloadNow()), Hr(S_FALSE));
    sync->Release();
    EXPECT_EQ(Hr(CanUnloadNow()), Hr(S_FALSE));
    second->Release();
    EXPECT_EQ(Hr(CanUnloadNow()), Hr(S_OK));

    // Two locks need two unlocks; the factory itself is not held meanwhile.
    factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(Hr(factory->LockServer(TRUE)), Hr(S_OK));
    EXPECT_EQ(Hr(factory->LockServer(TRUE)), Hr(S_OK));
    // With this reference gone, only the two locks can keep the module.
    factory->Release();
    EXPECT_EQ(Hr(CanUnloadNow()), Hr(S_FALSE));
    factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    // Goes from two locks to one through a newly fetched factory, so the lock count has to outlive
    // the reference it was taken through.
    EXPECT_EQ(Hr(factory->LockServer(FALSE)), Hr(S_OK));
    factory->Release();
    EXPECT_EQ(Hr(CanUnloadNow()), Hr(S_FALSE));
    factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(Hr(factory->LockServer(FALSE)), Hr(S_OK));
    factory->Release();
    EXPECT_EQ(Hr(CanUnloadNow()), Hr(S_OK));
}

TEST(Exports, GetClassObjectGivesOneFactoryAndNothingForOtherClasses)
{
    auto getClassObject = dzt::GetClassObjectExport();
    ASSERT_NE(getClassObject, nullptr);
    IClassFactory* first = GetFactory();
    IClassFactory* second = GetFactory();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(Hr(getClassObject(CLSID_DaZozozoSync, IID_IUnknown, reinterpret_cast<void**>(&unknown))), Hr(S_OK));
    // COM identity: the IUnknown of the factory is the same pointer whichever interface was asked
    // for first.
    EXPECT_EQ(unknown, static_cast<IUnknown*>(first));
    if (unknown) unknown->Release();
    if (second) second->Release();
    if (first) first->Release();

    // The factory answers IUnknown and IClassFactory only.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(Hr(getClassObject(CLSID_DaZozozoSync, IID_IDispatch, &out)), Hr(E_NOINTERFACE));
    // The pointer was preset to 1, so null here shows that the failing call itself cleared it.
    EXPECT_EQ(out, nullptr);

    const CLSID others[] = {IID_IDaZozozoSync2, LIBID_DAZOZOZOLib, GUID_NULL};
    for (const CLSID& other : others) {
        // Set again in each round, or the null left by the previous round would satisfy the check.
        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(Hr(getClassObject(other, IID_IClassFactory, &out)), Hr(CLASS_E_CLASSNOTAVAILABLE));
        EXPECT_EQ(out, nullptr);
    }
    // Class and interface are both valid here, so the null output pointer is the only ground for
    // refusal.
    EXPECT_EQ(Hr(getClassObject(CLSID_DaZozozoSync, IID_IClassFactory, nullptr)), Hr(E_POINTER));
    EXPECT_EQ(Hr(CanUnloadNow()), Hr(S_OK));
}

// An outer object may ask for nothing but IUnknown at creation, because it needs the inner
// object's own, non-delegating IUnknown to control its lifetime.
TEST(Exports, CreateInstanceAggregatesOnlyForIUnknown)
{
    IClassFactory* factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    Outer outer;
    // IID_IClassFactory is not an interface of the object at all, yet with an outer the
    // aggregation error comes first. Without an outer the same request gives E_NOINTERFACE further
    // down.
    const IID refused[] = {IID_IDaZozozoSync, IID_IDaZozozoSync2, IID_IDispatch, IID_IClassFactory};
    for (const IID& iid : refused) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(Hr(factory->CreateInstance(&outer, iid, &out)), Hr(CLASS_E_NOAGGREGATION));
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(outer.m_cRef, 1);

    IUnknown* inner = nullptr;
    ASSERT_EQ(Hr(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner))), Hr(S_OK));
    ASSERT_NE(inner, nullptr);
    // The inner IUnknown must differ from the outer one, or releasing it would only change the
    // outer count and never free the inner object.
    EXPECT_NE(inner, static_cast<IUnknown*>(&outer));
    inner->Release();

    EXPECT_EQ(Hr(factory->CreateInstance(nullptr, IID_IDaZozozoSync, nullptr)), Hr(E_POINTER));
    // A refused interface creates nothing that stays.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(Hr(factory->CreateInstance(nullptr, IID_IClassFactory, &out)), Hr(E_NOINTERFACE));
    EXPECT_EQ(out, nullptr);
    IUnknown* notAFactory = nullptr;
    EXPECT_EQ(Hr(factory->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&notAFactory))), Hr(E_NOINTERFACE));
    factory->Release();
    // Covers the whole test: neither the refused creations nor the released aggregate may leave a
    // count behind.
    EXPECT_EQ(Hr(CanUnloadNow()), Hr(S_OK));
}

// A fresh copy of the module, so that its first requests are really first.
class FreshModule {
public:
    // A copy under another full path is loaded as a separate module with its own static data, even
    // though the DLL is already loaded in this process. If a step fails, m_module stays null.
    FreshModule()
    {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        // A length equal to the buffer size means that the path was cut off.
        if (n == 0 || n >= MAX_PATH) return;
        const std::wstring self(path, n);
        // Keeps the trailing backslash: "C:\out\tests.exe" gives "C:\out\".
        const std::wstring bin = self.substr(0, self.rfind(L'\\') + 1);
        m_folder = bin + L"fresh " + std::to_wstring(GetCurrentProcessId()) + L"\\";
        m_path = m_folder + L"DaZozozo.dll";
        CreateDirectoryW(m_folder.c_str(), nullptr);
        if (CopyFileW((bin + L"DaZozozo.dll").c_str(), m_path.c_str(), FALSE)) m_module = LoadLibraryW(m_path.c_str());
    }
    FreshModule(const FreshModule&) = delete;
    FreshModule& operator=(const FreshModule&) = delete;
    ~FreshModule()
    {
        // The order matters: a loaded DLL cannot be deleted, and a folder must be empty before it
        // can be removed.
        if (m_module) FreeLibrary(m_module);
        DeleteFileW(m_path.c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
    // The returned pointer is usable only while this object lives, since the destructor unloads
    // the code behind it.
    dzt::DllGetClassObjectFn GetClassObject() const
    {
        return reinterpret_cast<dzt::DllGetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
    }

private:
    std::wstring m_folder;
    std::wstring m_path;
    HMODULE m_module = nullptr;
};

TEST(Exports, FirstRequestsAtTheSameTimeShareOneFactoryAndOneTypeInfo)
{
    const FreshModule module;
    const dzt::DllGetClassObjectFn getClassObject = module.GetClassObject();
    ASSERT_NE(getClassObject, nullptr);
    constexpr int kThreads = 8;
    // Each thread writes only its own slot, so no lock is needed; the main thread reads them after
    // the joins. A thread that fails early leaves null, which the checks at the end report.
    void* factories[kThreads] = {};
    void* typeInfos[kThreads] = {};
    // Manual reset, so one SetEvent releases all the threads, including those that reach the wait
    // later.
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(start, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it; everything else
        // outlives the joins.
        threads.emplace_back([&, i] {
            if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
            if (WaitForSingleObject(start, 10000) == WAIT_OBJECT_0) {
                IClassFactory* factory = nullptr;
                if (SUCCEEDED(getClassObject(CLSID_DaZozozoSync, IID_IClassFactory,
                                             reinterpret_cast<void**>(&factory)))) {
                    // Kept as an address to compare, not as a reference: the factory is released
                    // below.
                    factories[i] = factory;
                    IDispatch* object = nullptr;
                    if (SUCCEEDED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)))) {
                        ITypeInfo* typeInfo = nullptr;
                        if (SUCCEEDED(object->GetTypeInfo(0, 0, &typeInfo))) {
                            typeInfos[i] = typeInfo;
                            typeInfo->Release();
                        }
                        object->Release();
                    }
                    factory->Release();
                }
            }
            // Comes after every Release above, because COM must still be initialised on the thread
            // while its pointers are in use.
            CoUninitialize();
        });
    }
    SetEvent(start);
    for (std::thread& t : threads) t.join();
    CloseHandle(start);
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(factories[i], nullptr);
        EXPECT_EQ(factories[i], factories[0]);
        EXPECT_NE(typeInfos[i], nullptr);
        EXPECT_EQ(typeInfos[i], typeInfos[0]);
    }
}

// ---- the export table of the built file --------------------------------------

std::wstring ModulePath()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(dzt::SyncModule(), path, MAX_PATH);
    // An empty path makes the PeFile unreadable, so the test stops at its header check.
    return (n > 0 && n < MAX_PATH) ? std::wstring(path, n) : std::wstring();
}

// Bounds-checked reads of a PE file's bytes.
class PeFile {
public:
    // Reads the whole file into memory. A failed open, an unknown size or a short read leaves no
    // bytes, and then every At call returns null.
    explicit PeFile(const std::wstring& path)
    {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        const DWORD size = GetFileSize(file, nullptr);
        m_bytes.resize(size == INVALID_FILE_SIZE ? 0 : size);
        DWORD read = 0;
        if (!m_bytes.empty() && (!ReadFile(file, m_bytes.data(), size, &read, nullptr) || read != size)) m_bytes.clear();
        CloseHandle(file);
    }

    template <class T>
    const T* At(size_t offset) const
    {
        // Subtracting avoids the overflow that offset + sizeof(T) could have, and the first test
        // keeps the subtraction from wrapping. In a file of 100 bytes a DWORD at 96 fits, while at
        // 98 only 2 bytes remain and the result is null.
        if (offset > m_bytes.size() || m_bytes.size() - offset < sizeof(T)) return nullptr;
        return reinterpret_cast<const T*>(m_bytes.data() + offset);
    }

    // The file offset of a relative virtual address, through the section table.
    bool Offset(DWORD rva, size_t* offset) const
    {
        const IMAGE_NT_HEADERS* nt = Nt();
        if (!nt) return false;
        // The section table starts right after the optional header, whose real size stands in the
        // file header.
        const size_t first = DosHeader()->e_lfanew + offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                             nt->FileHeader.SizeOfOptionalHeader;
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER* s = At<IMAGE_SECTION_HEADER>(first + i * sizeof(IMAGE_SECTION_HEADER));
            if (!s) return false;
            // Only bytes present in the file count, not a zero-filled tail. With VirtualAddress
            // 0x2000, raw size 0x600 and raw pointer 0x1400, address 0x2010 maps to 0x1410, while
            // 0x2600 is outside.
            if (rva >= s->VirtualAddress && rva - s->VirtualAddress < s->SizeOfRawData) {
                *offset = s->PointerToRawData + (rva - s->VirtualAddress);
                return true;
            }
        }
        return false;
    }

    bool String(DWORD rva, std::string* text) const
    {
        size_t offset = 0;
        if (!Offset(rva, &offset)) return false;
        text->clear();
        // Text without a terminator in the first 256 bytes, or before the file ends, is refused;
        // the longest accepted string has 255 characters.
        for (size_t i = offset; i < m_bytes.size() && text->size() < 256; ++i) {
            if (m_bytes[i] == 0) return true;
            text->push_back(static_cast<char>(m_bytes[i]));
        }
        return false;
    }

    const IMAGE_DOS_HEADER* DosHeader() const
    {
        const IMAGE_DOS_HEADER* dos = At<IMAGE_DOS_HEADER>(0);
        return dos && dos->e_magic == IMAGE_DOS_SIGNATURE ? dos : nullptr;
    }
    const IMAGE_NT_HEADERS* Nt() const
    {
        const IMAGE_DOS_HEADER* dos = DosHeader();
        const IMAGE_NT_HEADERS* nt = dos ? At<IMAGE_NT_HEADERS>(dos->e_lfanew) : nullptr;
        // The magic must match the build's own bitness, because IMAGE_NT_HEADERS has a different
        // layout for 32 and 64 bits.
        return nt && nt->Signature == IMAGE_NT_SIGNATURE &&
                       nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR_MAGIC
                   ? nt
                   : nullptr;
    }

private:
    std::vector<unsigned char> m_bytes;
};

TEST(Exports, TheExportTableNamesFourEntriesWithOrdinalsOneToFour)
{
    const PeFile pe(ModulePath());
    const IMAGE_NT_HEADERS* nt = pe.Nt();
    ASSERT_NE(nt, nullptr) << "not a PE file of the build's bitness";
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    size_t offset = 0;
    ASSERT_TRUE(pe.Offset(dir.VirtualAddress, &offset));
    const IMAGE_EXPORT_DIRECTORY* exports = pe.At<IMAGE_EXPORT_DIRECTORY>(offset);
    ASSERT_NE(exports, nullptr);

    std::string moduleName;
    ASSERT_TRUE(pe.String(exports->Name, &moduleName));
    // The comparison is case-sensitive and reads the name stored in the export table, not the name
    // of the file on disk.
    EXPECT_EQ(moduleName, "DaZozozo.DLL");
    EXPECT_EQ(exports->Base, 1u);
    EXPECT_EQ(exports->NumberOfFunctions, 4u);
    ASSERT_EQ(exports->NumberOfNames, 4u);

    // Two parallel arrays: entry i of the names belongs to entry i of the ordinals.
    size_t names = 0;
    size_t ordinals = 0;
    ASSERT_TRUE(pe.Offset(exports->AddressOfNames, &names));
    ASSERT_TRUE(pe.Offset(exports->AddressOfNameOrdinals, &ordinals));
    std::vector<std::pair<std::string, DWORD>> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const DWORD* nameRva = pe.At<DWORD>(names + i * sizeof(DWORD));
        const WORD* index = pe.At<WORD>(ordinals + i * sizeof(WORD));
        ASSERT_TRUE(nameRva && index);
        std::string name;
        ASSERT_TRUE(pe.String(*nameRva, &name));
        // The stored index counts from zero, so the base is added: index 0 with base 1 is ordinal
        // 1.
        found.emplace_back(name, exports->Base + *index);
    }
    const std::vector<std::pair<std::string, DWORD>> expected = {
        {"DllCanUnloadNow", 1}, {"DllGetClassObject", 2}, {"DllRegisterServer", 3}, {"DllUnregisterServer", 4}};
    // Order counts too. The name table is sorted by name, and the expected list follows it.
    EXPECT_EQ(found, expected);

    // The loaded module answers each ordinal with the entry of that name.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.first);
        FARPROC byName = GetProcAddress(dzt::SyncModule(), e.first.c_str());
        // Needed beside the next check, where two failed lookups would compare equal as null.
        EXPECT_NE(byName, nullptr);
        EXPECT_EQ(GetProcAddress(dzt::SyncModule(), MAKEINTRESOURCEA(e.second)), byName);
    }
}

}  // namespace
