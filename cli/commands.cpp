// The commands of dzcli but watch: reads and writes by address, by name,
// the run state, a bare command, and browse through the list.
#include "cli/commands.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "com/com.h"
#include "common/symbol_protocol.h"

namespace dz::cli {
namespace {

// The place and type of read and write: GROUP OFFSET TYPE, or a Modbus
// address (hr:3) with an optional TYPE. *next is the argument after them.
struct Target {
    Place place;
    // Not owned. ParseTarget sets it before each return, so its callers dereference it without a
    // check.
    const ElementType* type = nullptr;
};

// Tries the first argument as a Modbus address and otherwise takes three arguments as GROUP OFFSET
// TYPE. *next becomes 1 for an address alone, 2 for an address with a type and 3 for the long
// form; what is left from there is the count of a read or the values of a write.
Target ParseTarget(const Args& a, size_t* next, const wchar_t* command)
{
    Target t;
    if (a.empty()) throw UsageError{L"too few arguments", command};
    if (const ModbusTable* m = FindModbusTable(a[0])) {
        t.place = ModbusPlace(*m, a[0], command);
        // A second argument that is no type word is no error here. In "hr:3 5" the 5 stays unread,
        // *next is 1 and the table's default type applies.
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

}  // namespace

// One argument after the target makes this an array read, even when the count is 1; without it the
// scalar method is called. The arguments are all parsed before Connect, so a usage error never
// opens a connection.
int RunRead(Tool& tool, const Args& a)
{
    size_t next = 0;
    const Target target = ParseTarget(a, &next, L"read");
    const Place& place = target.place;
    const ElementType& type = *target.type;
    if (a.size() > next + 1) throw UsageError{L"too many arguments", L"read"};
    const bool isArray = a.size() == next + 1;
    LONG count = 1;
    // With next at 1, ParseTarget has already found that this argument is no type. If it is no
    // number either, it goes to NeedType first, so the complaint is about an unknown type and not
    // about a bad count.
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
    // Declared after value so that it is destroyed first: the access to the array has to end
    // before value clears it. The pointers in items point into the same data and hold only as long
    // as both live.
    ScopedArrayAccess access;
    VARIANT& v = *value.Get();
    if (!isArray) {
        items.push_back(&v);
    } else {
        if (V_VT(&v) != (VT_ARRAY | VT_VARIANT) || !V_ARRAY(&v)) return tool.Failed(call, E_UNEXPECTED);
        // These defaults describe an empty array, so if neither bound can be read the loop below
        // adds nothing.
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(V_ARRAY(&v), 1, &lower);
        SafeArrayGetUBound(V_ARRAY(&v), 1, &upper);
        if (FAILED(access.Access(V_ARRAY(&v)))) return tool.Failed(call, E_UNEXPECTED);
        VARIANT* data = static_cast<VARIANT*>(access.Data());
        // The data pointer stands at the first element whatever the lower bound is, so i counts
        // from 0: bounds 1 to 3 give data[0] to data[2].
        for (LONG i = 0; i <= upper - lower; ++i) items.push_back(&data[i]);
    }
    // Changes the values in place, before the output is built, so JSON, CSV and plain text all
    // show the same unsigned numbers.
    if (type.isUnsigned)
        for (VARIANT* item : items) MakeUnsigned(item);

    std::wstring out;
    if (tool.Json()) {
        std::wstring values;
        for (const VARIANT* item : items) values += (values.empty() ? L"" : L",") + ValueJson(*item);
        // LONG is signed, so without the cast a group of 0x80000000 would be printed as
        // -2147483648 and not as 2147483648.
        out = L"{\"group\":" + std::to_wstring(static_cast<unsigned long>(place.group)) + L",\"offset\":" +
              std::to_wstring(static_cast<unsigned long>(place.offset));
        if (place.table) out += L",\"address\":" + JsonString(PlaceText(place, type, 0));
        out += L",\"type\":" + JsonString(type.word) +
               (isArray ? L",\"values\":[" + values + L"]" : L",\"value\":" + values) + L"}\n";
    } else if (tool.Csv()) {
        // Taken once, so that all rows of one read carry the same time.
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

// One value after the target calls the scalar method, two or more the array method: "hr:3 1 2"
// leaves next at 1 and has three arguments, so it writes an array of two. The values are converted
// before Connect, so nothing is sent unless each of them could be parsed.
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
        // Owns the array until Detach, so the early returns below free it.
        UniqueSafeArray psa(SafeArrayCreateVector(VT_VARIANT, 0, n));
        if (!psa.Get()) return tool.Failed(call, E_OUTOFMEMORY);
        {
            // The inner block ends the access before the array is handed on; an array still locked
            // could not be destroyed later.
            ScopedArrayAccess access;
            if (FAILED(access.Access(psa.Get()))) return tool.Failed(call, E_UNEXPECTED);
            VARIANT* items = static_cast<VARIANT*>(access.Data());
            for (ULONG i = 0; i < n; ++i) ElementVariant(a[next + i], type, &items[i]);  // numbers: nothing to free
        }
        VariantInit(&value);
        V_VT(&value) = VT_ARRAY | VT_VARIANT;
        // Detach gives up ownership, so the end of this block does not destroy the array that
        // value now points to.
        V_ARRAY(&value) = psa.Detach();
    }
    args.AddVariant(&value);
    if (int rc = tool.Connect()) return rc;
    const HRESULT hr = tool.Call(method, args, nullptr);
    if (FAILED(hr)) return tool.Failed(call, hr);
    tool.Ok();
    return kExitOk;
}

namespace {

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

}  // namespace

// Reads the names one after another over one connection. The output is written once after the
// loop, so when a name fails the values read before it are not printed.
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
        // 0 and 1 are kept away from BoolVariant, so they reach NumberVariant and are written as
        // numbers.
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
    // Parsed before Connect, so a malformed state ends as a usage error without a connection.
    const LONG state = NeedLong(a[0], L"state", L"set-state");
    if (int rc = tool.Connect()) return rc;
    ArgList args;
    args.AddI4(state);
    const HRESULT hr = tool.Call(L"WriteQelState", args, nullptr);
    if (FAILED(hr)) return tool.Failed(L"WriteQelState", hr);
    tool.Ok();
    return kExitOk;
}

// Sends an index group and offset with no data. The address is repeated in the failure text, so a
// script's log shows which command was refused.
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

namespace {

// ---- browse -----------------------------------------------------------------

// One row of DaZozozoList.Browse.
struct BrowseRow {
    std::wstring name, fullName;
    LONG code = 0;
    bool children = false;
};

// SafeArrayGetElement puts a copy into v, which frees it on return. A cell that cannot be read or
// holds no string gives empty text, and SysStringLen keeps zero characters inside a name.
std::wstring CellText(SAFEARRAY* psa, LONG row, LONG column)
{
    LONG at[2] = {row, column};
    UniqueVariant v;
    if (FAILED(SafeArrayGetElement(psa, at, v.Get())) || V_VT(v.Get()) != VT_BSTR || !V_BSTR(v.Get())) return L"";
    return std::wstring(V_BSTR(v.Get()), SysStringLen(V_BSTR(v.Get())));
}

// Converts whatever the cell holds, so a boolean True arrives as -1; BrowseRows therefore compares
// with 0 and not with 1. A cell that cannot be read or converted counts as 0.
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
    // The type has to be tested first, because V_ARRAY means something only in a VARIANT that
    // holds an array.
    if (V_VT(&v) != (VT_ARRAY | VT_VARIANT) || SafeArrayGetDim(V_ARRAY(&v)) != 2) return false;
    SAFEARRAY* psa = V_ARRAY(&v);
    LONG last = -1;
    if (FAILED(SafeArrayGetUBound(psa, 1, &last))) return false;
    // The upper bound is inclusive, so -1 means no rows; that is still a success, and the command
    // then lists no children.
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
    // Lowers only A to Z by hand, so the words do not change with the locale of the machine.
    for (const char* c = t->name; *c; ++c) word.push_back(static_cast<wchar_t>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c));
    return word;
}

}  // namespace

