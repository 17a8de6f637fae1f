// Registration of a module's class and type library: the registration
// script carried as a resource, run by our interpreter under
// HKEY_CLASSES_ROOT, then the type library, if the module has one,
// registered with the module's folder as help folder.
#include "module/module_registration.h"

#include "com/com.h"
#include "module/registry_script.h"
#include "module/registry_views.h"
#include "module/resource.h"

#include <cwchar>
#include <vector>

namespace dz {
namespace {

// The module's full file path, however long.
HRESULT ModulePath(HMODULE hModule, std::wstring* path)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(hModule, buffer.data(), static_cast<DWORD>(buffer.size()));
        RETURN_LAST_ERROR_IF(n == 0);
        if (n < buffer.size()) {
            path->assign(buffer.data(), n);
            return S_OK;
        }
        if (buffer.size() >= 32768) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        buffer.resize(buffer.size() * 2);
    }
}

// The registration script, converted from the ANSI code page.
HRESULT LoadScript(HMODULE hModule, std::wstring* script)
{
    HRSRC hInfo = FindResourceW(hModule, MAKEINTRESOURCEW(IDR_REGISTRY_SCRIPT), L"REGISTRY");
    RETURN_LAST_ERROR_IF_NULL(hInfo);
    HGLOBAL hData = LoadResource(hModule, hInfo);
    const DWORD size = SizeofResource(hModule, hInfo);
    const char* text = hData ? static_cast<const char*>(LockResource(hData)) : nullptr;
    RETURN_LAST_ERROR_IF_NULL(text);
    script->clear();
    if (size == 0) return S_OK;
    const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(size), nullptr, 0);
    RETURN_LAST_ERROR_IF(n <= 0);
    script->resize(static_cast<size_t>(n));
    RETURN_LAST_ERROR_IF(MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(size), &(*script)[0], n) != n);
    return S_OK;
}

HRESULT RegisterScript(HMODULE hModule)
{
    std::wstring path;
    std::wstring script;
    RETURN_IF_FAILED(ModulePath(hModule, &path));
    RETURN_IF_FAILED(LoadScript(hModule, &script));
    return RunRegistryScript(script, {{L"MODULE", path}}, HKEY_CLASSES_ROOT, RegistryScriptMode::Register);
}

// The class keys of this module's view go; the shared keys (the ProgIDs) go
// from both views once no class of the script is registered in the other
// bitness's view, and stay while one is, for that registration still
// names them.
HRESULT UnregisterScript(HMODULE hModule)
{
    std::wstring path;
    std::wstring script;
    RETURN_IF_FAILED(ModulePath(hModule, &path));
    RETURN_IF_FAILED(LoadScript(hModule, &script));
    const std::vector<RegistryScriptVariable> variables{{L"MODULE", path}};
    RETURN_IF_FAILED(UnregisterRegistryScript(script, variables, HKEY_CLASSES_ROOT, RegistryScriptPart::ClassKeys, 0));
    std::vector<std::wstring> classes;
    RETURN_IF_FAILED(RegistryScriptClasses(script, variables, &classes));
    for (const std::wstring& clsid : classes) {
        if (ClassRegisteredInOtherView(clsid)) return S_OK;
    }
    if (!HasOtherBitness()) {
        return UnregisterRegistryScript(script, variables, HKEY_CLASSES_ROOT, RegistryScriptPart::SharedKeys, 0);
    }
    UniqueHkey root;
    RETURN_IF_FAILED(OpenClassesRoot(KEY_READ | KEY_WRITE, root.Put()));
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        UnregisterRegistryScript(script, variables, root.Get(), RegistryScriptPart::SharedKeys, view);
    }
    return S_OK;
}

// The type library from the module file itself, or else from the .tlb
// beside it; *loadedFrom names the file it came from.
HRESULT LoadModuleTypeLib(const std::wstring& modulePath, ComPtr<ITypeLib>* typeLib,
                          std::wstring* loadedFrom)
{
    const HRESULT hr = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, typeLib->Put());
    if (SUCCEEDED(hr)) {
        *loadedFrom = modulePath;
        return hr;
    }
    const std::wstring tlbPath = TypeLibPathBeside(modulePath);
    if (FAILED(LoadTypeLibEx(tlbPath.c_str(), REGKIND_NONE, typeLib->Put()))) return hr;
    *loadedFrom = tlbPath;
    return S_OK;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/' || c == L':'; }

