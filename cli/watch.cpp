// dzcli watch: a small table of names and addresses, read every interval
// until Ctrl+C or the count of rounds.
#include "cli/commands.h"

#include <string>
#include <vector>

#include "com/com.h"

namespace dz::cli {
namespace {

// Polls a fixed list of items through the connected object and prints one table, JSON line or CSV
// row per round. RunWatch parses the arguments into WatchItems, connects, then reads the items one
// after another, each with its own call. The console handler and the loop share one event, g_stop,
// which ends the wait between rounds. A failed read is shown in its round and makes the exit code
// a failure, but does not stop the loop.
constexpr DWORD kDefaultIntervalMs = 1000;

HANDLE g_stop = nullptr;  // set by Ctrl+C

// The system calls this on a thread of its own, so it only signals the event. Returning TRUE keeps
// the default handler from ending the process, and the loop can finish its round; other events,
// such as closing the console, go on to the next handler.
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
    // Stays null for an item read by name, whose type is known only from the value that comes
    // back.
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
        // For "hr:3:uint32" the second colon is at 4, so the place is "hr:3" and the type starts
        // at 5. For "hr:3" there is no second colon: substr takes the whole text and the table's
        // default type applies.
        item.place = ModbusPlace(*m, text.substr(0, second), L"watch");
        item.type = second == std::wstring::npos ? &ModbusDefaultType(*m) : &NeedType(text.substr(second + 1), L"watch");
        CheckModbusType(item.place, *item.type, L"watch");
        return item;
    }
    const size_t first = text.find(L':');
    // Text without a colon is taken as a variable name, unchecked here; a wrong one shows up as a
    // failed read.
    if (first == std::wstring::npos) {
        item.name = text;
        return item;
    }
    const size_t second = text.find(L':', first + 1);
    if (second == std::wstring::npos)
        throw UsageError{L"\"" + text + L"\": an address is GROUP:OFFSET:TYPE, or hr:N, ir:N, co:N, di:N", L"watch"};
    item.place.group = NeedLong(text.substr(0, first), L"index group", L"watch");
    // The length leaves out both colons: in "5:40:" they are at 1 and 4, so two characters from
    // position 2 give "40".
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

}  // namespace

int RunWatch(Tool& tool, const Args& all)
{
    DWORD intervalMs = kDefaultIntervalMs;
    LONG rounds = 0;  // 0: until Ctrl+C
    std::vector<WatchItem> items;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == L"--interval" || all[i] == L"--count") {
            if (i + 1 == all.size()) throw UsageError{all[i] + L" needs a number", L"watch"};
            // Skipping two characters drops the dashes, so the number is named "interval" or
            // "count".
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
    // Connecting comes after all the parsing, so a usage mistake is reported without touching the
    // device.
    if (int rc = tool.Connect()) return rc;

    // Manual reset, so a Ctrl+C pressed in the middle of a round stays signalled until the next
    // wait.
    UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop.IsValid()) return tool.Failed(L"CreateEvent", LastErrorHr());
    // Set before the handler is installed, which would otherwise swallow a Ctrl+C without
    // signalling anything.
    g_stop = stop.Get();
    SetConsoleCtrlHandler(OnCtrl, TRUE);
    size_t width = 0;
    // The longest label sets the column, so the padding below, width minus label size, cannot go
    // below zero.
    for (const WatchItem& item : items) width = item.label.size() > width ? item.label.size() : width;
    if (tool.Csv()) {
        std::wstring header = L"time";
        for (const WatchItem& item : items) header += L"," + CsvField(item.label);
        WriteOut(header + L"\n");
    }

    bool anyFailed = false;
    for (LONG round = 0; rounds == 0 || round < rounds; ++round) {
        // The wait is both the pause and the stop check. The first round skips it, so a count of 3
        // waits twice; the interval runs from the end of one round to the start of the next, with
        // the reading time on top.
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
            // Skipped when the name could not be allocated; that error is then reported like a
            // failed read.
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
                // Done before the table, JSON and CSV texts are built, so all three show the same
                // value.
                if (item.type && item.type->isUnsigned) MakeUnsigned(value.Get());
                text += item.label + pad + L"  = " + ShownText(*value.Get(), tool.Hex()) + L"\n";
                const std::wstring typeWord = item.type ? item.type->word : TypeWord(V_VT(value.Get()));
                json += L",\"type\":" + JsonString(typeWord) + L",\"value\":" + ValueJson(*value.Get()) + L"}";
                csv += L"," + CsvValue(*value.Get(), tool.Hex());
            }
            // Success is stored too, so a failure that returns after a good round is printed
            // again: fail, fail, good, fail writes two error lines.
            item.lastHr = hr;
        }
        WriteOut(tool.Json()  ? L"{\"time\":" + JsonString(time) + L",\"values\":[" + json + L"]}\n"
                 : tool.Csv() ? csv + L"\n"
                              : text);
    }
    // The handler goes before g_stop is cleared and before the event is closed on return.
    SetConsoleCtrlHandler(OnCtrl, FALSE);
    g_stop = nullptr;
    return anyFailed ? kExitFailed : kExitOk;
}

}  // namespace dz::cli
