// The encoding of controller values, shared by the methods by address, the
// array methods and the methods by name: little-endian elements with nothing
// before or after them (common/little_endian.h); booleans one byte,
// 0x01/0x00 out and nonzero in; 8-bit integers unsigned; integers two's
// complement; reals IEEE 754. The conversions here are the object's own.
#pragma once

#include <cstdint>

#include "common/little_endian.h"

namespace dz {

// A NaN has no integer value: every write of an integer or a boolean
// refuses one with the overflow HRESULT (DISP_E_OVERFLOW) and writes
// nothing. Tested by its bits, not by the platform's conversion, which
// differs between systems.
inline bool is_nan(double value) noexcept
{
    return value != value;
}

// A real truncated toward zero to a 32-bit signed integer (2.9 gives 2,
// -2.9 gives -2). A value whose truncation does not fit or an infinity
// gives INT32_MIN (0x80000000), the "integer indefinite" that the x86
// conversion instructions and the C run-time's conversion deliver for
// them, so that such a value behaves as it did there; the narrower
// integer elements then take its low bits (0x00, 0x0000). A NaN never
// comes here (is_nan).
inline int32_t truncate_to_int32(double value) noexcept
{
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The controller's boolean byte for an automation boolean: every one of
// the 16 bits counts, so VARIANT_TRUE, 1 and 0x0100 all give 0x01.
inline unsigned char bool_to_byte(int16_t automationBool) noexcept
{
    return automationBool != 0 ? 0x01 : 0x00;
}

// The automation boolean for a controller byte: nonzero is VARIANT_TRUE (-1).
inline int16_t byte_to_bool(unsigned char b) noexcept
{
    return b != 0 ? int16_t(-1) : int16_t(0);
}

}  // namespace dz
