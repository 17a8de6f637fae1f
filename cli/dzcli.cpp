// dzcli: quick reads and writes of a controller from the command line,
// without writing a script. It creates DaZozozo.DaZozozoSync by its ProgID
// and calls it late-bound, as a script does, so that it sees the values and
// the HRESULTs that scripts see; a failure is printed with its HRESULT, name
// and meaning, which the object itself does not offer.
//
// Exit codes: 0 success, 1 a call failed, 2 the command line is wrong,
// 3 the tool itself failed (COM could not start, memory).
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "com/com.h"
#include "router/modbus/modbus_tables.h"
#include "common/net_address.h"
#include "cli/output.h"
#include "common/symbol_protocol.h"
#include "cli/router_timeout.h"
#include "cli/sync_client.h"

namespace dz::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInternal = 3;

constexpr LONG kDefaultTargetPort = 7000;
constexpr DWORD kDefaultIntervalMs = 1000;

// The element types and the methods of each: one table for reads, writes,
// array reads and array writes. The unsigned types use the methods of their
// width and show the bit pattern as an unsigned number; their writes are
// checked against the type's range here, since the methods take signed
// values (int8 is the controller's byte, 0 to 255, as the object hands it
// out).
struct ElementType {
    const wchar_t* word;
    const wchar_t* read;
    const wchar_t* write;
    const wchar_t* readArray;
    const wchar_t* writeArray;
    unsigned width;  // bytes per element, for the addresses printed
    bool isUnsigned;
};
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

const ElementType* FindType(const std::wstring& word)
{
    for (const ElementType& t : kTypes)
        if (_wcsicmp(t.word, word.c_str()) == 0) return &t;
    return nullptr;
}

bool IsBool(const ElementType& t) { return std::wstring(t.word) == L"bool"; }

// The four tables of a Modbus route, addressed by register or bit number
// (hr:3, co:7) instead of index group and byte offset.
struct ModbusTable {
    const wchar_t* prefix;
    uint32_t group;
    bool registers;  // 16-bit registers at byte offset 2k, else bits at byte k
};
const ModbusTable kModbusTables[] = {
    {L"hr", modbus::kIndexGroupHoldingRegisters, true},
    {L"ir", modbus::kIndexGroupInputRegisters, true},
    {L"co", modbus::kIndexGroupCoils, false},
    {L"di", modbus::kIndexGroupDiscreteInputs, false},
};
constexpr unsigned long kLastModbusAddress = 65535;

// Where a read or write goes: an index group and byte offset, and, when it
// was given as hr:3 and the like, its table and register or bit number.
struct Place {
    LONG group = 0, offset = 0;
    const ModbusTable* table = nullptr;
    unsigned long number = 0;  // the register or bit
};

struct Options {
    std::wstring netId = dz::format_net_address(dz::kBuiltInNetId);
    LONG targetPort = kDefaultTargetPort;
    bool json = false;
    bool csv = false;      // read and watch: comma-separated values
    bool hex = false;      // integers shown in hex
    ULONG timeoutMs = 0;   // the request time-out of this run; 0: the router's
};

// A command line that cannot be run: the message goes to standard error.
struct UsageError {
    std::wstring message;
    std::wstring command;  // whose help to point at, or empty
};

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

class Tool {
public:
    explicit Tool(const Options& options) : m_options(options) {}

    // A failed call: printed, and the exit code.
    int Failed(const std::wstring& call, HRESULT hr)
    {
        WriteErr(L"dzcli: " + call + L" failed: " + ErrorText(hr) + L"\n");
        if (m_options.json) WriteOut(L"{\"error\":" + ErrorJson(call, hr) + L"}\n");
        return kExitFailed;
    }

    // Creates the object and connects it; the failing step's exit code.
    int Connect() { return ConnectObject(m_sync, kSyncProgId); }
    // The same for the list, which browse calls.
    int ConnectList() { return ConnectObject(m_list, kListProgId); }

    HRESULT Call(const wchar_t* method, ArgList& args, VARIANT* result) { return m_sync.Call(method, args, result); }
    HRESULT CallList(const wchar_t* method, ArgList& args, VARIANT* result)
    {
        return m_list.Call(method, args, result);
    }

    void Ok()
    {
        if (m_options.json) WriteOut(L"{\"ok\":true}\n");
    }

    bool Json() const { return m_options.json; }
    bool Csv() const { return m_options.csv; }
    bool Hex() const { return m_options.hex; }

private:
    static constexpr wchar_t kSyncProgId[] = L"DaZozozo.DaZozozoSync";
    static constexpr wchar_t kListProgId[] = L"DaZozozo.DaZozozoList";

