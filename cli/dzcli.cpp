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

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "com.h"
#include "output.h"
#include "sync_client.h"

namespace dz::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInternal = 3;

constexpr wchar_t kDefaultNetId[] = L"127.0.0.1.1.1";
constexpr LONG kDefaultTargetPort = 7000;
constexpr DWORD kDefaultIntervalMs = 1000;

// The six element types and the methods of each: one table for reads,
// writes, array reads and array writes.
struct ElementType {
    const wchar_t* word;
    const wchar_t* read;
    const wchar_t* write;
    const wchar_t* readArray;
    const wchar_t* writeArray;
    unsigned width;  // bytes per element, for the addresses printed
};
const ElementType kTypes[] = {
    {L"bool", L"ReadBool", L"WriteBool", L"ReadArrayOfBool", L"WriteArrayOfBool", 1},
    {L"int8", L"ReadInt8", L"WriteInt8", L"ReadArrayOfInt8", L"WriteArrayOfInt8", 1},
    {L"int16", L"ReadInt16", L"WriteInt16", L"ReadArrayOfInt16", L"WriteArrayOfInt16", 2},
    {L"int32", L"ReadInt32", L"WriteInt32", L"ReadArrayOfInt32", L"WriteArrayOfInt32", 4},
    {L"real32", L"ReadReal32", L"WriteReal32", L"ReadArrayOfReal32", L"WriteArrayOfReal32", 4},
    {L"real64", L"ReadReal64", L"WriteReal64", L"ReadArrayOfReal64", L"WriteArrayOfReal64", 8},
};

const ElementType* FindType(const std::wstring& word)
{
    for (const ElementType& t : kTypes)
        if (_wcsicmp(t.word, word.c_str()) == 0) return &t;
    return nullptr;
}

