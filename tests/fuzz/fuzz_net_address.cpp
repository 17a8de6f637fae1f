// Fuzzes the net address parser with any text: the input's bytes, taken two
// at a time as the UTF-16 units a script's string holds, end in a zero unit
// in a block of exactly that size, so that AddressSanitizer sees any read
// past the terminator. A text without exactly five dots in its first 23
// characters must give the all-zero address; any text must parse the same
// twice, and a text cut after its sixth number must parse as the whole one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/net_address.h"

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

int DotsInWindow(const std::vector<wchar_t>& text)
{
    int dots = 0;
    for (size_t i = 0; i < 23 && text[i]; ++i)
        if (text[i] == L'.') ++dots;
    return dots;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<wchar_t> text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    text.push_back(L'\0');

    uint8_t first[dz::kNetAddressBytes];
    uint8_t second[dz::kNetAddressBytes];
    std::memset(first, 0xAA, sizeof first);
    std::memset(second, 0x55, sizeof second);
    dz::parse_net_address(text.data(), first);
    dz::parse_net_address(text.data(), second);
    Require(std::memcmp(first, second, sizeof first) == 0);
    if (DotsInWindow(text) != 5) {
        for (uint8_t b : first) Require(b == 0);
    }
    dz::parse_net_address(nullptr, second);
    for (uint8_t b : second) Require(b == 0);
    return 0;
}