    int ConnectObject(SyncClient& client, const wchar_t* progId)
    {
        HRESULT hr = S_OK;
        if (m_options.timeoutMs) {
            hr = m_timeout.Install(m_options.timeoutMs);
            if (FAILED(hr)) return Failed(L"--timeout " + std::to_wstring(m_options.timeoutMs) + L": the device router", hr);
        }
        hr = client.Create(progId);
        if (FAILED(hr)) return Failed(L"CreateObject(\"" + std::wstring(progId) + L"\")", hr);
        ArgList args;
        hr = args.AddString(m_options.netId.c_str());
        if (FAILED(hr)) return Failed(L"ConnectTo", hr);
        args.AddI4(m_options.targetPort);
        hr = client.Call(L"ConnectTo", args, nullptr);
        if (FAILED(hr)) {
            wchar_t port[16];
            std::swprintf(port, 16, L"%ld", static_cast<long>(m_options.targetPort));
            return Failed(L"ConnectTo \"" + m_options.netId + L"\", " + port, hr);
        }
        return kExitOk;
    }

    Options m_options;
    RouterTimeout m_timeout;  // before the objects: it outlives the router they hold
    SyncClient m_sync;
    SyncClient m_list;
};

using Args = std::vector<std::wstring>;

void NeedCount(const Args& a, size_t least, size_t most, const wchar_t* command)
{
    if (a.size() < least) throw UsageError{L"too few arguments", command};
    if (a.size() > most) throw UsageError{L"too many arguments", command};
}

// ---- the commands -----------------------------------------------------------

// The place and type of read and write: GROUP OFFSET TYPE, or a Modbus
// address (hr:3) with an optional TYPE. *next is the argument after them.
struct Target {
    Place place;
    const ElementType* type = nullptr;
};

Target ParseTarget(const Args& a, size_t* next, const wchar_t* command)
{
    Target t;
    if (a.empty()) throw UsageError{L"too few arguments", command};
    if (const ModbusTable* m = FindModbusTable(a[0])) {
        t.place = ModbusPlace(*m, a[0], command);
        t.type = a.size() > 1 ? FindType(a[1]) : nullptr;
        *next = t.type ? 2 : 1;
        if (!t.type) t.type = &ModbusDefaultType(*m);
        CheckModbusType(t.place, *t.type, command);
        return t;
    }
    if (a.size() < 3) throw UsageError{L"too few arguments", command};
    t.place.group = NeedLong(a[0], L"index group", command);
    t.place.offset = NeedLong(a[1], L"index offset", command);
    t.type = &NeedType(a[2], command);
    *next = 3;
    return t;
}

int RunRead(Tool& tool, const Args& a)
{
    size_t next = 0;
    const Target target = ParseTarget(a, &next, L"read");
    const Place& place = target.place;
    const ElementType& type = *target.type;
    if (a.size() > next + 1) throw UsageError{L"too many arguments", L"read"};
    const bool isArray = a.size() == next + 1;
    LONG count = 1;
    if (isArray && place.table && next == 1 && !ParseLong(a[next], &count)) NeedType(a[next], L"read");
    if (isArray) count = NeedLong(a[next], L"count", L"read");
    if (int rc = tool.Connect()) return rc;

    ArgList args;
    args.AddI4(place.group);
    args.AddI4(place.offset);
    if (isArray) args.AddI4(count);
    const wchar_t* method = isArray ? type.readArray : type.read;
    const std::wstring call = CallText(method, place, type);
    UniqueVariant value;
    const HRESULT hr = tool.Call(method, args, value.Get());
    if (FAILED(hr)) return tool.Failed(call, hr);

    // The values one by one, each shown as its type says.
    std::vector<VARIANT*> items;
    ScopedArrayAccess access;
    VARIANT& v = *value.Get();
    if (!isArray) {
        items.push_back(&v);
    } else {
        if (V_VT(&v) != (VT_ARRAY | VT_VARIANT) || !V_ARRAY(&v)) return tool.Failed(call, E_UNEXPECTED);
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(V_ARRAY(&v), 1, &lower);
        SafeArrayGetUBound(V_ARRAY(&v), 1, &upper);
        if (FAILED(access.Access(V_ARRAY(&v)))) return tool.Failed(call, E_UNEXPECTED);
        VARIANT* data = static_cast<VARIANT*>(access.Data());
        for (LONG i = 0; i <= upper - lower; ++i) items.push_back(&data[i]);
    }
    if (type.isUnsigned)
        for (VARIANT* item : items) MakeUnsigned(item);

    std::wstring out;
    if (tool.Json()) {
        std::wstring values;
        for (const VARIANT* item : items) values += (values.empty() ? L"" : L",") + ValueJson(*item);
        out = L"{\"group\":" + std::to_wstring(static_cast<unsigned long>(place.group)) + L",\"offset\":" +
              std::to_wstring(static_cast<unsigned long>(place.offset));
        if (place.table) out += L",\"address\":" + JsonString(PlaceText(place, type, 0));
        out += L",\"type\":" + JsonString(type.word) +
               (isArray ? L",\"values\":[" + values + L"]" : L",\"value\":" + values) + L"}\n";
    } else if (tool.Csv()) {
        const std::wstring time = LocalDateTimeText();
        out = L"time,address,type,value\n";
        for (size_t i = 0; i < items.size(); ++i)
            out += time + L"," + CsvField(PlaceText(place, type, static_cast<unsigned long>(i))) + L"," + type.word +
                   L"," + CsvValue(*items[i], tool.Hex()) + L"\n";
    } else {
        // One line per element, each with its own address.
        for (size_t i = 0; i < items.size(); ++i)
            out += PlaceText(place, type, static_cast<unsigned long>(i)) + L" = " + ShownText(*items[i], tool.Hex()) +
                   L"\n";
    }
    WriteOut(out);
    return kExitOk;
}

