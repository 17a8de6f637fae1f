// The router's request trace (see trace_file.h).
#include "router/trace_file.h"

#include <mutex>
#include <set>

namespace dz::router {
namespace {

// The paths already reported in this process.
std::mutex g_reportedLock;
std::set<std::wstring> g_reported;

uint64_t UnixMilliseconds() noexcept;

// The router's own event log: DaZozozoRouter.log in the user's temporary
// folder (%TEMP%), which every user can write, where the module's own
// folder (under Program Files) is often not writable. One line per event:
// the time (UTC), the process and its program, the message.
void AppendEvent(const std::wstring& message) noexcept
{
    try {
        wchar_t folder[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
        if (n == 0 || n > MAX_PATH) return;
        wchar_t program[MAX_PATH + 1] = L"";
        GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
        const std::string line = wire::format_trace_time(UnixMilliseconds()) + " pid=" + std::to_string(GetCurrentProcessId()) + " program=" +
                                 TraceText(program) + " " + TraceText(message) + "\r\n";
        const std::wstring path = std::wstring(folder) + kEventLogName;
        const HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(h);
    } catch (...) {
        // No memory for the line: the debug output still has it.
    }
}

void ReportOnce(const std::wstring& path, DWORD error) noexcept
{
    try {
        std::lock_guard<std::mutex> lock(g_reportedLock);
        if (!g_reported.insert(path).second) return;
        const std::wstring text = L"DaZozozoRouter: the trace file \"" + path + L"\" cannot be opened (error " +
                                  std::to_wstring(error) + L"); requests are not traced";
        OutputDebugStringW((text + L"\n").c_str());
        AppendEvent(text);
    } catch (...) {
        // No memory for the report: the trace stays off all the same.
    }
}

uint64_t UnixMilliseconds() noexcept
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601
    return ticks > kUnixEpoch ? (ticks - kUnixEpoch) / 10000 : 0;
}

}  // namespace

std::shared_ptr<TraceFile> TraceFile::Open(const std::wstring& path) noexcept
{
    if (path.empty()) return nullptr;
    // Appending only: every write goes to the end of the file, also when
    // other ports and processes write the same file.
    UniqueFileHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        ReportOnce(path, GetLastError());
        return nullptr;
    }
    try {
        return std::make_shared<TraceFile>(std::move(file));
    } catch (...) {
        return nullptr;  // the holder closed the file
    }
}

void TraceFile::Write(const wire::TraceRecord& record) noexcept
{
    try {
        const std::string line = wire::format_trace_line(record, UnixMilliseconds());
        // An appending handle alone does not make a write atomic everywhere
        // (under Wine two writers can meet at the same end of the file and
        // one line overwrites the other), so every writer of the file, in
        // this process or another, holds the file's lock while it appends.
        // The lock lies far past any end the file reaches, so readers are
        // never kept out. Without the lock the line is written all the same.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(wire::kTraceLockOffset);
        at.OffsetHigh = static_cast<DWORD>(wire::kTraceLockOffset >> 32);
        const bool locked = LockFileEx(m_file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
        DWORD written = 0;
        WriteFile(m_file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        if (locked) UnlockFileEx(m_file.Get(), 0, 1, 0, &at);
    } catch (...) {
        // No memory for the line: it is lost, the request is not.
    }
}

int64_t TraceClock() noexcept
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

uint64_t TraceMicroseconds(int64_t start) noexcept
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    const int64_t elapsed = TraceClock() - start;
    if (f.QuadPart <= 0 || elapsed < 0) return 0;
    return static_cast<uint64_t>(elapsed) / static_cast<uint64_t>(f.QuadPart) * 1000000u +
           static_cast<uint64_t>(elapsed) % static_cast<uint64_t>(f.QuadPart) * 1000000u /
               static_cast<uint64_t>(f.QuadPart);
}

std::string TraceText(const std::wstring& text)
{
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace dz::router
