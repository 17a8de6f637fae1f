// The sizes that an array method can serve: a run whose bytes, or whose
// VARIANTs, do not fit in 32 bits is refused before any device request.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

namespace dz {

// The request length of `count` elements of `width` bytes, if both it and
// the size of `count` VARIANTs fit in 32 bits.
inline bool run_length(uint64_t count, ULONG width, ULONG* pLength) noexcept
{
    const uint64_t bytes = count * width;  // count < 2^32, width <= 8: no overflow
    if (bytes > UINT32_MAX || count * sizeof(VARIANT) > UINT32_MAX) return false;
    *pLength = static_cast<ULONG>(bytes);
    return true;
}

}  // namespace dz
