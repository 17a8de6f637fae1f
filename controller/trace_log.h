// The soft controller's request trace (--trace FILE): one line per request
// it answers, in the router's format (common/trace.h) with client=ADDRESS:PORT
// where the router writes net=, so that both sides of a run read alike. A
// Batch has a line per item. Each line is appended with one write, so that
// the lines of its connection threads, and of other programs appending to
// the same file, never cut into each other. Writing never fails a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/trace.h"
#include "common/wire_codec.h"

namespace dz::controller {

class TraceLog {
public:
    TraceLog() = default;
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // Opens the file for appending (created when missing); false with the
    // reason in `error`.
    bool open(const std::string& path, std::string& error);

    // What a frame's lines say of the request, taken from it while it is
    // held: the request as `frame` holds it (null when only its header was
    // read). The frame may go once this returns.
    struct Pending {
        std::vector<wire::TraceRecord> lines;   // one, or one per Batch item
        std::vector<wire::BatchItem> items;     // a Batch's, without their bytes
    };
    static Pending describe(const std::string& client, const wire::Header& header, const uint8_t* frame,
                            size_t size) noexcept;

    // Appends the lines with the result of the reply sent (empty: none) and
    // the microseconds from the header's arrival to the reply sent.
    void finish(Pending& pending, const std::vector<uint8_t>& reply, uint64_t microseconds) noexcept;

private:
    void append(const std::string& line) noexcept;

#ifdef _WIN32
    void* m_file = nullptr;  // HANDLE
#else
    int m_fd = -1;
#endif
};

}  // namespace dz::controller
