// The net address parser: the dotted text a script passes to ConnectTo
// ("5.12.34.56.1.1") turned into the six bytes the router is given. Plain
// C++17 with no Windows header, so that it is tested and fuzzed natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dz {

inline constexpr size_t kNetAddressBytes = 6;

// The one net address with a built-in route: the soft controller on this
// machine at its default TCP port. The router's route table and dzcli's
// default are this.
inline constexpr uint8_t kBuiltInNetId[kNetAddressBytes] = {127, 0, 0, 1, 1, 1};

// Never fails. The text must hold exactly five dots within its first 23
// characters, else the address is all zeros. The numbers are then read as
// "%d.%d.%d.%d.%d.%d" reads them (leading white space, a sign, decimal
// digits taken modulo 2^32, the low byte kept); reading stops at the first
// mismatch, the numbers not read stay 0, and what follows the sixth number
// is ignored. A null text is the empty text.
void parse_net_address(const wchar_t* text, uint8_t out[kNetAddressBytes]) noexcept;

// The dotted text of an address ("127.0.0.1.1.1"), which parse_net_address
// reads back. May throw std::bad_alloc.
std::wstring format_net_address(const uint8_t address[kNetAddressBytes]);

}  // namespace dz
