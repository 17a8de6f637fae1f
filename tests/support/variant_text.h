// What the C++ tests share for strings and VARIANTs: a BSTR held for one
// test, and a VARIANT as text, so that a mismatch prints both values.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace dzt {

// A BSTR for one test, freed on scope exit; `text` may hold zero
// characters, or characters after a NUL.
class Bstr {
public:
    explicit Bstr(const std::wstring& text)
        : m_s(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(m_s); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR Get() const { return m_s; }

private:
    BSTR m_s;
};

// A NaN's bit pattern as text ("nan 7F800001"), or empty for a number.
// The bits are copied, never loaded as a real, so that a signalling NaN
// shows as it is.
std::string NanBits(const VARIANT& v);

// "I2 -2", "R4 nan 7F800001", "BSTR 'a\u0000b'", "BSTR null", "EMPTY",
// "[I4 1, EMPTY]" for a VT_ARRAY|VT_VARIANT, "vt 0x0011" for the rest.
std::string Show(const VARIANT& v);

}  // namespace dzt