struct Options {
    std::wstring netId = kDefaultNetId;
    LONG targetPort = kDefaultTargetPort;
    bool json = false;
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

// The value of a write of an element type: true/false for bool, else a
// number; a usage error otherwise.
void ElementVariant(const std::wstring& text, bool isBool, VARIANT* out)
{
    if (isBool ? BoolVariant(text, out) : NumberVariant(text, out)) return;
    throw UsageError{L"\"" + text + (isBool ? L"\" is not true or false" : L"\" is not a number"), L"write"};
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
    if (!t) throw UsageError{L"unknown type \"" + word + L"\" (bool, int8, int16, int32, real32, real64)", command};
    return *t;
}

std::wstring Address(LONG group, LONG offset)
{
    wchar_t text[40];
    std::swprintf(text, 40, L"0x%lX:%lu", static_cast<unsigned long>(group), static_cast<unsigned long>(offset));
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
    int Connect()
    {
        HRESULT hr = m_sync.Create();
        if (FAILED(hr)) return Failed(L"CreateObject(\"DaZozozo.DaZozozoSync\")", hr);
        ArgList args;
        hr = args.AddString(m_options.netId.c_str());
        if (FAILED(hr)) return Failed(L"ConnectTo", hr);
        args.AddI4(m_options.targetPort);
        hr = m_sync.Call(L"ConnectTo", args, nullptr);
        if (FAILED(hr)) {
            wchar_t port[16];
            std::swprintf(port, 16, L"%ld", static_cast<long>(m_options.targetPort));
            return Failed(L"ConnectTo \"" + m_options.netId + L"\", " + port, hr);
        }
        return kExitOk;
    }

    HRESULT Call(const wchar_t* method, ArgList& args, VARIANT* result) { return m_sync.Call(method, args, result); }

    void Ok()
    {
        if (m_options.json) WriteOut(L"{\"ok\":true}\n");
    }

    bool Json() const { return m_options.json; }

private:
    Options m_options;
    SyncClient m_sync;
};

using Args = std::vector<std::wstring>;

void NeedCount(const Args& a, size_t least, size_t most, const wchar_t* command)
{
    if (a.size() < least) throw UsageError{L"too few arguments", command};
    if (a.size() > most) throw UsageError{L"too many arguments", command};
}

// ---- the commands -----------------------------------------------------------

int RunRead(Tool& tool, const Args& a)
{
    NeedCount(a, 3, 4, L"read");
    const LONG group = NeedLong(a[0], L"index group", L"read");
    const LONG offset = NeedLong(a[1], L"index offset", L"read");
    const ElementType& type = NeedType(a[2], L"read");
    const bool isArray = a.size() == 4;
    const LONG count = isArray ? NeedLong(a[3], L"count", L"read") : 1;
    if (int rc = tool.Connect()) return rc;

    ArgList args;
    args.AddI4(group);
    args.AddI4(offset);
    if (isArray) args.AddI4(count);
    const wchar_t* method = isArray ? type.readArray : type.read;
    UniqueVariant value;
    const HRESULT hr = tool.Call(method, args, value.Get());
    if (FAILED(hr)) return tool.Failed(std::wstring(method) + L" " + Address(group, offset), hr);

    if (tool.Json()) {
        std::wstring line = L"{\"group\":" + std::to_wstring(static_cast<unsigned long>(group)) +
                            L",\"offset\":" + std::to_wstring(static_cast<unsigned long>(offset)) +
                            L",\"type\":" + JsonString(type.word) + (isArray ? L",\"values\":" : L",\"value\":") +
                            ValueJson(*value.Get()) + L"}\n";
        WriteOut(line);
        return kExitOk;
    }
    if (!isArray) {
        WriteOut(Address(group, offset) + L" = " + ValueText(*value.Get()) + L"\n");
        return kExitOk;
    }
    // One line per element, each with its own offset.
    const VARIANT& v = *value.Get();
    if (V_VT(&v) != (VT_ARRAY | VT_VARIANT) || !V_ARRAY(&v)) return tool.Failed(method, E_UNEXPECTED);
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(V_ARRAY(&v), 1, &lower);
    SafeArrayGetUBound(V_ARRAY(&v), 1, &upper);
    ScopedArrayAccess access;
    if (FAILED(access.Access(V_ARRAY(&v)))) return tool.Failed(method, E_UNEXPECTED);
    const VARIANT* items = static_cast<const VARIANT*>(access.Data());
    std::wstring out;
    for (LONG i = 0; i <= upper - lower; ++i)
        out += Address(group, static_cast<LONG>(static_cast<unsigned long>(offset) + i * type.width)) + L" = " +
               ValueText(items[i]) + L"\n";
    WriteOut(out);
    return kExitOk;
}

int RunWrite(Tool& tool, const Args& a)
{
    NeedCount(a, 4, 1u << 20, L"write");
    const LONG group = NeedLong(a[0], L"index group", L"write");
    const LONG offset = NeedLong(a[1], L"index offset", L"write");
    const ElementType& type = NeedType(a[2], L"write");
    const bool isArray = a.size() > 4;
    const bool isBool = std::wstring(type.word) == L"bool";

    ArgList args;
    args.AddI4(group);
    args.AddI4(offset);
    VARIANT value;
    if (!isArray) {
        ElementVariant(a[3], isBool, &value);
    } else {
        // A one-dimensional array of VARIANTs, as VBScript's Array(...) is.
        const ULONG n = static_cast<ULONG>(a.size() - 3);
        UniqueSafeArray psa(SafeArrayCreateVector(VT_VARIANT, 0, n));
        if (!psa.Get()) return tool.Failed(type.writeArray, E_OUTOFMEMORY);
        {
            ScopedArrayAccess access;
            if (FAILED(access.Access(psa.Get()))) return tool.Failed(type.writeArray, E_UNEXPECTED);
            VARIANT* items = static_cast<VARIANT*>(access.Data());
            for (ULONG i = 0; i < n; ++i) ElementVariant(a[3 + i], isBool, &items[i]);  // numbers: nothing to free
        }
        VariantInit(&value);
        V_VT(&value) = VT_ARRAY | VT_VARIANT;
        V_ARRAY(&value) = psa.Detach();
    }
    args.AddVariant(&value);
    if (int rc = tool.Connect()) return rc;
    const wchar_t* method = isArray ? type.writeArray : type.write;
    const HRESULT hr = tool.Call(method, args, nullptr);
    if (FAILED(hr)) return tool.Failed(std::wstring(method) + L" " + Address(group, offset), hr);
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
    if (FAILED(hr)) return tool.Failed(L"WriteVar", hr);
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
    LONG group = 0, offset = 0;     // else by address
    const ElementType* type = nullptr;
};

WatchItem ParseWatchItem(const std::wstring& text)
{
    WatchItem item;
    item.label = text;
    const size_t first = text.find(L':');
    if (first == std::wstring::npos) {
        item.name = text;
        return item;
    }
    const size_t second = text.find(L':', first + 1);
    if (second == std::wstring::npos)
        throw UsageError{L"\"" + text + L"\": an address is GROUP:OFFSET:TYPE", L"watch"};
    item.group = NeedLong(text.substr(0, first), L"index group", L"watch");
    item.offset = NeedLong(text.substr(first + 1, second - first - 1), L"index offset", L"watch");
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

    bool anyFailed = false;
    for (LONG round = 0; rounds == 0 || round < rounds; ++round) {
        if (round > 0 && WaitForSingleObject(g_stop, intervalMs) == WAIT_OBJECT_0) break;
        const std::wstring time = LocalTimeText();
        std::wstring text = L"-- " + time + L"\n";
        std::wstring json;
        for (const WatchItem& item : items) {
            ArgList args;
            HRESULT hr = S_OK;
            const wchar_t* method = L"ReadVar";
            if (!item.name.empty()) {
                hr = args.AddString(item.name.c_str());
            } else {
                method = item.type->read;
                args.AddI4(item.group);
                args.AddI4(item.offset);
            }
            UniqueVariant value;
            if (SUCCEEDED(hr)) hr = tool.Call(method, args, value.Get());
            const std::wstring pad(width - item.label.size(), L' ');
            if (!json.empty()) json += L",";
            json += L"{\"item\":" + JsonString(item.label);
            if (FAILED(hr)) {
                anyFailed = true;
                text += item.label + pad + L"  ! " + ErrorText(hr) + L"\n";
                json += L",\"error\":" + ErrorJson(method, hr) + L"}";
            } else {
                text += item.label + pad + L"  = " + ValueText(*value.Get()) + L"\n";
                json += L",\"type\":" + JsonString(TypeWord(V_VT(value.Get()))) + L",\"value\":" +
                        ValueJson(*value.Get()) + L"}";
            }
        }
        WriteOut(tool.Json() ? L"{\"time\":" + JsonString(time) + L",\"values\":[" + json + L"]}\n" : text);
    }
    SetConsoleCtrlHandler(OnCtrl, FALSE);
    g_stop = nullptr;
    return anyFailed ? kExitFailed : kExitOk;
}

// ---- help -------------------------------------------------------------------

struct Command {
    const wchar_t* name;
    const wchar_t* usage;
    const wchar_t* summary;
    const wchar_t* details;
    int (*run)(Tool&, const Args&);
};

const Command kCommands[] = {
    {L"read", L"read GROUP OFFSET TYPE [COUNT]", L"read one value, or COUNT values, at an index group and offset",
     L"TYPE is bool, int8, int16, int32, real32 or real64. Without COUNT one value is read\n"
     L"(ReadInt32 and so on); with COUNT an array of COUNT values (ReadArrayOfInt32 ...).\n"
     L"GROUP and OFFSET are decimal or 0x hex. Example: dzcli read 0x2000 0 int32 4\n",
     RunRead},
    {L"write", L"write GROUP OFFSET TYPE VALUE [VALUE...]", L"write one value, or several, at an index group and offset",
     L"One VALUE is written with WriteInt32 and so on; several with WriteArrayOfInt32 ...\n"
     L"A bool is true, false, 1 or 0. Example: dzcli write 0x2000 8 real64 12.5\n",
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
    {L"watch", L"watch [--interval MS] [--count N] ITEM...",
     L"read a small table of names or addresses every MS milliseconds until Ctrl+C",
     L"An ITEM is a variable name or GROUP:OFFSET:TYPE (0x2000:4:int32). The table is\n"
     L"printed every MS milliseconds (default 1000), N times if --count is given, else\n"
     L"until Ctrl+C. A failed read shows its error in its row; the exit code is then 1.\n"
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
        L"dzcli: reads and writes a controller through DaZozozo.DaZozozoSync, as a script does.\n\n"
        L"usage: dzcli [--net NETID] [--port PORT] [--json] COMMAND [ARGUMENTS]\n"
        L"       dzcli help [COMMAND]      dzcli COMMAND --help\n\n"
        L"options:\n"
        L"  --net NETID   the controller's net address (default 127.0.0.1.1.1, the soft\n"
        L"                controller on this machine); it needs a route (docs/router.md)\n"
        L"  --port PORT   the target port (default 7000)\n"
        L"  --json        one JSON object per result, errors included\n\n"
        L"commands:\n";
    for (const Command& c : kCommands) {
        std::wstring usage = c.usage;
        usage.resize(usage.size() < 44 ? 44 : usage.size() + 1, L' ');
        text += L"  " + usage + c.summary + L"\n";
    }
    text += L"\nA failure prints the HRESULT in hex, its name and its meaning, and exits with 1;\n"
            L"a wrong command line exits with 2.\n";
    return text;
}

std::wstring CommandHelp(const Command& c)
{
    return L"usage: dzcli [options] " + std::wstring(c.usage) + L"\n" + c.summary + L".\n" +
           (c.details[0] ? L"\n" + std::wstring(c.details) : L"");
}

int Main(int argc, wchar_t** argv)
{
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--json") {
            options.json = true;
        } else if (arg == L"--net" || arg == L"--port") {
            if (i + 1 == argc) throw UsageError{arg + L" needs a value", L""};
            const std::wstring value = argv[++i];
            if (arg == L"--net") options.netId = value;
            else options.targetPort = NeedLong(value, L"port", L"");
        } else if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            WriteOut(GeneralHelp());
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
        if (const Command* c = FindCommand(e.command)) text += L"usage: dzcli [options] " + std::wstring(c->usage) + L"\n";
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
