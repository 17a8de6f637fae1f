// The request trace's line format (see trace.h).
#include "common/trace.h"

#include <cinttypes>
#include <cstdio>

#include "common/little_endian.h"
#include "common/status.h"
#include "common/symbol_protocol.h"

namespace dz::wire {
namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void civil_from_days(int64_t z, int* year, unsigned* month, unsigned* day)
{
    // Adding 719468 counts days from 1 March of year 0, so a leap day falls at the end of a
    // counted year. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which is
    // 1970-01-01.
    z += 719468;
    // C++ division truncates toward zero; the shift by 146096 makes it round down for negative
    // days, which keeps doe within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
    // next calendar year.
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0));
}

// The most name bytes a line shows; a longer name ends in "...".
constexpr size_t kMostNameBytes = 255;

// A name as one word of the line: printable ASCII as it is, any other byte
// (a blank, a backslash, a byte of another code page) as \xNN.
void append_name(std::string& out, const std::string& name)
{
    // The limit counts bytes of the name, not characters written: an escaped byte takes four.
    const size_t n = name.size() < kMostNameBytes ? name.size() : kMostNameBytes;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Blanks separate the fields and a backslash starts an escape, so both are escaped
        // themselves: `a b` becomes `a\x20b`. Line ends are escaped too, so a name stays on its
        // line.
        if (c > 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    if (n < name.size()) out += "...";
}

}  // namespace

void trace_symbol_request(TraceRecord& r, const uint8_t* data, size_t length)
{
    if (!r.hasAddress) return;
    switch (r.group) {
    case symbol::kIndexGroupSymbolHandle:
    case symbol::kIndexGroupSymbolInfo:
    case symbol::kIndexGroupBrowse: {  // the parent; none for the root
        if (!data) return;
        size_t n = 0;
        while (n < length && data[n] != 0) ++n;
        // Stopping at the first zero byte keeps a browse request's continuation, or a terminator
        // sent with the name, out of the trace.
        r.symbolName.assign(reinterpret_cast<const char*>(data), n);
        return;
    }
    case symbol::kIndexGroupSymbolValue:
        // The handle of a value request travels as the index offset, so the data bytes are not
        // needed.
        r.hasHandle = true;
        r.handle = r.offset;
        return;
    case symbol::kIndexGroupFreeHandle:
        if (!data || length < symbol::kHandleSize) return;
        r.hasHandle = true;
        r.handle = get_u32(data);
        return;
    default:
        return;
    }
}

void trace_symbol_reply(TraceRecord& r, const uint8_t* data, size_t length)
{
    // The record's hresult must be set before this call, because a negative one means failure and
    // the reply then holds no handle.
    if (!r.hasAddress || r.group != symbol::kIndexGroupSymbolHandle || r.hresult < 0 || !data ||
        length < symbol::kHandleSize)
        return;
    r.hasHandle = true;
    r.handle = get_u32(data);
}

std::string format_trace_time(uint64_t unixMs)
{
    int year = 0;
    unsigned month = 0, day = 0;
    const uint64_t seconds = unixMs / 1000;
    civil_from_days(static_cast<int64_t>(seconds / 86400), &year, &month, &day);
    // The second within the day: 49501 prints as 13:45:01.
    const unsigned inDay = static_cast<unsigned>(seconds % 86400);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", year, month, day, inDay / 3600,
                  inDay / 60 % 60, inDay % 60, static_cast<unsigned>(unixMs % 1000));
    return text;
}

std::string format_trace_line(const TraceRecord& r, uint64_t unixMs)
{

    // This text stands when the operation has no address, so each line has both fields.
    char address[48] = "group=- offset=-";
    if (r.hasAddress)
        std::snprintf(address, sizeof address, "group=0x%" PRIX32 " offset=0x%" PRIX32, r.group, r.offset);
    const char* name = hresult_name(r.hresult);
    char line[256];
    // The peer and the route are appended to the string directly, so the size of the line buffer
    // does not limit them.
    std::string out = format_trace_time(unixMs) + " " + r.peerKey + "=";
    out += r.peer.empty() ? "-" : r.peer;
    std::snprintf(line, sizeof line, " port=%" PRIu32 " route=", r.targetPort);
    out += line;
    out += r.route.empty() ? "-" : r.route;
    char result[64] = "- none";
    // The cast prints a negative hresult as eight hex digits; a code without a name shows "-".
    if (r.answered)
        std::snprintf(result, sizeof result, "0x%08" PRIX32 " %s", static_cast<uint32_t>(r.hresult), name ? name : "-");
    std::snprintf(line, sizeof line, " op=%s %s write=%" PRIu32 " read=%" PRIu32 " result=%s us=%" PRIu64,
                  r.operation, address, r.writeLength, r.readLength, result, r.microseconds);
    out += line;
    if (!r.symbolName.empty()) {
        out += " name=";
        append_name(out, r.symbolName);
    }
    if (r.hasHandle) {
        std::snprintf(line, sizeof line, " handle=0x%" PRIX32, r.handle);
        out += line;
    }
    for (const TraceCall& c : r.calls) {
        out += " ua=";
        append_name(out, c.service);
        if (c.requestHandle != 0) out += " req=" + std::to_string(c.requestHandle);
        // At most kMostTraceNodes nodes are written; with 11 nodes the line shows 8 and ends the
        // call with more=3.
        const size_t shown = c.nodes.size() < kMostTraceNodes ? c.nodes.size() : kMostTraceNodes;
        for (size_t i = 0; i < shown; ++i) {
            const TraceNode& n = c.nodes[i];
            out += " node=";
            append_name(out, n.id);
            // A null attribute means that the call concerns the node's value, and nothing is
            // written for it.
            if (n.attribute) {
                out += " attr=";
                append_name(out, n.attribute);
            }
            if (!n.path.empty()) {
                out += " path=";
                append_name(out, n.path);
            }
            if (!n.range.empty()) {
                out += " range=";
                append_name(out, n.range);
            }
        }
        if (shown < c.nodes.size()) out += " more=" + std::to_string(c.nodes.size() - shown);
    }
    out += "\r\n";
    return out;
}

}  // namespace dz::wire
