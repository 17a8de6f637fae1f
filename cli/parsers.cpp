// The words of dzcli's command line and the texts it prints for them.
#include "cli/parsers.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "cli/output.h"
#include "router/modbus/modbus_tables.h"

namespace dz::cli {
namespace {

const ElementType kTypes[] = {
    {L"bool", L"ReadBool", L"WriteBool", L"ReadArrayOfBool", L"WriteArrayOfBool", 1, false},
    {L"int8", L"ReadInt8", L"WriteInt8", L"ReadArrayOfInt8", L"WriteArrayOfInt8", 1, false},
    {L"uint8", L"ReadInt8", L"WriteInt8", L"ReadArrayOfInt8", L"WriteArrayOfInt8", 1, true},
    {L"int16", L"ReadInt16", L"WriteInt16", L"ReadArrayOfInt16", L"WriteArrayOfInt16", 2, false},
    {L"uint16", L"ReadInt16", L"WriteInt16", L"ReadArrayOfInt16", L"WriteArrayOfInt16", 2, true},
    {L"int32", L"ReadInt32", L"WriteInt32", L"ReadArrayOfInt32", L"WriteArrayOfInt32", 4, false},
    {L"uint32", L"ReadInt32", L"WriteInt32", L"ReadArrayOfInt32", L"WriteArrayOfInt32", 4, true},
    {L"real32", L"ReadReal32", L"WriteReal32", L"ReadArrayOfReal32", L"WriteArrayOfReal32", 4, false},
    {L"real64", L"ReadReal64", L"WriteReal64", L"ReadArrayOfReal64", L"WriteArrayOfReal64", 8, false},
};
constexpr wchar_t kTypeWords[] = L"bool, int8, uint8, int16, uint16, int32, uint32, real32, real64";

const ModbusTable kModbusTables[] = {
    {L"hr", modbus::kIndexGroupHoldingRegisters, true},
    {L"ir", modbus::kIndexGroupInputRegisters, true},
    {L"co", modbus::kIndexGroupCoils, false},
    {L"di", modbus::kIndexGroupDiscreteInputs, false},
};
constexpr unsigned long kLastModbusAddress = 65535;

}  // namespace

const ElementType* FindType(const std::wstring& word)
{
    for (const ElementType& t : kTypes)
        if (_wcsicmp(t.word, word.c_str()) == 0) return &t;
    return nullptr;
}

bool IsBool(const ElementType& t) { return std::wstring(t.word) == L"bool"; }

// Decimal or 0x hex, from -2^31 to 2^32-1; the bit pattern as a LONG, as
// scripts pass index groups from 0x80000000 up.
bool ParseLong(const std::wstring& text, LONG* out)
{
    if (text.empty()) return false;
    const wchar_t* s = text.c_str();
    bool negative = false;
    if (*s == L'-') {
        negative = true;
        ++s;
    }
    int base = 10;
    if (s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) {
        base = 16;
        s += 2;
    }
    if (!std::iswxdigit(*s)) return false;
    wchar_t* end = nullptr;
    errno = 0;
    const unsigned long long n = std::wcstoull(s, &end, base);
    if (errno != 0 || *end != L'\0') return false;
    if (negative ? n > 0x80000000ull : n > 0xFFFFFFFFull) return false;
    const unsigned long bits = static_cast<unsigned long>(negative ? 0ull - n : n);
    *out = static_cast<LONG>(bits);
    return true;
}

bool ParseReal(const std::wstring& text, double* out)
{
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    errno = 0;
    const double f = std::wcstod(text.c_str(), &end);
    if (*end != L'\0') return false;
    // Beyond the range of a double (1e999): no number, not an infinity.
    if (errno == ERANGE && (f == HUGE_VAL || f == -HUGE_VAL)) return false;
    *out = f;
    return true;
}

bool ParseBool(const std::wstring& text, bool* out)
{
    if (_wcsicmp(text.c_str(), L"true") == 0 || text == L"1") {
        *out = true;
        return true;
    }
    if (_wcsicmp(text.c_str(), L"false") == 0 || text == L"0") {
        *out = false;
        return true;
    }
    return false;
}

// A value as a script's literal would give it: a decimal number in the
// signed 32-bit range, or any 0x hex number up to 32 bits (its bit pattern),
// as VT_I4; any other number as VT_R8. False when the text is no number.
bool NumberVariant(const std::wstring& text, VARIANT* out)
{
    VariantInit(out);
    LONG n = 0;
    const bool hex = text.find_first_of(L"xX") != std::wstring::npos;
    if (ParseLong(text, &n) && (hex || text[0] == L'-' || static_cast<unsigned long>(n) <= 0x7FFFFFFFul)) {
        V_VT(out) = VT_I4;
        V_I4(out) = n;
        return true;
    }
    double f = 0;
    if (!ParseReal(text, &f)) return false;
    V_VT(out) = VT_R8;
    V_R8(out) = f;
    return true;
}

bool BoolVariant(const std::wstring& text, VARIANT* out)
{
    VariantInit(out);
    bool b = false;
    if (!ParseBool(text, &b)) return false;
    V_VT(out) = VT_BOOL;
    V_BOOL(out) = b ? VARIANT_TRUE : VARIANT_FALSE;
    return true;
}

// The value of a write of an element type: true/false for bool; for an
// unsigned type a whole number in its range, passed as the signed value of
// the same bits (40000 as a uint16 goes as -25536); else a number. A usage
// error otherwise.
void ElementVariant(const std::wstring& text, const ElementType& type, VARIANT* out)
{
    if (IsBool(type)) {
        if (BoolVariant(text, out)) return;
        throw UsageError{L"\"" + text + L"\" is not true or false", L"write"};
    }
    if (type.isUnsigned) {
        const unsigned long most = type.width == 4 ? 0xFFFFFFFFul : (1ul << (8 * type.width)) - 1;
        LONG n = 0;
        if (!ParseLong(text, &n) || text[0] == L'-' || static_cast<unsigned long>(n) > most)
            throw UsageError{L"\"" + text + L"\" is not a " + type.word + L" (a whole number from 0 to " +
                                 std::to_wstring(most) + L")",
                             L"write"};
        const unsigned long bits = static_cast<unsigned long>(n);
        VariantInit(out);
        V_VT(out) = VT_I4;
        V_I4(out) = type.width == 2 ? static_cast<LONG>(static_cast<SHORT>(static_cast<USHORT>(bits)))
                                    : static_cast<LONG>(bits);
        return;
    }
    if (NumberVariant(text, out)) return;
    throw UsageError{L"\"" + text + L"\" is not a number", L"write"};
}

LONG NeedLong(const std::wstring& text, const wchar_t* what, const wchar_t* command)
{
    LONG n = 0;
    if (!ParseLong(text, &n)) throw UsageError{std::wstring(what) + L" \"" + text + L"\" is not a number", command};
    return n;
}

const ElementType& NeedType(const std::wstring& word, const wchar_t* command)
{
    const ElementType* t = FindType(word);
    if (!t) throw UsageError{L"unknown type \"" + word + L"\" (" + kTypeWords + L")", command};
    return *t;
}

std::wstring Address(LONG group, LONG offset)
{
    wchar_t text[40];
    std::swprintf(text, 40, L"0x%lX:%lu", static_cast<unsigned long>(group), static_cast<unsigned long>(offset));
    return text;
}

// The table of hr:3, co:7 and the like, or null for any other text.
const ModbusTable* FindModbusTable(const std::wstring& text)
{
    const size_t colon = text.find(L':');
    if (colon == std::wstring::npos) return nullptr;
    for (const ModbusTable& m : kModbusTables)
        if (_wcsicmp(text.substr(0, colon).c_str(), m.prefix) == 0) return &m;
    return nullptr;
}

// hr:3 as a place: register 3 is byte offset 6 of index group 0x3000.
Place ModbusPlace(const ModbusTable& m, const std::wstring& text, const wchar_t* command)
{
    const std::wstring number = text.substr(text.find(L':') + 1);
    LONG n = 0;
    if (!ParseLong(number, &n) || number[0] == L'-' || static_cast<unsigned long>(n) > kLastModbusAddress)
        throw UsageError{L"\"" + text + L"\": the " + (m.registers ? L"register" : L"bit") +
                             L" number is 0 to 65535, counted from 0",
                         command};
    Place p;
    p.table = &m;
    p.number = static_cast<unsigned long>(n);
    p.group = static_cast<LONG>(m.group);
    p.offset = static_cast<LONG>(m.registers ? 2 * p.number : p.number);
    return p;
}

// The element types a table holds: registers 16 bits or more, bits as bool.
void CheckModbusType(const Place& p, const ElementType& type, const wchar_t* command)
{
    if (!p.table) return;
    if (p.table->registers && type.width < 2)
        throw UsageError{std::wstring(L"a register holds 16 bits: int16 or uint16, or int32, uint32, real32 "
                                      L"(two registers) or real64 (four), not ") +
                             type.word,
                         command};
    if (!p.table->registers && !IsBool(type))
        throw UsageError{std::wstring(L"coils and discrete inputs are bool, not ") + type.word, command};
}

// The default type of a table: uint16 for registers, bool for bits.
const ElementType& ModbusDefaultType(const ModbusTable& m) { return *FindType(m.registers ? L"uint16" : L"bool"); }

// The place of element i of a run of `type` from p, as the user counts:
// "hr:5", or "0x2000:4".
std::wstring PlaceText(const Place& p, const ElementType& type, unsigned long i)
{
    if (p.table) {
        const unsigned long step = p.table->registers ? type.width / 2 : 1;
        return std::wstring(p.table->prefix) + L":" + std::to_wstring(p.number + i * step);
    }
    return Address(p.group, static_cast<LONG>(static_cast<unsigned long>(p.offset) + i * type.width));
}

// The call as an error line names it: "ReadInt16 0x2000:4", and for hr:3
// "ReadInt16 hr:3 (0x3000:6)".
std::wstring CallText(const wchar_t* method, const Place& p, const ElementType& type)
{
    std::wstring text = std::wstring(method) + L" " + PlaceText(p, type, 0);
    if (p.table) text += L" (" + Address(p.group, p.offset) + L")";
    return text;
}

// An integer read as an unsigned type: the same bits as an unsigned number.
void MakeUnsigned(VARIANT* v)
{
    if (V_VT(v) == VT_I2) {
        const USHORT bits = static_cast<USHORT>(V_I2(v));
        V_VT(v) = VT_UI2;
        V_UI2(v) = bits;
    } else if (V_VT(v) == VT_I4) {
        const ULONG bits = static_cast<ULONG>(V_I4(v));
        V_VT(v) = VT_UI4;
        V_UI4(v) = bits;
    }
}

// A value as the output shows it: integers in hex with --hex ("0x9C40",
// every digit of the width), anything else as ValueText.
std::wstring ShownText(const VARIANT& v, bool hex)
{
    unsigned long bits = 0;
    int digits = 0;
    switch (V_VT(&v)) {
    case VT_UI1: bits = V_UI1(&v); digits = 2; break;
    case VT_I1: bits = static_cast<unsigned char>(V_I1(&v)); digits = 2; break;
    case VT_I2: bits = static_cast<USHORT>(V_I2(&v)); digits = 4; break;
    case VT_UI2: bits = V_UI2(&v); digits = 4; break;
    case VT_I4: bits = static_cast<ULONG>(V_I4(&v)); digits = 8; break;
    case VT_UI4: bits = V_UI4(&v); digits = 8; break;
    default: break;
    }
    if (!hex || digits == 0) return ValueText(v);
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%0*lX", digits, bits);
    return text;
}

// A field of comma-separated values: quoted when it holds a comma, a quote,
// a line break or blanks at its ends, quotes doubled.
std::wstring CsvField(const std::wstring& s)
{
    const bool quote = s.find_first_of(L",\"\r\n") != std::wstring::npos ||
                       (!s.empty() && (s.front() == L' ' || s.back() == L' '));
    if (!quote) return s;
    std::wstring out = L"\"";
    for (wchar_t c : s) {
        if (c == L'"') out.push_back(L'"');
        out.push_back(c);
    }
    return out + L"\"";
}

// A value as a field: text bare (not quoted as ValueText quotes it).
std::wstring CsvValue(const VARIANT& v, bool hex)
{
    if (V_VT(&v) == VT_BSTR) return CsvField(std::wstring(V_BSTR(&v) ? V_BSTR(&v) : L"", SysStringLen(V_BSTR(&v))));
    return CsvField(ShownText(v, hex));
}

// The local time with its date, for the time column: "2026-12-25 14:30:01.123".
std::wstring LocalDateTimeText()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t text[40];
    std::swprintf(text, 40, L"%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    return text;
}

std::wstring ErrorJson(const std::wstring& call, HRESULT hr)
{
    return L"{\"call\":" + JsonString(call) + L",\"hresult\":" + JsonString(HexHr(hr)) + L",\"name\":" +
           JsonString(HrName(hr)) + L",\"message\":" + JsonString(HrMessage(hr)) + L"}";
}

// "0x80040802 DZ_E_OUT_OF_RANGE: The index offset ..."
std::wstring ErrorText(HRESULT hr)
{
    std::wstring text = HexHr(hr);
    const std::wstring name = HrName(hr);
    const std::wstring message = HrMessage(hr);
    if (!name.empty()) text += L" " + name;
    if (!message.empty()) text += L": " + message;
    return text;
}

}  // namespace dz::cli
