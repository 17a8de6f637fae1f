// The conversions of a value by name between controller bytes and
// automation, by the data-type table: what ReadVar hands out for the bytes
// it read, and the bytes that WriteVar sends for the value it was given.
// Every reader and writer by name (the object's ReadVar and WriteVar, the
// list's items) converts through these, so a value by name reads and
// writes the same whichever class moves it.
#pragma once

#include "com/com.h"
#include "symbols/symbol_service.h"

namespace dz {

// Stores the controller bytes of a numeric or boolean code into `out`,
// which receives the code's automation type; zero-filled bytes give a zero
// of that type. `bytes` holds at least type.bytes bytes.
void DecodeSymbolScalar(const SymbolType& type, const unsigned char* bytes, VARIANT* out) noexcept;

// A string variable's nSize bytes as a VT_BSTR: the text is what comes
// before the first zero byte among them, or all nSize bytes if none is
// zero; it never runs past them. nSize 0 gives an empty string. `out` is
// set only on success.
HRESULT DecodeSymbolString(const unsigned char* bytes, ULONG nSize, VARIANT* out) noexcept;

// The bytes of one value write: a scalar in `scalar`, a string in `text`;
// `data` and `length` say what to send.
struct EncodedValue {
    unsigned char scalar[8] = {};
    HeapBlock text;
    const unsigned char* data = nullptr;
    ULONG length = 0;
};

// WriteVar's conversion of `value` for a variable of `type` (and, for a
// string, of nSize bytes). The value is worked on in a copy made with
// VariantCopyInd, so that a script variable (VT_BYREF|VT_VARIANT) is
// written exactly as its value would be and the caller's VARIANT is never
// changed; a by-reference value whose pointer is null is E_INVALIDARG. A
// refused conversion returns its failure and leaves nothing to send, with
// one exception: an integer argument reaches an integer variable as its
// low-order bytes, whatever its range. A string variable of size 0 is
// kHrInsufficientBuffer.
HRESULT EncodeSymbolValue(const SymbolType& type, ULONG nSize, const VARIANT& value, EncodedValue* out) noexcept;

}  // namespace dz
