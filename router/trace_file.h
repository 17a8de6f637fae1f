// The router's request trace file: when the setting TraceFile names a file,
// each Connect and each request of the ports it hands out (traced_port.h)
// appends one line, in the format of common/trace.h. Off by default.
//
// Tracing never fails a request: a line that cannot be written is lost. A
// file that cannot be opened is reported once per process and path with
// OutputDebugString and a line in the router's event log (kEventLogName in
// the user's temporary folder), and the requests go on untraced.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "com/com.h"
#include "common/trace.h"

namespace dz::router {

// The router's own event log, in the folder that GetTempPath names.
inline constexpr wchar_t kEventLogName[] = L"DaZozozoRouter.log";

class TraceFile {
public:
    // The file opened for appending, or null: for an empty path, and for a
    // file that cannot be opened (then reported).
    static std::shared_ptr<TraceFile> Open(const std::wstring& path) noexcept;

    explicit TraceFile(UniqueFileHandle file) noexcept : m_file(std::move(file)) {}
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Appends the record's line with one write, so that lines of other
    // ports and processes appending to the same file never cut into it.
    // Never fails.
    void Write(const wire::TraceRecord& record) noexcept;

private:
    UniqueFileHandle m_file;
};

// A clock for the microseconds of a request.
int64_t TraceClock() noexcept;
uint64_t TraceMicroseconds(int64_t start) noexcept;

// UTF-16 to UTF-8, for the trace's text fields.
std::string TraceText(const std::wstring& text);

}  // namespace dz::router