int RunWrite(Tool& tool, const Args& a)
{
    size_t next = 0;
    const Target target = ParseTarget(a, &next, L"write");
    const Place& place = target.place;
    const ElementType& type = *target.type;
    if (a.size() <= next) throw UsageError{L"too few arguments", L"write"};
    const bool isArray = a.size() > next + 1;

    ArgList args;
    args.AddI4(place.group);
    args.AddI4(place.offset);
    const wchar_t* method = isArray ? type.writeArray : type.write;
    const std::wstring call = CallText(method, place, type);
    VARIANT value;
    if (!isArray) {
        ElementVariant(a[next], type, &value);
    } else {
        // A one-dimensional array of VARIANTs, as VBScript's Array(...) is.
        const ULONG n = static_cast<ULONG>(a.size() - next);
        UniqueSafeArray psa(SafeArrayCreateVector(VT_VARIANT, 0, n));
        if (!psa.Get()) return tool.Failed(call, E_OUTOFMEMORY);
        {
            ScopedArrayAccess access;
            if (FAILED(access.Access(psa.Get()))) return tool.Failed(call, E_UNEXPECTED);
            VARIANT* items = static_cast<VARIANT*>(access.Data());
            for (ULONG i = 0; i < n; ++i) ElementVariant(a[next + i], type, &items[i]);  // numbers: nothing to free
        }
        VariantInit(&value);
        V_VT(&value) = VT_ARRAY | VT_VARIANT;
        V_ARRAY(&value) = psa.Detach();
    }
    args.AddVariant(&value);
    if (int rc = tool.Connect()) return rc;
    const HRESULT hr = tool.Call(method, args, nullptr);
    if (FAILED(hr)) return tool.Failed(call, hr);
    tool.Ok();
    return kExitOk;
}

// One variable: its value line, or a failure.
int GetOne(Tool& tool, const std::wstring& name, std::wstring* text, std::wstring* json)
{
    ArgList args;
    HRESULT hr = args.AddString(name.c_str());
    UniqueVariant value;
    if (SUCCEEDED(hr)) hr = tool.Call(L"ReadVar", args, value.Get());
    if (FAILED(hr)) return tool.Failed(L"ReadVar \"" + name + L"\"", hr);
    *text += name + L" = " + ValueText(*value.Get()) + L"\n";
    if (!json->empty()) *json += L",";
    *json += L"{\"name\":" + JsonString(name) + L",\"type\":" + JsonString(TypeWord(V_VT(value.Get()))) +
             L",\"value\":" + ValueJson(*value.Get()) + L"}";
    return kExitOk;
}

int RunGet(Tool& tool, const Args& a)
{
    NeedCount(a, 1, 64, L"get");
    if (int rc = tool.Connect()) return rc;
    std::wstring text, json;
    for (const std::wstring& name : a)
        if (int rc = GetOne(tool, name, &text, &json)) return rc;
    WriteOut(tool.Json() ? L"{\"values\":[" + json + L"]}\n" : text);
    return kExitOk;
}

