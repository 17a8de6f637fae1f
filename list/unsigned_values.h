// How the list carries the unsigned data types, by name and in areas: as an
// automation type that holds every value of the type as the number it is,
// so that a UINT16 of 40000 reads 40000 (the object's methods keep their
// own types, in which it reads -25536):
//
//   UInt8   Byte    (VT_UI1), as everywhere
//   UInt16  Long    (VT_I4), 0 to 65535
//   UInt32  Double  (VT_R8), 0 to 4294967295, every value exact
//
// The automation types VT_UI2 and VT_UI4 are not used: VBScript cannot
// compute with them. Writes take those values back (and whatever the
// object's writes of the same type take, so that a negative integer still
// writes its low-order bits).
#pragma once

#include "access/array_codec.h"
#include "symbols/symbol_service.h"
#include "symbols/symbol_values.h"

namespace dz {

// An unsigned 16-bit controller element read as a Long.
struct UInt16Value {
    static constexpr ULONG kWidth = 2;
    static constexpr VARTYPE kVt = VT_I4;
    static void Decode(const unsigned char* in, LONG* value) noexcept { *value = decode_le<uint16_t>(in); }
    static LONG& Field(VARIANT& v) noexcept { return V_I4(&v); }
};

// An unsigned 32-bit controller element read as a Double.
struct UInt32Value {
    static constexpr ULONG kWidth = 4;
    static constexpr VARTYPE kVt = VT_R8;
    static void Decode(const unsigned char* in, DOUBLE* value) noexcept { *value = decode_le<uint32_t>(in); }
    static DOUBLE& Field(VARIANT& v) noexcept { return V_R8(&v); }
};

// An unsigned 32-bit element written from a real: a whole part from 0 to
// 4294967295 as itself, anything else as the 32-bit integer elements take
// it (the low bits of its truncation).
struct UInt32Target : IntegerTarget<Int32Element> {
    static void FromDouble(const double& value, unsigned char* out) noexcept
    {
        if (value >= 0.0 && value < 4294967296.0) {
            encode_le(static_cast<uint32_t>(value), out);
        } else {
            IntegerTarget<Int32Element>::FromDouble(value, out);
        }
    }
    static void FromSingle(const float& value, unsigned char* out) noexcept { FromDouble(value, out); }
};

// A variable's bytes as the list hands them out: the unsigned 16- and
// 32-bit codes as above, every other code as ReadVar reads it.
inline void DecodeListScalar(const SymbolType& type, const unsigned char* bytes, VARIANT* out) noexcept
{
    switch (type.code) {
    case symbol::DataTypeCode::UInt16: FillElements<UInt16Value>(bytes, out, 1); break;
    case symbol::DataTypeCode::UInt32: FillElements<UInt32Value>(bytes, out, 1); break;
    default: DecodeSymbolScalar(type, bytes, out); break;
    }
}

// The bytes the list writes to a variable: for the unsigned 16- and 32-bit
// codes a value that converts to the unsigned type in range is written as
// that; every other value, and every other code, as WriteVar writes it.
inline HRESULT EncodeListValue(const SymbolType& type, ULONG nSize, const VARIANT& value, EncodedValue* out) noexcept
{
    const bool u16 = type.code == symbol::DataTypeCode::UInt16;
    const bool u32 = type.code == symbol::DataTypeCode::UInt32;
    if (u16 || u32) {
        UniqueVariant converted;
        const bool byReference = (V_VT(&value) & VT_BYREF) != 0;
        if ((!byReference || V_BYREF(&value) != nullptr) &&
            SUCCEEDED(VariantChangeType(converted.Get(), const_cast<VARIANT*>(&value), 0, u16 ? VT_UI2 : VT_UI4))) {
            if (u16) {
                encode_le<uint16_t>(V_UI2(converted.Get()), out->scalar);
            } else {
                encode_le<uint32_t>(V_UI4(converted.Get()), out->scalar);
            }
            out->data = out->scalar;
            out->length = type.bytes;
            return S_OK;
        }
    }
    return EncodeSymbolValue(type, nSize, value, out);
}

}  // namespace dz
