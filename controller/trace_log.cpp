// The soft controller's request trace (see trace_log.h).
#include "controller/trace_log.h"

#include <chrono>
#include <cstring>

#include "common/status.h"
#include "common/trace.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace dz::controller {
namespace {

uint64_t unix_milliseconds()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

const char* item_operation(wire::Command c)
{
    switch (c) {
    case wire::Command::Read: return "Batch:Read";
    case wire::Command::Write: return "Batch:Write";
    default: return "Batch:ReadWrite";
    }
}

}  // namespace

TraceLog::~TraceLog()
{
#ifdef _WIN32
    if (m_file)
        CloseHandle(m_file);
#else
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

bool TraceLog::open(const std::string& path, std::string& error)
{
#ifdef _WIN32
    const HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "error " + std::to_string(GetLastError());
        return false;
    }
    m_file = h;
#else
    // O_APPEND: each write lands whole at the end of the file, whoever else
    // appends to it. O_NONBLOCK: a FIFO that nobody reads is refused at
    // once (ENXIO) instead of holding the start-up, and a full one loses a
    // line instead of holding a request; a regular file is not affected.
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (m_fd < 0) {
        error = errno == ENXIO ? std::string("a FIFO that nobody reads") : std::strerror(errno);
        return false;
    }
#endif
    return true;
}

void TraceLog::append(const std::string& line) noexcept
{
#ifdef _WIN32
    // Under the lock of the byte every writer locks, the router too.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(wire::kTraceLockOffset);
    at.OffsetHigh = static_cast<DWORD>(wire::kTraceLockOffset >> 32);
    const bool locked = LockFileEx(m_file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
    DWORD written = 0;
    WriteFile(m_file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (locked)
        UnlockFileEx(m_file, 0, 1, 0, &at);
#else
    // The lock that the router's trace and the Windows build take, on the
    // same byte: under Wine that lock is this one, so the lines of a
    // router in a Wine process appending to the same file never meet ours
    // (its append is not atomic against ours without it). A short write
    // (a full disk) loses the rest of the line.
    flock at{};
    at.l_type = F_WRLCK;
    at.l_whence = SEEK_SET;
    at.l_start = static_cast<off_t>(wire::kTraceLockOffset);
    at.l_len = 1;
    const bool locked = fcntl(m_fd, F_SETLKW, &at) == 0;
    const ssize_t n = ::write(m_fd, line.data(), line.size());
    (void)n;
    if (locked) {
        at.l_type = F_UNLCK;
        fcntl(m_fd, F_SETLK, &at);
    }
#endif
}

TraceLog::Pending TraceLog::describe(const std::string& client, const wire::Header& header,
                                     const uint8_t* frame, size_t size) noexcept
{
    Pending p;
    try {
        wire::TraceRecord r;
        r.peerKey = "client";
        r.peer = client;
        r.targetPort = header.target_port;
        r.operation = wire::command_name(header.command);
        wire::Request req;
        if (!frame || wire::decode_request(frame, size, req) != wire::DecodeStatus::Ok) {
            p.lines.push_back(r);  // the header is all there is
            return p;
        }
        switch (req.command) {
        case wire::Command::Read:
        case wire::Command::Write:
        case wire::Command::ReadWrite:
            r.hasAddress = true;
            r.group = req.index_group;
            r.offset = req.index_offset;
            r.readLength = req.read_length;
            r.writeLength = req.data_length;
            wire::trace_symbol_request(r, req.data, req.data_length);
            break;
        case wire::Command::ReadState:
            r.readLength = wire::kStateReplyPayload;
            break;
        case wire::Command::WriteControl:
            r.writeLength = req.data_length;
            break;
        case wire::Command::Batch:
            if (wire::decode_batch_items(req, p.items) != wire::DecodeStatus::Ok || p.items.empty()) {
                p.items.clear();
                break;
            }
            for (wire::BatchItem& item : p.items) {
                wire::TraceRecord line = r;
                line.operation = item_operation(item.command);
                line.hasAddress = true;
                line.group = item.index_group;
                line.offset = item.index_offset;
                line.readLength = item.read_length;
                line.writeLength = item.data_length;
                wire::trace_symbol_request(line, item.data, item.data_length);
                p.lines.push_back(line);
                item.data = nullptr;  // the frame's, about to go
            }
            return p;
        default:
            break;
        }
        p.lines.push_back(r);
    } catch (...) {
        p.lines.clear();  // no memory for the lines: they are lost
    }
    return p;
}

void TraceLog::finish(Pending& pending, const std::vector<uint8_t>& reply, uint64_t microseconds) noexcept
{
    try {
        wire::Header answer;
        const bool answered = reply.size() >= wire::kHeaderSize &&
                              wire::decode_header(reply.data(), wire::kHeaderSize, answer) == wire::DecodeStatus::Ok;
        // A successful Batch reply has each item's own result.
        std::vector<wire::BatchResult> results(pending.items.size());
        const bool each = answered && answer.result == 0 && !pending.items.empty() &&
                          pending.items.size() == pending.lines.size() &&
                          wire::decode_batch_reply(reply.data() + wire::kHeaderSize,
                                                   static_cast<uint32_t>(reply.size() - wire::kHeaderSize),
                                                   pending.items.data(), pending.items.size(),
                                                   results.data()) == wire::DecodeStatus::Ok;
        const uint64_t now = unix_milliseconds();
        std::string text;
        for (size_t i = 0; i < pending.lines.size(); ++i) {
            wire::TraceRecord& r = pending.lines[i];
            r.answered = answered;
            r.hresult = answered ? wire::hresult_from_result(each ? results[i].result : answer.result) : 0;
            r.microseconds = microseconds;
            if (each)
                wire::trace_symbol_reply(r, results[i].data, results[i].length);
            else if (answered && pending.items.empty())
                wire::trace_symbol_reply(r, reply.data() + wire::kHeaderSize, reply.size() - wire::kHeaderSize);
            text += wire::format_trace_line(r, now);
        }
        if (!text.empty())
            append(text);
    } catch (...) {
        // No memory for the lines: they are lost, the request is not.
    }
}

}  // namespace dz::controller