int RunSet(Tool& tool, const Args& a)
{
    NeedCount(a, 2, 2, L"set");
    ArgList args;
    HRESULT hr = args.AddString(a[0].c_str());
    if (SUCCEEDED(hr)) {
        // true and false as booleans, numbers as numbers, anything else as text.
        VARIANT value;
        const bool word = a[1] != L"0" && a[1] != L"1" && BoolVariant(a[1], &value);
        if (word || NumberVariant(a[1], &value)) args.AddVariant(&value);
        else hr = args.AddString(a[1].c_str());
    }
    if (FAILED(hr)) return tool.Failed(L"WriteVar \"" + a[0] + L"\"", hr);
    if (int rc = tool.Connect()) return rc;
    hr = tool.Call(L"WriteVar", args, nullptr);
    if (FAILED(hr)) return tool.Failed(L"WriteVar \"" + a[0] + L"\"", hr);
    tool.Ok();
    return kExitOk;
}

int RunState(Tool& tool, const Args& a)
{
    NeedCount(a, 0, 0, L"state");
    if (int rc = tool.Connect()) return rc;
    ArgList args;
    UniqueVariant value;
    const HRESULT hr = tool.Call(L"ReadQelState", args, value.Get());
    if (FAILED(hr)) return tool.Failed(L"ReadQelState", hr);
    WriteOut(tool.Json() ? L"{\"state\":" + ValueJson(*value.Get()) + L"}\n"
                         : L"state = " + ValueText(*value.Get()) + L"\n");
    return kExitOk;
}

int RunSetState(Tool& tool, const Args& a)
{
    NeedCount(a, 1, 1, L"set-state");
    const LONG state = NeedLong(a[0], L"state", L"set-state");
    if (int rc = tool.Connect()) return rc;
    ArgList args;
    args.AddI4(state);
    const HRESULT hr = tool.Call(L"WriteQelState", args, nullptr);
    if (FAILED(hr)) return tool.Failed(L"WriteQelState", hr);
    tool.Ok();
    return kExitOk;
}

int RunCommand(Tool& tool, const Args& a)
{
    NeedCount(a, 2, 2, L"command");
    const LONG group = NeedLong(a[0], L"index group", L"command");
    const LONG offset = NeedLong(a[1], L"index offset", L"command");
    if (int rc = tool.Connect()) return rc;
    ArgList args;
    args.AddI4(group);
    args.AddI4(offset);
    const HRESULT hr = tool.Call(L"WriteCommand", args, nullptr);
    if (FAILED(hr)) return tool.Failed(L"WriteCommand " + Address(group, offset), hr);
    tool.Ok();
    return kExitOk;
}

// ---- browse -----------------------------------------------------------------

// One row of DaZozozoList.Browse.
struct BrowseRow {
    std::wstring name, fullName;
    LONG code = 0;
    bool children = false;
};

std::wstring CellText(SAFEARRAY* psa, LONG row, LONG column)
{
    LONG at[2] = {row, column};
    UniqueVariant v;
    if (FAILED(SafeArrayGetElement(psa, at, v.Get())) || V_VT(v.Get()) != VT_BSTR || !V_BSTR(v.Get())) return L"";
    return std::wstring(V_BSTR(v.Get()), SysStringLen(V_BSTR(v.Get())));
}

LONG CellLong(SAFEARRAY* psa, LONG row, LONG column)
{
    LONG at[2] = {row, column};
    UniqueVariant v;
    if (FAILED(SafeArrayGetElement(psa, at, v.Get())) || FAILED(VariantChangeType(v.Get(), v.Get(), 0, VT_I4)))
        return 0;
    return V_I4(v.Get());
}

// The rows of Browse's two-dimensional array; false when it is not one.
bool BrowseRows(const VARIANT& v, std::vector<BrowseRow>* rows)
{
    if (V_VT(&v) != (VT_ARRAY | VT_VARIANT) || SafeArrayGetDim(V_ARRAY(&v)) != 2) return false;
    SAFEARRAY* psa = V_ARRAY(&v);
    LONG last = -1;
    if (FAILED(SafeArrayGetUBound(psa, 1, &last))) return false;
    for (LONG r = 0; r <= last; ++r) {
        BrowseRow row;
        row.name = CellText(psa, r, 0);
        row.code = CellLong(psa, r, 1);
        row.children = CellLong(psa, r, 2) != 0;
        row.fullName = CellText(psa, r, 3);
        rows->push_back(std::move(row));
    }
    return true;
}

// "int16", "string"; "" for a child with no value of its own, "type N"
// for a code outside the table.
std::wstring CodeWord(LONG code)
{
    if (code == 0) return L"";
    const symbol::DataType* t = symbol::find_data_type(static_cast<uint32_t>(code));
    if (!t) return L"type " + std::to_wstring(code);
    std::wstring word;
    for (const char* c = t->name; *c; ++c) word.push_back(static_cast<wchar_t>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c));
    return word;
}

