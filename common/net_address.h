// The net address parser: the dotted text a script passes to ConnectTo
// ("5.12.34.56.1.1") turned into the six bytes the router is given. Plain
// C++17 with no Windows header, so that it is tested and fuzzed natively.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dz {

inline constexpr size_t kNetAddressBytes = 6;

// Never fails. The text must hold exactly five dots within its first 23
// characters, else the address is all zeros. The numbers are then read as
// "%d.%d.%d.%d.%d.%d" reads them (leading white space, a sign, decimal
// digits taken modulo 2^32, the low byte kept); reading stops at the first
// mismatch, the numbers not read stay 0, and what follows the sixth number
// is ignored. A null text is the empty text.
void parse_net_address(const wchar_t* text, uint8_t out[kNetAddressBytes]) noexcept;

}  // namespace dz
