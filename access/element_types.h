// The six element types of the methods by address, as one table of types:
// the automation type, its VARIANT tag and value field, the width of the
// controller element and the conversion between the two. The scalar
// methods, the array reads and the array writes are each one
// implementation over these rows.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <type_traits>

#include "access/value_codec.h"

namespace dz {

// A controller element that carries the automation value's own bytes.
template <class T, VARTYPE VT>
struct PlainElement {
    using Value = T;
    static constexpr ULONG kWidth = sizeof(T);
    static constexpr VARTYPE kVt = VT;
    static void Encode(const T* value, unsigned char* out) noexcept { store_le(value, out); }
    static void Decode(const unsigned char* in, T* value) noexcept { load_le(in, value); }
};

// Boolean: one byte, 0x01/0x00 out, nonzero in as VARIANT_TRUE.
struct BoolElement {
    using Value = VARIANT_BOOL;
    static constexpr ULONG kWidth = 1;
    static constexpr VARTYPE kVt = VT_BOOL;
    static void Encode(const VARIANT_BOOL* value, unsigned char* out) noexcept { out[0] = bool_to_byte(*value); }
    static void Decode(const unsigned char* in, VARIANT_BOOL* value) noexcept { *value = byte_to_bool(in[0]); }
    static VARIANT_BOOL& Field(VARIANT& v) noexcept { return V_BOOL(&v); }
};

// 8-bit integer: carried unsigned (VT_UI1), whatever the methods' names say.
struct Int8Element : PlainElement<BYTE, VT_UI1> {
    static BYTE& Field(VARIANT& v) noexcept { return V_UI1(&v); }
};
struct Int16Element : PlainElement<SHORT, VT_I2> {
    static SHORT& Field(VARIANT& v) noexcept { return V_I2(&v); }
};
struct Int32Element : PlainElement<LONG, VT_I4> {
    static LONG& Field(VARIANT& v) noexcept { return V_I4(&v); }
};
struct Real32Element : PlainElement<FLOAT, VT_R4> {
    static FLOAT& Field(VARIANT& v) noexcept { return V_R4(&v); }
};
struct Real64Element : PlainElement<DOUBLE, VT_R8> {
    static DOUBLE& Field(VARIANT& v) noexcept { return V_R8(&v); }
};

// Index group, index offset and lengths reach the port as 32-bit patterns.
inline ULONG port_bits(LONG n) noexcept { return static_cast<ULONG>(n); }

}  // namespace dz
