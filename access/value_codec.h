// The encoding of controller values, shared by the methods by address, the
// array methods and the methods by name: little-endian elements with nothing
// before or after them; booleans one byte, 0x01/0x00 out and nonzero in;
// 8-bit integers unsigned; integers two's complement; reals IEEE 754.
//
// Plain C++ with no Windows header, so that the soft controller and the
// wire codec can use it natively as well.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace dz {

// On a little-endian host a value's bytes already are in controller order,
// and the codec moves them with one copy instead of byte by byte.
inline constexpr bool kHostLittleEndian =
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
#elif defined(_WIN32)
    true;
#else
    false;
#endif

// Stores the bytes of `value` little-endian at `out` (sizeof(T) bytes).
template <class T>
inline void encode_le(T value, unsigned char* out) noexcept
{
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
              std::conditional_t<sizeof(T) == 2, uint16_t,
              std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    static_assert(sizeof(U) == sizeof(T), "1, 2, 4 or 8 bytes");
    U bits;
    std::memcpy(&bits, &value, sizeof bits);
    if constexpr (kHostLittleEndian) {
        std::memcpy(out, &bits, sizeof bits);
    } else {
        for (size_t i = 0; i < sizeof bits; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

// Reads a T from sizeof(T) little-endian bytes at `in`.
template <class T>
inline T decode_le(const unsigned char* in) noexcept
{
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
              std::conditional_t<sizeof(T) == 2, uint16_t,
              std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    U bits = 0;
    if constexpr (kHostLittleEndian) {
        std::memcpy(&bits, in, sizeof bits);
    } else {
        for (size_t i = 0; i < sizeof bits; ++i) bits |= static_cast<U>(static_cast<U>(in[i]) << (8 * i));
    }
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Bit-exact variants of encode_le/decode_le that never hold the value in a
// register of its own type: on x86 a float or double loaded into the x87
// stack has a signalling NaN quietened, and "the bytes as they are" must
// hold for every bit pattern. They move the object representation only.
template <class T>
inline void store_le(const T* value, unsigned char* out) noexcept
{
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
              std::conditional_t<sizeof(T) == 2, uint16_t,
              std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    static_assert(sizeof(U) == sizeof(T), "1, 2, 4 or 8 bytes");
    U bits;
    std::memcpy(&bits, value, sizeof bits);
    encode_le(bits, out);
}

template <class T>
inline void load_le(const unsigned char* in, T* value) noexcept
{
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
              std::conditional_t<sizeof(T) == 2, uint16_t,
              std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    static_assert(sizeof(U) == sizeof(T), "1, 2, 4 or 8 bytes");
    const U bits = decode_le<U>(in);
    std::memcpy(value, &bits, sizeof bits);
}

// A real truncated toward zero to a 32-bit signed integer (2.9 gives 2,
// -2.9 gives -2). A value whose truncation does not fit, an infinity or a
// NaN gives INT32_MIN (0x80000000), the "integer indefinite" that the x86
// conversion instructions and the C run-time's conversion deliver for
// them, so that such a value behaves as it did there; the narrower
// integer elements then take its low bits (0x00, 0x0000).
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