int RunBrowse(Tool& tool, const Args& a)
{
    NeedCount(a, 0, 1, L"browse");
    const std::wstring name = a.empty() ? L"" : a[0];
    ArgList args;
    HRESULT hr = args.AddString(name.c_str());
    const std::wstring call = L"Browse \"" + name + L"\"";
    if (FAILED(hr)) return tool.Failed(call, hr);
    if (int rc = tool.ConnectList()) return rc;
    UniqueVariant result;
    hr = tool.CallList(L"Browse", args, result.Get());
    if (FAILED(hr)) return tool.Failed(call, hr);
    std::vector<BrowseRow> rows;
    if (!BrowseRows(*result.Get(), &rows)) return tool.Failed(call, E_UNEXPECTED);

    if (tool.Json()) {
        std::wstring json;
        for (const BrowseRow& r : rows) {
            const std::wstring word = CodeWord(r.code);
            json += std::wstring(json.empty() ? L"" : L",") + L"{\"name\":" + JsonString(r.name) +
                    L",\"full_name\":" + JsonString(r.fullName) +
                    L",\"type\":" + (word.empty() ? L"null" : JsonString(word)) +
                    L",\"code\":" + std::to_wstring(r.code) +
                    L",\"has_children\":" + (r.children ? L"true" : L"false") + L"}";
        }
        WriteOut(L"{\"name\":" + JsonString(name) + L",\"children\":[" + json + L"]}\n");
        return kExitOk;
    }
    // A child with children of its own ends in "/"; its type follows, and
    // its full name when that is not NAME, a dot and the child's name (a
    // device whose names are no dotted paths).
    size_t width = 0, typeWidth = 0;
    for (const BrowseRow& r : rows) {
        width = std::max(width, r.name.size() + (r.children ? 1 : 0));
        typeWidth = std::max(typeWidth, CodeWord(r.code).size());
    }
    std::wstring text;
    for (const BrowseRow& r : rows) {
        std::wstring line = r.name + (r.children ? L"/" : L"");
        const std::wstring word = CodeWord(r.code);
        const std::wstring path = name.empty() ? r.name : name + L"." + r.name;
        const bool ownPath = _wcsicmp(path.c_str(), r.fullName.c_str()) == 0;
        if (!word.empty() || !ownPath) line += std::wstring(width - line.size() + 2, L' ') + word;
        if (!ownPath) line += std::wstring(typeWidth - word.size() + 2, L' ') + r.fullName;
        text += line + L"\n";
    }
    WriteOut(text);
    return kExitOk;
}

// ---- watch ------------------------------------------------------------------

HANDLE g_stop = nullptr;  // set by Ctrl+C

BOOL WINAPI OnCtrl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    if (g_stop) SetEvent(g_stop);
    return TRUE;
}

struct WatchItem {
    std::wstring label;
    std::wstring name;              // by name when not empty
    Place place;                    // else by address
    const ElementType* type = nullptr;
    HRESULT lastHr = S_OK;          // the last round's result, for the error lines
};

WatchItem ParseWatchItem(const std::wstring& text)
{
    WatchItem item;
    item.label = text;
    if (const ModbusTable* m = FindModbusTable(text)) {
        // hr:3 or hr:3:uint32
        const size_t second = text.find(L':', text.find(L':') + 1);
        item.place = ModbusPlace(*m, text.substr(0, second), L"watch");
        item.type = second == std::wstring::npos ? &ModbusDefaultType(*m) : &NeedType(text.substr(second + 1), L"watch");
        CheckModbusType(item.place, *item.type, L"watch");
        return item;
    }
    const size_t first = text.find(L':');
    if (first == std::wstring::npos) {
        item.name = text;
        return item;
    }
    const size_t second = text.find(L':', first + 1);
    if (second == std::wstring::npos)
        throw UsageError{L"\"" + text + L"\": an address is GROUP:OFFSET:TYPE, or hr:N, ir:N, co:N, di:N", L"watch"};
    item.place.group = NeedLong(text.substr(0, first), L"index group", L"watch");
    item.place.offset = NeedLong(text.substr(first + 1, second - first - 1), L"index offset", L"watch");
    item.type = &NeedType(text.substr(second + 1), L"watch");
    return item;
}