// Fetches all rows before printing any, because the plain listing needs the widest name and type
// to align its columns. A result of another shape than a two-dimensional array is reported as
// E_UNEXPECTED.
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
            // An empty word, which CodeWord gives for code 0, becomes null in the JSON, while the
            // number itself is still written as the code.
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
    // The slash counts towards the width: "Motor/" and "Speed" give 6, so the type follows after
    // two spaces in the first row and three in the second. These maxima also keep the unsigned
    // subtractions below from wrapping.
    for (const BrowseRow& r : rows) {
        width = std::max(width, r.name.size() + (r.children ? 1 : 0));
        typeWidth = std::max(typeWidth, CodeWord(r.code).size());
    }
    std::wstring text;
    for (const BrowseRow& r : rows) {
        std::wstring line = r.name + (r.children ? L"/" : L"");
        const std::wstring word = CodeWord(r.code);
        const std::wstring path = name.empty() ? r.name : name + L"." + r.name;
        // Compared without regard to case: NAME "Line" and child "nCounter" match a full name of
        // "LINE.NCOUNTER", which is then left out.
        const bool ownPath = _wcsicmp(path.c_str(), r.fullName.c_str()) == 0;
        // A row with neither a type nor a differing full name gets no padding, so it ends without
        // trailing spaces. One with only the full name is still padded across the empty type
        // column, so that the full names line up.
        if (!word.empty() || !ownPath) line += std::wstring(width - line.size() + 2, L' ') + word;
        if (!ownPath) line += std::wstring(typeWidth - word.size() + 2, L' ') + r.fullName;
        text += line + L"\n";
    }
    WriteOut(text);
    return kExitOk;
}

}  // namespace dz::cli
