// The net address parser (see net_address.h).
#include "common/net_address.h"

#include <cwctype>

namespace dz {
namespace {

// Characters looked at for the count of dots.
constexpr int kDotWindow = 23;
constexpr int kDots = static_cast<int>(kNetAddressBytes) - 1;

// One "%d" of the run-time's scan: white space, a sign, decimal digits,
// accumulated modulo 2^32 (so 4294967297 reads as 1). Returns false when
// no digit follows.
bool scan_int(const wchar_t*& p, uint32_t* value) noexcept
{
    while (*p && std::iswspace(static_cast<wint_t>(*p))) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = (*p++ == L'-');
    if (*p < L'0' || *p > L'9') return false;
    uint32_t v = 0;
    while (*p >= L'0' && *p <= L'9') v = v * 10u + static_cast<uint32_t>(*p++ - L'0');
    *value = negative ? 0u - v : v;
    return true;
}

}  // namespace

void parse_net_address(const wchar_t* text, uint8_t out[kNetAddressBytes]) noexcept
{
    for (size_t i = 0; i < kNetAddressBytes; ++i) out[i] = 0;
    if (!text || !*text) return;

    int dots = 0;
    for (int i = 0; i < kDotWindow && text[i]; ++i)
        if (text[i] == L'.') ++dots;
    if (dots != kDots) return;

    const wchar_t* p = text;
    for (size_t i = 0; i < kNetAddressBytes; ++i) {
        if (i > 0) {
            if (*p != L'.') return;
            ++p;
        }
        uint32_t value = 0;
        if (!scan_int(p, &value)) return;
        out[i] = static_cast<uint8_t>(value & 0xFFu);
    }
}

std::wstring format_net_address(const uint8_t address[kNetAddressBytes])
{
    std::wstring text;
    for (size_t i = 0; i < kNetAddressBytes; ++i) {
        if (i > 0) text += L'.';
        text += std::to_wstring(address[i]);
    }
    return text;
}

}  // namespace dz