std::wstring LocalTimeText()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t text[32];
    std::swprintf(text, 32, L"%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

int RunWatch(Tool& tool, const Args& all)
{
    DWORD intervalMs = kDefaultIntervalMs;
    LONG rounds = 0;  // 0: until Ctrl+C
    std::vector<WatchItem> items;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == L"--interval" || all[i] == L"--count") {
            if (i + 1 == all.size()) throw UsageError{all[i] + L" needs a number", L"watch"};
            const LONG n = NeedLong(all[i + 1], all[i].c_str() + 2, L"watch");
            if (n < 1) throw UsageError{all[i] + L" must be at least 1", L"watch"};
            if (all[i] == L"--interval") intervalMs = static_cast<DWORD>(n);
            else rounds = n;
            ++i;
        } else {
            items.push_back(ParseWatchItem(all[i]));
        }
    }
    if (items.empty()) throw UsageError{L"nothing to watch", L"watch"};
    if (items.size() > 32) throw UsageError{L"at most 32 items", L"watch"};
    if (int rc = tool.Connect()) return rc;

    UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop.IsValid()) return tool.Failed(L"CreateEvent", LastErrorHr());
    g_stop = stop.Get();
    SetConsoleCtrlHandler(OnCtrl, TRUE);
    size_t width = 0;
    for (const WatchItem& item : items) width = item.label.size() > width ? item.label.size() : width;
    if (tool.Csv()) {
        std::wstring header = L"time";
        for (const WatchItem& item : items) header += L"," + CsvField(item.label);
        WriteOut(header + L"\n");
    }

    bool anyFailed = false;
    for (LONG round = 0; rounds == 0 || round < rounds; ++round) {
        if (round > 0 && WaitForSingleObject(g_stop, intervalMs) == WAIT_OBJECT_0) break;
        const std::wstring time = LocalTimeText();
        std::wstring text = L"-- " + time + L"\n";
        std::wstring json;
        std::wstring csv = LocalDateTimeText();
        for (WatchItem& item : items) {
            ArgList args;
            HRESULT hr = S_OK;
            const wchar_t* method = L"ReadVar";
            std::wstring call;
            if (!item.name.empty()) {
                hr = args.AddString(item.name.c_str());
                call = L"ReadVar \"" + item.name + L"\"";
            } else {
                method = item.type->read;
                args.AddI4(item.place.group);
                args.AddI4(item.place.offset);
                call = CallText(method, item.place, *item.type);
            }
            UniqueVariant value;
            if (SUCCEEDED(hr)) hr = tool.Call(method, args, value.Get());
            const std::wstring pad(width - item.label.size(), L' ');
            if (!json.empty()) json += L",";
            json += L"{\"item\":" + JsonString(item.label);
            if (FAILED(hr)) {
                anyFailed = true;
                // Standard error names the item once for each run of rounds
                // that fail alike; the table shows every round.
                if (hr != item.lastHr)
                    WriteErr(L"dzcli: watch " + item.label + L": " + call + L" failed: " + ErrorText(hr) + L"\n");
                text += item.label + pad + L"  ! " + ErrorText(hr) + L"\n";
                json += L",\"error\":" + ErrorJson(call, hr) + L"}";
                const std::wstring name = HrName(hr);
                csv += L"," + (name.empty() ? HexHr(hr) : name);
            } else {
                if (item.type && item.type->isUnsigned) MakeUnsigned(value.Get());
                text += item.label + pad + L"  = " + ShownText(*value.Get(), tool.Hex()) + L"\n";
                const std::wstring typeWord = item.type ? item.type->word : TypeWord(V_VT(value.Get()));
                json += L",\"type\":" + JsonString(typeWord) + L",\"value\":" + ValueJson(*value.Get()) + L"}";
                csv += L"," + CsvValue(*value.Get(), tool.Hex());
            }
            item.lastHr = hr;
        }
        WriteOut(tool.Json()  ? L"{\"time\":" + JsonString(time) + L",\"values\":[" + json + L"]}\n"
                 : tool.Csv() ? csv + L"\n"
                              : text);
    }
    SetConsoleCtrlHandler(OnCtrl, FALSE);
    g_stop = nullptr;
    return anyFailed ? kExitFailed : kExitOk;
}

// ---- help -------------------------------------------------------------------

struct Command {
    const wchar_t* name;
    const wchar_t* usage;  // its forms, one per line
    const wchar_t* summary;
    const wchar_t* details;
    int (*run)(Tool&, const Args&);
};

