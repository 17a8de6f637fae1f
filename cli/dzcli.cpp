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

#include <new>
#include <string>

#include "cli/commands.h"

namespace dz::cli {
namespace {

// ---- help -------------------------------------------------------------------

struct Command {
    const wchar_t* name;
    const wchar_t* usage;  // its forms, one per line
    const wchar_t* summary;
    // Empty for a command with no more to say, but not null, as CommandHelp reads its first
    // character.
    const wchar_t* details;
    int (*run)(Tool&, const Args&);
};

// GeneralHelp lists the rows in this order. A newline in usage separates two forms and must not
// end the string, or both help texts would show an empty last form.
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

// Gives a pointer into kCommands, valid for the whole run, or null when no row has that name. No
// row has an empty name, so an empty one gives null too, which wmain relies on.
const Command* FindCommand(const std::wstring& name)
{
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// The command list comes from kCommands, so a new row shows up by itself, while the options are
// written out by hand and must be kept in step with the parsing in Main.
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
        // Pads the form so that the summaries line up: "state" grows from 5 to 44 characters, and
        // a form of 44 or more gets one blank, so that it does not touch its summary.
        usage.resize(usage.size() < 44 ? 44 : usage.size() + 1, L' ');
        text += L"  " + usage + c.summary + L"\n";
        // Each further form runs from one newline to the next. For "read" the first newline is at
        // index 30, so the second form starts at 31. After the last newline the length computed
        // from npos is larger than what is left, and substr stops at the end.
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
    // The seven blanks match the width of "usage: ", so the forms stand under each other. The loop
    // leaves through the break after the last form.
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

// Works in a fixed order: options, the command's name, help requests, checks of option against
// command, and only then the Tool. A wrong command line leaves as a UsageError, which wmain
// prints.
int Main(int argc, wchar_t** argv)
{
    Options options;
    int i = 1;
    // Options count only before the command: the first word that is not one ends the loop, and
    // what follows the name goes to the command. In "dzcli --json read ..." the option sets json;
    // placed after read, it is one of RunRead's arguments.
    for (; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--json") {
            options.json = true;
        } else if (arg == L"--csv") {
            options.csv = true;
        } else if (arg == L"--hex") {
            options.hex = true;
        } else if (arg == L"--net" || arg == L"--port" || arg == L"--timeout") {
            // Checked before ++i, which would otherwise step to the null pointer that ends argv.
            // The next word is taken as the value whatever it looks like, even another option.
            if (i + 1 == argc) throw UsageError{arg + L" needs a value", L""};
            const std::wstring value = argv[++i];
            if (arg == L"--net") {
                options.netId = value;
            } else if (arg == L"--port") {
                options.targetPort = NeedLong(value, L"port", L"");
            } else {
                const LONG ms = NeedLong(value, L"time-out", L"");
                // Zero is refused because in Options it means the router's own time-out. ParseLong
                // stores a bit pattern, so numbers from 2147483648 up arrive negative and are
                // refused here as well: 3000000000 comes in as -1294967296.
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
            // Only two dashes make an unknown option; a word such as -x falls through to the break
            // and is then reported as an unknown command.
            throw UsageError{L"unknown option " + arg, L""};
        } else {
            break;
        }
    }
    if (i == argc) {
        // Goes to standard error, so that a script capturing the output gets none of this text.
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
    // The name goes along so that wmain adds this command's usage lines.
    if (options.csv && name != L"read" && name != L"watch") throw UsageError{L"--csv is for read and watch", name};
    // A help word anywhere among the arguments wins over running the command, so "set NAME --help"
    // writes nothing to the controller.
    for (const std::wstring& a : args) {
        if (a == L"--help" || a == L"-h") {
            WriteOut(CommandHelp(*command));
            return kExitOk;
        }
    }
    // Built only once a command is certain to run. As a local it is destroyed on return or on a
    // throw, before the ComApartment in wmain ends COM.
    Tool tool(options);
    return command->run(tool, args);
}

// COM for the thread, undone on every way out.
class ComApartment {
public:
    ComApartment() noexcept : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    // S_FALSE, for a thread where COM is already initialized, counts as success and needs its
    // CoUninitialize as well; after a failure there is nothing to undo.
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
    // Stands outside the try block, so that COM outlives Main's locals and the handlers below.
    ComApartment com;
    if (FAILED(com.Result())) {
        WriteErr(L"dzcli: CoInitializeEx failed: " + ErrorText(com.Result()) + L"\n");
        return kExitInternal;
    }
    try {
        return Main(argc, argv);
    } catch (const UsageError& e) {
        std::wstring text = L"dzcli: " + e.message + L"\n";
        // The command is empty for errors in the general options, and then no usage lines are
        // added.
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
