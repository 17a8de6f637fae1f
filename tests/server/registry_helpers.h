// Registry helpers of the server tests: a scratch key that is gone again
// after the test, HKEY_CLASSES_ROOT redirected to it for this process, and a
// dump of a key tree as sorted lines, so that a test compares everything that
// was written (and nothing else) with one expected table.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace dzt {

// A key under HKCU\Software\DaZozozoTest, unique to the process and the
// purpose, empty at first and deleted with its contents on scope exit.
class ScratchKey {
public:
    explicit ScratchKey(const std::wstring& purpose)
        : m_path(L"Software\\DaZozozoTest\\" + purpose + L"-" + std::to_wstring(GetCurrentProcessId()))
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        const LONG error = RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        EXPECT_EQ(error, ERROR_SUCCESS) << "scratch key not created";
    }
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;
    ~ScratchKey()
    {
        if (m_key) RegCloseKey(m_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        // The common parent goes with the last scratch key (deleting a key
        // that still has subkeys fails and leaves it).
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\DaZozozoTest");
    }
    HKEY Get() const { return m_key; }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
    HKEY m_key = nullptr;
};

// HKEY_CLASSES_ROOT of this process is `key` for the guard's life.
class ClassesRootRedirect {
public:
    explicit ClassesRootRedirect(HKEY key)
    {
        EXPECT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, key), ERROR_SUCCESS);
    }
    ClassesRootRedirect(const ClassesRootRedirect&) = delete;
    ClassesRootRedirect& operator=(const ClassesRootRedirect&) = delete;
    ~ClassesRootRedirect() { RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr); }
};

inline bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The string value `name` (null: the default value) of root\path, or
// "<missing>" when the key or the value does not exist.
inline std::wstring ReadString(HKEY root, const std::wstring& path, const wchar_t* name = nullptr)
{
    wchar_t data[1024];
    DWORD bytes = sizeof data;
    DWORD type = 0;
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_ANY, &type, data, &bytes) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    if (type != REG_SZ) return L"<type " + std::to_wstring(type) + L">";
    return std::wstring(data, wcsnlen(data, bytes / sizeof(wchar_t)));
}

namespace detail {

inline void DumpInto(HKEY key, const std::wstring& path, std::vector<std::wstring>* lines)
{
    if (!path.empty()) lines->push_back(path);
    for (DWORD i = 0; i < 1000; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t data[1024];
        DWORD bytes = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                          &bytes) != ERROR_SUCCESS) {
            break;
        }
        const std::wstring valueName = nameLength ? std::wstring(name, nameLength) : L"@";
        const std::wstring text = type == REG_SZ ? std::wstring(data, wcsnlen(data, bytes / sizeof(wchar_t)))
                                                 : L"<type " + std::to_wstring(type) + L">";
        lines->push_back(path + L"|" + valueName + L"=" + text);
    }
    for (DWORD i = 0; i < 1000; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        HKEY sub = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        DumpInto(sub, path.empty() ? name : path + L"\\" + name, lines);
        RegCloseKey(sub);
    }
}

}  // namespace detail

// Every key below `key` as a line "a\b" and every value as "a\b|name=data"
// ("@" for the default value), sorted.
inline std::vector<std::wstring> DumpKey(HKEY key)
{
    std::vector<std::wstring> lines;
    detail::DumpInto(key, L"", &lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline std::vector<std::wstring> Sorted(std::vector<std::wstring> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace dzt
