// The texts of an HRESULT (status_text.h).
#include "common/status_text.h"

#include <cstdio>

#include "common/status.h"

namespace dz::wire {

// Turns an HRESULT into text from its status table entry. Each describe function looks the number
// up once and falls back on a null name or message, to the hex form or the caller's text.
std::string hresult_hex(int32_t hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(hr)));
    return text;
}

std::string describe_name(int32_t hr)
{
    const StatusText t = find_status_text(hr);
    return t.name ? t.name : hresult_hex(hr);
}

std::string describe_meaning(int32_t hr, const char* fallback)
{
    const StatusText t = find_status_text(hr);
    if (t.message) return t.message;
    return fallback ? fallback : "";
}

std::string describe_status(int32_t hr, const char* fallback)
{
    const StatusText t = find_status_text(hr);
    if (!t.name) {
        std::string text = hresult_hex(hr) + ": ";
        // An empty fallback counts as none here, whereas describe_meaning returns it as it is.
        text += fallback && *fallback ? fallback : "not one of the codes of DaZozozo or of the script engines described here.";
        return text;
    }
    // The hex number is the entry's own, which may differ from hr.
    std::string text = std::string(t.name) + " (" + hresult_hex(t.hresult) + "): " + t.message;
    if (t.advice && *t.advice) text += std::string(" What to do: ") + t.advice;
    return text;
}

}  // namespace dz::wire
