// A route's map file (see map_file.h).
#include "router/map_file.h"

#include <windows.h>

#include "com/com.h"

namespace dz::router {

// Opens an existing file, checks its size against the limit and fills *text with a single read;
// after a false return *text may already be resized.
bool ReadMapFile(const std::wstring& path, std::string* text)
{
    const UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > static_cast<LONGLONG>(kMaxMapFileBytes)) return false;
    text->resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file skips the read and succeeds; a short read counts as failure.
    if (!text->empty() && (!ReadFile(file.Get(), &(*text)[0], static_cast<DWORD>(text->size()), &got, nullptr) ||
                           got != text->size()))
        return false;
    return true;
}

}  // namespace dz::router
