// The little-endian codec of the whole system: the wire codec's frames,
// the soft controller's memory and configuration, and the object's values
// all pack and unpack their integers and reals with these functions.
// Explicit widths, no alignment needed, and no Windows header, so that the
// same code builds natively and for Windows.
#pragma once

#include <cstddef>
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

// The low `width` bytes (at most 8) of `bits`, little-endian: an integer
// whose width is known only at run time.
inline void encode_le_low_bytes(uint64_t bits, unsigned char* out, size_t width) noexcept
{
    for (size_t i = 0; i < width && i < sizeof bits; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// Fixed-width shorthands for the protocol's fields.
inline void put_u16(uint8_t* p, uint16_t v) noexcept { encode_le<uint16_t>(v, p); }
inline void put_u32(uint8_t* p, uint32_t v) noexcept { encode_le<uint32_t>(v, p); }
inline uint16_t get_u16(const uint8_t* p) noexcept { return decode_le<uint16_t>(p); }
inline uint32_t get_u32(const uint8_t* p) noexcept { return decode_le<uint32_t>(p); }

}  // namespace dz