const Command kCommands[] = {
    {L"read", L"read GROUP OFFSET TYPE [COUNT]\nread hr:N [TYPE] [COUNT]",
     L"read one value, or COUNT values, at an address",
     L"TYPE is bool, int8, uint8, int16, uint16, int32, uint32, real32 or real64; the\n"
     L"unsigned types read with the method of their width and show the value unsigned.\n"
     L"Without COUNT one value is read (ReadInt32 and so on); with COUNT an array of\n"
     L"COUNT values (ReadArrayOfInt32 ...). GROUP and OFFSET are decimal or 0x hex.\n"
     L"On a Modbus route hr:N, ir:N (holding and input register N), co:N and di:N (coil\n"
     L"and discrete input N) address by number, counted from 0 as the tables are (not\n"
     L"from 1 as in 40001-style numbering); TYPE defaults to uint16 on registers and is\n"
     L"bool on bits, a 32-bit type takes two registers, and COUNT counts values.\n"
     L"Examples: dzcli read 0x2000 0 int32 4    dzcli --net 10.0.0.20.1.1 read hr:3 uint16\n",
     RunRead},
    {L"write", L"write GROUP OFFSET TYPE VALUE...\nwrite hr:N [TYPE] VALUE...",
     L"write one value, or several, at an address",
     L"One VALUE is written with WriteInt32 and so on; several with WriteArrayOfInt32 ...\n"
     L"A bool is true, false, 1 or 0; a value of an unsigned type is a whole number in\n"
     L"its range (uint16: 0 to 65535). Example: dzcli write 0x2000 8 real64 12.5\n",
     RunWrite},
    {L"get", L"get NAME [NAME...]", L"read variables by name (ReadVar)",
     L"The controller says each variable's type. Example: dzcli get Line.counter Tank.level\n", RunGet},
    {L"set", L"set NAME VALUE", L"write a variable by name (WriteVar)",
     L"VALUE is a number, true or false, or else text; the object converts it to the\n"
     L"variable's type. Example: dzcli set Tank.level 42.5\n",
     RunSet},
    {L"state", L"state", L"read the controller's run state (ReadQelState)", L"", RunState},
    {L"set-state", L"set-state STATE", L"set the controller's run state (WriteQelState)",
     L"Example: dzcli set-state 5\n", RunSetState},
    {L"command", L"command GROUP OFFSET", L"send a bare command: a write of no data (WriteCommand)",
     L"Example: dzcli command 0x2030 1\n", RunCommand},
    {L"browse", L"browse [NAME]", L"list the children of NAME, or of the root (DaZozozoList.Browse)",
     L"One level of the controller's tree of names: each child with its type, a \"/\"\n"
     L"after one that has children of its own (browse it next: its full name is NAME\n"
     L"and a dot before the child's name on the soft controller and a Modbus tag map).\n"
     L"With --json the full names and data-type codes too.\n"
     L"Examples: dzcli browse    dzcli browse Line\n",
     RunBrowse},
    {L"watch", L"watch [--interval MS] [--count N] ITEM...",
     L"read a small table of names or addresses every MS milliseconds until Ctrl+C",
     L"An ITEM is a variable name, GROUP:OFFSET:TYPE (0x2000:4:int32), or a Modbus\n"
     L"address hr:N, hr:N:TYPE, ir:N, co:N, di:N. The table is printed every MS\n"
     L"milliseconds (default 1000), N times if --count is given, else until Ctrl+C. A\n"
     L"failed read shows its error in its row and on standard error; the exit code is\n"
     L"then 1. With --csv: a header line, then one line per round.\n"
     L"Example: dzcli watch --interval 500 Line.counter 0x2000:4:int32\n",
     RunWatch},
};

const Command* FindCommand(const std::wstring& name)
{
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

std::wstring GeneralHelp()
{
    std::wstring text =
        L"dzcli: reads and writes a controller through DaZozozo.DaZozozoSync, as a script does\n"
        L"(browse through DaZozozo.DaZozozoList).\n\n"
        L"usage: dzcli [--net NETID] [--port PORT] [--timeout MS] [--json | --csv] [--hex]\n"
        L"             COMMAND [ARGUMENTS]\n"
        L"       dzcli help [COMMAND]      dzcli COMMAND --help      dzcli --version\n\n"
        L"options:\n"
        L"  --net NETID   the controller's net address (default " +
        dz::format_net_address(dz::kBuiltInNetId) + L", the soft\n"
        L"                controller on this machine); it needs a route (docs/router.md)\n"
        L"  --port PORT   the target port (default 7000)\n"
        L"  --timeout MS  the time-out of each request of this run, in milliseconds\n"
        L"                (default: the router's TimeoutMs)\n"
        L"  --json        one JSON object per result, errors included\n"
        L"  --csv         read and watch: comma-separated values with a header line\n"
        L"  --hex         integers in hex (0x9C40); JSON keeps numbers\n\n"
        L"commands:\n";
    for (const Command& c : kCommands) {
        const std::wstring forms = c.usage;
        std::wstring usage = forms.substr(0, forms.find(L'\n'));
        usage.resize(usage.size() < 44 ? 44 : usage.size() + 1, L' ');
        text += L"  " + usage + c.summary + L"\n";
        for (size_t at = forms.find(L'\n'); at != std::wstring::npos; at = forms.find(L'\n', at + 1))
            text += L"  " + forms.substr(at + 1, forms.find(L'\n', at + 1) - at - 1) + L"\n";
    }
    text += L"\nA failure prints the HRESULT in hex, its name and its meaning, and exits with 1;\n"
            L"a wrong command line exits with 2.\n";
    return text;
}

// "usage: dzcli [options] FORM", a line for each form.
std::wstring UsageLines(const Command& c)
{
    std::wstring text;
    const std::wstring forms = c.usage;
    for (size_t from = 0; from <= forms.size();) {
        const size_t end = forms.find(L'\n', from);
        text += (text.empty() ? L"usage: " : L"       ") + std::wstring(L"dzcli [options] ") +
                forms.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from) + L"\n";
        if (end == std::wstring::npos) break;
        from = end + 1;
    }
    return text;
}

