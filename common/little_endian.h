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

// Stores the bytes of the integer `value` little-endian at `out`
// (sizeof(T) bytes). Integers only: a real held by value may pass through
// the x87 stack, which quietens a signalling NaN; reals move with
// store_le/load_le below, which copy their bytes.
template <class T>
inline void encode_le(T value, unsigned char* out) noexcept
{
    static_assert(std::is_integral<T>::value, "integers only: reals move as bytes, with store_le");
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

// Reads the integer T from sizeof(T) little-endian bytes at `in`.
// Integers only, as encode_le.
template <class T>
inline T decode_le(const unsigned char* in) noexcept
{
    static_assert(std::is_integral<T>::value, "integers only: reals move as bytes, with load_le");
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
              std::conditional_t<sizeof(T) == 2, uint16_t,
              std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    U bits = 0;
    if constexpr (kHostLittleEndian) {
        std::memcpy(&bits, in, sizeof bits);
    } else {
        for (size_t i = 0; i < sizeof bits; ++i) bits |= static_cast<U>(static_cast<U>(in[i]) << (8 * i));
    }
    return static_cast<T>(bits);
}

// The address of an object's bytes, with the object's type hidden from the
// optimiser. Copying a float through memcpy is not enough by itself: the
// optimiser may fold the copy into a load and a store of the float's own
// type, and on x86 without SSE2 those go through the x87 stack, which
// quietens a signalling NaN. Through an address whose target it cannot
// know, a copy can only be a move of bytes.
inline const unsigned char* opaque_bytes(const void* p) noexcept
{
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(bytes));
#endif
    return bytes;
}
inline unsigned char* opaque_bytes(void* p) noexcept
{
    return const_cast<unsigned char*>(opaque_bytes(static_cast<const void*>(p)));
}

// The variants of encode_le/decode_le for any plain value, reals included:
// they take the value by address and move its object representation as an
// integer of its width, so that "the bytes as they are" holds for every bit
// pattern (a signalling NaN's included).
template <class T>
inline void store_le(const T* value, unsigned char* out) noexcept
{
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
              std::conditional_t<sizeof(T) == 2, uint16_t,
              std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    static_assert(sizeof(U) == sizeof(T), "1, 2, 4 or 8 bytes");
    U bits;
    std::memcpy(&bits, opaque_bytes(value), sizeof bits);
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
    std::memcpy(opaque_bytes(value), &bits, sizeof bits);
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
