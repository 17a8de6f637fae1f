/*
 * Turns a VARIANT into short text for test messages. Show first sends reals to NanBits, so that a
 * NaN appears by its bits, then formats by type; for arrays it calls ShowArray, which calls Show
 * again for each element, so nested arrays come out nested.
 */
#include "tests/support/variant_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace dzt {

std::string NanBits(const VARIANT& v)
{
    char b[32];
    if (V_VT(&v) == VT_R4) {
        uint32_t bits;
        std::memcpy(&bits, &V_R4(&v), 4);
        // A NaN has all exponent bits set and a fraction that is not zero: 7F800001 qualifies,
        // while 7F800000 is infinity and gives an empty string.
        if ((bits & 0x7F800000u) != 0x7F800000u || (bits & 0x007FFFFFu) == 0) return "";
        std::snprintf(b, sizeof b, "nan %08X", bits);
        return b;
    }
    // Every type but VT_R4 is read as eight bytes, so callers must pass only the two real types,
    // as Show does.
    uint64_t bits;
    std::memcpy(&bits, &V_R8(&v), 8);
    if ((bits & 0x7FF0000000000000ull) != 0x7FF0000000000000ull || (bits & 0x000FFFFFFFFFFFFFull) == 0) return "";
    std::snprintf(b, sizeof b, "nan %016llX", static_cast<unsigned long long>(bits));
    return b;
}

namespace {

std::string ShowArray(const VARIANT& v)
{
    std::string s = "[";
    SAFEARRAY* psa = V_ARRAY(&v);
    VARIANT* data = nullptr;
    if (!psa || FAILED(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)))) return "[?]";
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) s += (i ? ", " : "") + Show(data[i]);
    SafeArrayUnaccessData(psa);
    return s + "]";
}

}  // namespace

std::string Show(const VARIANT& v)
{
    char b[64];
    if ((V_VT(&v) == VT_R4 || V_VT(&v) == VT_R8) && !NanBits(v).empty())
        return (V_VT(&v) == VT_R4 ? "R4 " : "R8 ") + NanBits(v);
    switch (V_VT(&v)) {
    case VT_EMPTY: return "EMPTY";
    case VT_I2: std::snprintf(b, sizeof b, "I2 %d", V_I2(&v)); return b;
    case VT_I4: std::snprintf(b, sizeof b, "I4 %ld", static_cast<long>(V_I4(&v))); return b;
    case VT_R4: std::snprintf(b, sizeof b, "R4 %g", V_R4(&v)); return b;
    case VT_R8: std::snprintf(b, sizeof b, "R8 %g", V_R8(&v)); return b;
    case VT_UI1: std::snprintf(b, sizeof b, "UI1 %u", V_UI1(&v)); return b;
    // VARIANT_TRUE prints as -1.
    case VT_BOOL: std::snprintf(b, sizeof b, "BOOL %d", V_BOOL(&v)); return b;
    case VT_BSTR: {
        if (!V_BSTR(&v)) return "BSTR null";
        std::string s = "BSTR '";
        // The stored length sets the end, so characters after a NUL are shown too.
        for (UINT i = 0; i < SysStringLen(V_BSTR(&v)); ++i) {
            const wchar_t c = V_BSTR(&v)[i];
            if (c >= 0x20 && c < 0x7F) {
                s += static_cast<char>(c);
            } else {
                std::snprintf(b, sizeof b, "\\u%04X", c);
                s += b;
            }
        }
        return s + "'";
    }
    case VT_ARRAY | VT_VARIANT: return ShowArray(v);
    default: std::snprintf(b, sizeof b, "vt 0x%04X", V_VT(&v)); return b;
    }
}

}  // namespace dzt