std::wstring CommandHelp(const Command& c)
{
    return UsageLines(c) + c.summary + L".\n" + (c.details[0] ? L"\n" + std::wstring(c.details) : L"");
}

int Main(int argc, wchar_t** argv)
{
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--json") {
            options.json = true;
        } else if (arg == L"--csv") {
            options.csv = true;
        } else if (arg == L"--hex") {
            options.hex = true;
        } else if (arg == L"--net" || arg == L"--port" || arg == L"--timeout") {
            if (i + 1 == argc) throw UsageError{arg + L" needs a value", L""};
            const std::wstring value = argv[++i];
            if (arg == L"--net") {
                options.netId = value;
            } else if (arg == L"--port") {
                options.targetPort = NeedLong(value, L"port", L"");
            } else {
                const LONG ms = NeedLong(value, L"time-out", L"");
                if (ms < 1) throw UsageError{L"--timeout is at least 1 millisecond", L""};
                options.timeoutMs = static_cast<ULONG>(ms);
            }
        } else if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            WriteOut(GeneralHelp());
            return kExitOk;
        } else if (arg == L"--version") {
            WriteOut(L"dzcli " DZ_VERSION_W L"\n");
            return kExitOk;
        } else if (arg.size() > 1 && arg[0] == L'-' && arg[1] == L'-') {
            throw UsageError{L"unknown option " + arg, L""};
        } else {
            break;
        }
    }
    if (i == argc) {
        WriteErr(GeneralHelp());
        return kExitUsage;
    }
    const std::wstring name = argv[i++];
    Args args(argv + i, argv + argc);
    if (name == L"help") {
        if (args.empty()) {
            WriteOut(GeneralHelp());
            return kExitOk;
        }
        const Command* c = FindCommand(args[0]);
        if (!c) throw UsageError{L"unknown command \"" + args[0] + L"\"", L""};
        WriteOut(CommandHelp(*c));
        return kExitOk;
    }
    const Command* command = FindCommand(name);
    if (!command) throw UsageError{L"unknown command \"" + name + L"\"", L""};
    if (options.csv && options.json) throw UsageError{L"--csv and --json exclude each other", L""};
    if (options.csv && name != L"read" && name != L"watch") throw UsageError{L"--csv is for read and watch", name};
    for (const std::wstring& a : args) {
        if (a == L"--help" || a == L"-h") {
            WriteOut(CommandHelp(*command));
            return kExitOk;
        }
    }
    Tool tool(options);
    return command->run(tool, args);
}

// COM for the thread, undone on every way out.
class ComApartment {
public:
    ComApartment() noexcept : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() { if (SUCCEEDED(m_hr)) CoUninitialize(); }
    HRESULT Result() const noexcept { return m_hr; }

private:
    HRESULT m_hr;
};

}  // namespace
}  // namespace dz::cli

int wmain(int argc, wchar_t** argv)
{
    using namespace dz::cli;
    ComApartment com;
    if (FAILED(com.Result())) {
        WriteErr(L"dzcli: CoInitializeEx failed: " + ErrorText(com.Result()) + L"\n");
        return kExitInternal;
    }
    try {
        return Main(argc, argv);
    } catch (const UsageError& e) {
        std::wstring text = L"dzcli: " + e.message + L"\n";
        if (const Command* c = FindCommand(e.command)) text += UsageLines(*c);
        text += L"(dzcli --help lists the commands)\n";
        WriteErr(text);
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        WriteErr(L"dzcli: out of memory\n");
        return kExitInternal;
    } catch (...) {
        WriteErr(L"dzcli: unexpected failure\n");
        return kExitInternal;
    }
}