class ScopedLibAttr {
public:
    explicit ScopedLibAttr(ITypeLib* typeLib) noexcept : m_typeLib(typeLib) {}
    ScopedLibAttr(const ScopedLibAttr&) = delete;
    ScopedLibAttr& operator=(const ScopedLibAttr&) = delete;
    ~ScopedLibAttr() { if (m_attr) m_typeLib->ReleaseTLibAttr(m_attr); }
    HRESULT Get() noexcept { return m_typeLib->GetLibAttr(&m_attr); }
    const TLIBATTR* operator->() const noexcept { return m_attr; }

private:
    ITypeLib* m_typeLib;
    TLIBATTR* m_attr = nullptr;
};

// TypeLib\{LIBID}\MAJOR.MINOR\LCID\PLATFORM, the numbers in hexadecimal as
// the registration writes them.
std::wstring TypeLibPlatformKey(REFGUID libid, WORD major, WORD minor, LCID lcid, const wchar_t* platform)
{
    wchar_t guid[40] = {};
    StringFromGUID2(libid, guid, 40);
    wchar_t numbers[64] = {};
    std::swprintf(numbers, 64, L"\\%x.%x\\%lx\\", static_cast<unsigned>(major), static_cast<unsigned>(minor),
                  static_cast<unsigned long>(lcid));
    return std::wstring(L"TypeLib\\") + guid + numbers + platform;
}

using UnRegisterTypeLibFn = HRESULT(STDAPICALLTYPE*)(REFGUID, WORD, WORD, LCID, SYSKIND);

void UnregisterTypeLib(HMODULE hModule)
{
    std::wstring path;
    std::wstring loadedFrom;
    ComPtr<ITypeLib> typeLib;
    if (FAILED(ModulePath(hModule, &path)) || FAILED(LoadModuleTypeLib(path, &typeLib, &loadedFrom))) {
        return;
    }
    ScopedLibAttr attr(typeLib.Get());
    if (FAILED(attr.Get())) return;
    // TypeLib\{LIBID}\1.0 is one key for both bitnesses, and its interfaces
    // serve both: while the other bitness's registration of the library is
    // there, only this bitness's entry goes.
    const bool win64 = attr->syskind == SYS_WIN64;
    const std::wstring own = TypeLibPlatformKey(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                                                win64 ? L"win64" : L"win32");
    const std::wstring other = TypeLibPlatformKey(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                                                  win64 ? L"win32" : L"win64");
    UniqueHkey otherKey;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, other.c_str(), 0, KEY_QUERY_VALUE, otherKey.Put()) == ERROR_SUCCESS) {
        RegDeleteKeyW(HKEY_CLASSES_ROOT, own.c_str());
        return;
    }
    UniqueLibrary oleaut(LoadLibraryW(L"oleaut32.dll"));
    if (!oleaut.Get()) return;
    auto unregister = reinterpret_cast<UnRegisterTypeLibFn>(
        reinterpret_cast<void*>(GetProcAddress(oleaut.Get(), "UnRegisterTypeLib")));
    if (!unregister) return;
    unregister(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
}

}  // namespace

std::wstring TypeLibPathBeside(const std::wstring& modulePath)
{
    size_t nameStart = 0;
    for (size_t i = 0; i < modulePath.size(); ++i) {
        if (IsSeparator(modulePath[i])) nameStart = i + 1;
    }
    const size_t dot = modulePath.rfind(L'.');
    const size_t stem = (dot == std::wstring::npos || dot < nameStart) ? modulePath.size() : dot;
    return modulePath.substr(0, stem) + L".tlb";
}

std::wstring FolderOf(const std::wstring& path)
{
    for (size_t i = path.size(); i > 0; --i) {
        if (IsSeparator(path[i - 1])) return path.substr(0, i);
    }
    return std::wstring();
}

HRESULT RegisterModule(HMODULE hModule, bool hasTypeLib) noexcept
{
    return com_boundary([&]() -> HRESULT {
        RETURN_IF_FAILED(RegisterScript(hModule));
        if (!hasTypeLib) return S_OK;

        std::wstring path;
        std::wstring loadedFrom;
        ComPtr<ITypeLib> typeLib;
        RETURN_IF_FAILED(ModulePath(hModule, &path));
        RETURN_IF_FAILED(LoadModuleTypeLib(path, &typeLib, &loadedFrom));
        std::wstring helpDir = FolderOf(path);
        return RegisterTypeLib(typeLib.Get(), &loadedFrom[0], helpDir.empty() ? nullptr : &helpDir[0]);
    });
}

void UnregisterModule(HMODULE hModule, bool hasTypeLib) noexcept
{
    com_boundary([&]() -> HRESULT {
        UnregisterScript(hModule);
        if (hasTypeLib) UnregisterTypeLib(hModule);
        return S_OK;
    });
}

}  // namespace dz
