// The router's request trace: one line per Connect and per request with
// the request's fields when TraceFile names a file, for wire and Modbus
// routes alike; nothing without it; a file that cannot be opened reported
// once per path and the requests untouched; whole lines from many ports and
// processes writing one file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/router/router_fixture.h"
#include "tests/router/test_peer.h"
#include "examples/sample_values.h"

namespace dzt {
namespace {

using dz::ComPtr;

// A file name in the temporary folder, deleted at the end of the scope.
class TempPath {
public:
    // GetTempPathW ends the folder with a backslash, so the name is appended directly: process
    // 1234 with "dz-router-trace-" gets dz-router-trace-1234.log. The process id keeps test runs
    // that overlap out of one another's file.
    explicit TempPath(const wchar_t* name)
    {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        m_path = std::wstring(folder) + name + std::to_wstring(GetCurrentProcessId()) + L".log";
        // Process ids are reused; a file left under this name by an earlier run would add its
        // lines to the ones counted here.
        DeleteFileW(m_path.c_str());
    }
    ~TempPath() { DeleteFileW(m_path.c_str()); }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
};

// Reads in binary so that the line ends stay visible, and splits at "\r\n" only. "a\r\nb" gives
// "a" and "b (no line end)"; the added text makes an unfinished last line fail kLineShape. A file
// that does not exist gives no lines, which is how the tests see that nothing was traced.
std::vector<std::string> Lines(const std::wstring& path)
{
    std::vector<std::string> lines;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return lines;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start) + " (no line end)");
    return lines;
}

// The value of "key=value" in a trace line, or "(none)".
std::string Field(const std::string& line, const std::string& key)
{
    // The leading space ties the key to the start of a field, so it cannot match the tail of a
    // longer key. The 2 added below stands for that space and the equals sign.
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "(none)";
    const size_t from = at + key.size() + 2;
    // The value ends at the next space, so "result" yields the number without the name after it.
    // For the last field find returns npos, and the oversized count makes substr run to the end of
    // the line.
    return line.substr(from, line.find(' ', from) - from);
}

// The size is in bytes and includes the terminating zero. An empty path therefore still writes a
// value, of two bytes, which is a different setting from having no value at all.
void SetTraceFile(HKEY hive, const std::wstring& path)
{
    SetRouterValue(hive, L"TraceFile", REG_SZ, path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
}

// Makes a new router for each call and keeps only the port, so a test that calls this again after
// changing the registry does not go through a router made before the change.
HRESULT Connect(const RixNetId& id, ComPtr<DevicePort>* port)
{
    ComPtr<DeviceRouter> router;
    RETURN_IF_FAILED(CreateRouter(&router));
    return router->Connect(&id, kSampleTargetPort, port->Put());
}

// Every field of a line, in order.
const std::regex kLineShape(
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z net=\S+ port=\d+ route=\S+ op=\S+ group=\S+ offset=\S+ )"
    R"(write=\d+ read=\d+ result=0x[0-9A-F]{8} \S+ us=\d+)");

// One expected line, as the text the trace prints; "-" stands where an operation has no address.
// The pointers are borrowed, so a string whose c_str() goes in here has to outlive the table.
struct TracedCase {
    const char* op;
    const char* group;
    const char* offset;
    const char* write;
    const char* read;
    const char* result;  // the HRESULT and its name
};

// The calls below and the rows of expected run in the same order and are matched by position. A
// request added to the block needs its row at the same place, or the rows after it are compared
// with the wrong lines.
TEST(RouterTrace, WritesOneLinePerConnectAndRequestWithItsFields)
{
    // Declared first and so destroyed last, after the route that writes to the registry has gone.
    ScopedRegistryOverride isolated({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE});
    ASSERT_TRUE(isolated.Ok());
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    TempPath trace(L"dz-router-trace-");
    SetTraceFile(HKEY_CURRENT_USER, trace.Path());
    const RixNetId id = UniqueNetId();
    ScopedRoute route(HKEY_CURRENT_USER, id, L"127.0.0.1:" + std::to_wstring(peer.Port()));

    {
        ComPtr<DevicePort> port;
        ASSERT_HR(S_OK, Connect(id, &port));
        const BYTE data[3] = {1, 2, 3};
        BYTE buffer[8] = {};
        ULONG n = 0, run = 0, device = 0;
        EXPECT_HR(S_OK, port->Write(kGroupSmall, 4, 2, data));
        EXPECT_HR(S_OK, port->Read(kGroupSmall, 8, 4, &n, buffer));
        // The read length comes before the write length in this call, unlike in the trace, where
        // the line has write=3 read=4.
        EXPECT_HR(S_OK, port->ReadWrite(kGroupSmall, 12, 4, &n, buffer, 3, data));
        EXPECT_HR(S_OK, port->WriteControl(5, 0, 0, nullptr));
        EXPECT_HR(S_OK, port->ReadState(&run, &device));
        // The peer answers the next request with result 2, which the port returns as kHrOutOfRange
        // and the trace shows as 0x80040802. The group and offset of that request have the top bit
        // set, to show that they are printed as unsigned numbers.
        peer.InjectFault(Fault::Result, 2);
        EXPECT_HR(wire::kHrOutOfRange, port->Read(0xF0000000u, 0xFFFFFFF0u, 8, &n, buffer));
        EXPECT_HR(E_POINTER, port->Read(kGroupSmall, 0, 4, nullptr, buffer));  // refused, nothing sent
        // A transfer of several requests: a line for each, with its result
        // (this peer answers a batch frame as a command it does not know).
        ComPtr<DevicePortBatch> batch;
        ASSERT_HR(S_OK, port->QueryInterface(IID_DevicePortBatch, batch.PutVoid()));
        DeviceRequest requests[2] = {};
        requests[0].nKind = DeviceRequestWrite;
        requests[0].nIndexGroup = kGroupSmall;
        requests[0].nIndexOffset = 16;
        requests[0].nWriteLength = 3;
        requests[0].pWriteData = data;
        requests[1].nKind = DeviceRequestRead;
        requests[1].nIndexGroup = kGroupSmall;
        requests[1].nIndexOffset = 32;
        requests[1].nReadLength = 4;
        requests[1].pReadData = buffer;
        // The peer's refusal becomes the result of the call and of the requests in it. The trace
        // gets two lines, Transfer:Write and Transfer:Read, and none for the Transfer itself.
        EXPECT_HR(wire::kHrUnsupported, batch->Transfer(2, requests));
        EXPECT_HR(wire::kHrUnsupported, requests[1].hr);
    }
    const RixNetId unrouted = UniqueNetId();
    ComPtr<DevicePort> none;
    // A Connect that finds no route is traced too, with "none" as its route.
    EXPECT_HR(wire::kHrNoRoute, Connect(unrouted, &none));
    // The built-in route, whether or not a controller listens behind it.
    const RixNetId builtIn = {{127, 0, 0, 1, 1, 1}};
    ComPtr<DevicePort> local;
    // The result depends on whether something listens on the default port of this machine, so it
    // is not checked here, and the line it leaves is looked at apart from the table.
    Connect(builtIn, &local);
    local.Reset();

    // The trace prints addresses in upper-case hex without padding, so offset 12 is 0xC and 16 is
    // 0x10. The string is a named local because the rows below hold pointers into it.
    const std::string group = "0x" + [] {
        char text[16];
        std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(kGroupSmall));
        return std::string(text);
    }();
    const TracedCase expected[] = {
        {"Connect", "-", "-", "0", "0", "0x00000000 S_OK"},
        {"Write", group.c_str(), "0x4", "2", "0", "0x00000000 S_OK"},
        {"Read", group.c_str(), "0x8", "0", "4", "0x00000000 S_OK"},
        {"ReadWrite", group.c_str(), "0xC", "3", "4", "0x00000000 S_OK"},
        {"WriteControl", "-", "-", "0", "0", "0x00000000 S_OK"},
        {"ReadState", "-", "-", "0", "8", "0x00000000 S_OK"},
        {"Read", "0xF0000000", "0xFFFFFFF0", "0", "8", "0x80040802 DZ_E_OUT_OF_RANGE"},
        {"Read", group.c_str(), "0x0", "0", "4", "0x80004003 E_POINTER"},
        {"Transfer:Write", group.c_str(), "0x10", "3", "0", "0x80040805 DZ_E_UNSUPPORTED"},
        {"Transfer:Read", group.c_str(), "0x20", "0", "4", "0x80040805 DZ_E_UNSUPPORTED"},
        {"Connect", "-", "-", "0", "0", "0x80040884 DZ_E_NO_ROUTE"},
    };
    std::vector<std::string> lines = Lines(trace.Path());
    // Eleven rows and the line of the built-in route make twelve. This has to stop the test on a
    // mismatch: lines.back() needs a line, and the loop indexes expected by line number.
    ASSERT_EQ(lines.size(), sizeof(expected) / sizeof(expected[0]) + 1);
    EXPECT_EQ(Field(lines.back(), "net"), "127.0.0.1.1.1");
    EXPECT_EQ(Field(lines.back(), "route"), "127.0.0.1:" + std::to_string(wire::kDefaultTcpPort) + "(built-in)");
    EXPECT_EQ(Field(lines.back(), "op"), "Connect");
    // With the built-in line gone, the last line left is the Connect without a route, which the
    // loop treats apart through its last flag.
    lines.pop_back();
    const std::string routed = "127.0.0.1:" + std::to_string(peer.Port());
    for (size_t i = 0; i < lines.size(); ++i) {
        const TracedCase& c = expected[i];
        const std::string& line = lines[i];
        SCOPED_TRACE(line);
        EXPECT_TRUE(std::regex_match(line, kLineShape));
        const bool last = i + 1 == lines.size();
        const std::wstring net = NetIdText(last ? unrouted : id);
        EXPECT_EQ(Field(line, "net"), std::string(net.begin(), net.end()));
        EXPECT_EQ(Field(line, "port"), std::to_string(kSampleTargetPort));
        EXPECT_EQ(Field(line, "route"), last ? std::string("none") : routed);
        EXPECT_EQ(Field(line, "op"), c.op);
        EXPECT_EQ(Field(line, "group"), c.group);
        EXPECT_EQ(Field(line, "offset"), c.offset);
        EXPECT_EQ(Field(line, "write"), c.write);
        EXPECT_EQ(Field(line, "read"), c.read);
        // The result is two words, a number and a name, so Field would return only the first.
        // Searching up to " us=" also makes sure that the name ends where expected.
        EXPECT_NE(line.find(" result=" + std::string(c.result) + " us="), std::string::npos) << c.result;
    }
}

struct SettingCase {
    const char* what;
    const wchar_t* user;     // TraceFile under HKCU: nullptr none, L"" empty, L"*" the file
    const wchar_t* machine;  // the same under HKLM
    bool traced;
};

// A traced case leaves two lines, one for Connect and one for ReadState. The last case has a
// usable file under the machine and still expects none, because the empty user value wins.
TEST(RouterTrace, FollowsTheSettingOfTheUserThenOfTheMachine)
{
    const SettingCase cases[] = {
        {"no setting: no trace", nullptr, nullptr, false},
        {"the user's", L"*", nullptr, true},
        {"the machine's", nullptr, L"*", true},
        {"an empty value under the user turns the machine's off", L"", L"*", false},
    };
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, as is the file, so that a setting written for one case does not
        // carry over into the next.
        ScopedRegistryOverride isolated({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE});
        ASSERT_TRUE(isolated.Ok());
        TempPath trace(L"dz-router-setting-");
        // A null pointer writes nothing, an empty string writes an empty value, and "*" is
        // replaced by the path, which is only known at run time.
        if (c.user) SetTraceFile(HKEY_CURRENT_USER, std::wstring(c.user) == L"*" ? trace.Path() : c.user);
        if (c.machine) SetTraceFile(HKEY_LOCAL_MACHINE, std::wstring(c.machine) == L"*" ? trace.Path() : c.machine);
        const RixNetId id = UniqueNetId();
        ScopedRoute route(HKEY_CURRENT_USER, id, L"127.0.0.1:" + std::to_wstring(peer.Port()));
        ComPtr<DevicePort> port;
        ASSERT_HR(S_OK, Connect(id, &port));
        ULONG run = 0, device = 0;
        EXPECT_HR(S_OK, port->ReadState(&run, &device));
        // Read while the port is still open, so the lines have to be in the file without waiting
        // for the port to close.
        EXPECT_EQ(Lines(trace.Path()).size(), c.traced ? 2u : 0u);
    }
}

// The debugger messages of this process, as OutputDebugString raises them.
std::vector<std::string> g_messages;

// OutputDebugString raises an exception whose parameters are the length of the text and a pointer
// to it. A vectored handler sees it on the calling thread, without a debugger attached.
LONG CALLBACK CatchDebugString(EXCEPTION_POINTERS* e)
{
    const EXCEPTION_RECORD* r = e->ExceptionRecord;
    if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2)
        g_messages.emplace_back(reinterpret_cast<const char*>(r->ExceptionInformation[1]));
    // Passes the exception on, so that OutputDebugString's own handling still takes place and the
    // caller goes on.
    return EXCEPTION_CONTINUE_SEARCH;
}

// Counts messages, not occurrences: a message that holds the text twice adds one.
size_t MessagesAbout(const std::string& text)
{
    size_t n = 0;
    for (const std::string& m : g_messages) n += m.find(text) != std::string::npos;
    return n;
}

TEST(RouterTrace, AFileThatCannotBeOpenedIsReportedOnceAndTheRequestsGoOn)
{
    ScopedRegistryOverride isolated({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE});
    ASSERT_TRUE(isolated.Ok());
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    const RixNetId id = UniqueNetId();
    ScopedRoute route(HKEY_CURRENT_USER, id, L"127.0.0.1:" + std::to_wstring(peer.Port()));
    PVOID handler = AddVectoredExceptionHandler(1, CatchDebugString);
    ASSERT_NE(handler, nullptr);
    g_messages.clear();

    // The TempPath is a temporary that ends with this statement, so its path is copied, not bound
    // to a reference. The test creates no folder of that name, which is why a file below it cannot
    // be opened.
    const std::wstring folder = TempPath(L"dz-no-such-folder-").Path();
    // The second path shows that the report is made once per path and not once per process; three
    // connections for each path show that it is not made per port.
    const std::string paths[] = {"first.log", "second.log"};
    for (const std::string& name : paths) {
        SCOPED_TRACE(name);
        SetTraceFile(HKEY_CURRENT_USER, folder + L"\\" + std::wstring(name.begin(), name.end()));
        for (int i = 0; i < 3; ++i) {
            ComPtr<DevicePort> port;
            ASSERT_HR(S_OK, Connect(id, &port));
            ULONG run = 0, device = 0;
            EXPECT_HR(S_OK, port->ReadState(&run, &device));
        }
        EXPECT_EQ(MessagesAbout(name + "\" cannot be opened"), 1u);
    }
    RemoveVectoredExceptionHandler(handler);
    // Two paths with three ports each and one ReadState per port: all six requests reached the
    // peer although none could be traced.
    EXPECT_EQ(peer.LogOf(wire::Command::ReadState).size(), 6u);

    // The router's event log, DaZozozoRouter.log in the temporary folder,
    // has the same report once per path, with the time and this process.
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    const std::vector<std::string> events = Lines(std::wstring(temp) + L"DaZozozoRouter.log");
    const std::string where(folder.begin(), folder.end());
    const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z pid=)" +
                           std::to_string(GetCurrentProcessId()) +
                           R"( program=\S+ DaZozozoRouter: the trace file ".*" cannot be opened \(error \d+\); )"
                           R"(requests are not traced)");
    for (const std::string& name : paths) {
        SCOPED_TRACE(name);
        // The folder name contains this process's id, so reports that other processes left in the
        // same log about their own folders are not counted.
        const std::string text = "the trace file \"" + where + "\\" + name + "\" cannot be opened";
        size_t n = 0;
        for (const std::string& line : events) {
            if (line.find(text) == std::string::npos) continue;
            ++n;
            EXPECT_TRUE(std::regex_match(line, shape)) << line;
        }
        EXPECT_EQ(n, 1u);
    }
}

// A Modbus TCP device for one connection: answers Read Holding Registers
// with zeros and every other function with exception 1 (illegal function).
class TinyModbusDevice {
public:
    // Binding to port 0 lets the system pick a free port, which getsockname reads back. If a step
    // fails, the port stays 0 and no thread starts; the test checks for that. The thread is
    // started last, once the listener is ready for it.
    TinyModbusDevice()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof a;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listener, 1) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Closing the listener ends an accept that is still waiting, and the shutdown ends a recv in
    // progress. Both come before the join, which would otherwise wait for a Serve that has no
    // reason to return.
    ~TinyModbusDevice()
    {
        closesocket(m_listener);
        if (m_client != INVALID_SOCKET) shutdown(m_client, SD_BOTH);
        if (m_thread.joinable()) m_thread.join();
    }
    uint16_t Port() const { return m_port; }

private:
    // One recv may return fewer bytes than asked for, so the seven bytes of a header may come as
    // three and then four. Returns false when the peer closes or an error occurs before all n
    // bytes are there.
    bool Receive(uint8_t* p, int n)
    {
        for (int got; n > 0; p += got, n -= got)
            if ((got = recv(m_client, reinterpret_cast<char*>(p), n, 0)) <= 0) return false;
        return true;
    }
    void Serve()
    {
        m_client = accept(m_listener, nullptr, nullptr);
        if (m_client == INVALID_SOCKET) return;
        uint8_t head[7], pdu[260];
        while (Receive(head, 7)) {
            // The length field of a Modbus TCP header counts the unit id and what follows. The
            // unit id is already in the seven bytes read, so length - 1 bytes are left: a register
            // read has length 6 and a PDU of five bytes.
            const int length = head[4] << 8 | head[5];
            // The limits leave a PDU of 1 to 253 bytes, which has at least a function code and
            // fits the buffer.
            if (length < 2 || length > 254 || !Receive(pdu, length - 1)) break;
            // The reply starts as a copy of the request's header, which returns the transaction id
            // and unit id the client matches replies by. Only the length is replaced further down.
            std::vector<uint8_t> reply(head, head + 7);
            if (pdu[0] == 3) {
                const int count = pdu[3] << 8 | pdu[4];
                reply.push_back(3);
                reply.push_back(static_cast<uint8_t>(2 * count));
                // A register is two bytes, and resize fills with zeros. A read of two registers
                // gets the byte count 4 and four zero bytes.
                reply.resize(reply.size() + 2 * count);
            } else {
                // An exception reply is the function code with its top bit set, then the exception
                // code: function 6 would be answered with 0x86 and 1.
                reply.push_back(static_cast<uint8_t>(pdu[0] | 0x80));
                reply.push_back(1);
            }
            // Set once the data is in place, since it counts the bytes after the length field: 13
            // bytes for a reply with two registers give 7, and the 9 of an exception reply give 3.
            reply[4] = static_cast<uint8_t>((reply.size() - 6) >> 8);
            reply[5] = static_cast<uint8_t>(reply.size() - 6);
            if (send(m_client, reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()), 0) <= 0)
                break;
        }
        closesocket(m_client);
    }

    SOCKET m_listener = INVALID_SOCKET;
    // Set by the Serve thread when a client arrives; until then the destructor has no connection
    // to shut down.
    SOCKET m_client = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::thread m_thread;
};

TEST(RouterTrace, TracesTheRequestsOfAModbusRouteTransfersIncluded)
{
    ScopedRegistryOverride isolated({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE});
    ASSERT_TRUE(isolated.Ok());
    TinyModbusDevice device;
    ASSERT_NE(device.Port(), 0);
    TempPath trace(L"dz-router-modbus-");
    SetTraceFile(HKEY_CURRENT_USER, trace.Path());
    const RixNetId id = UniqueNetId();
    const std::string route = "modbus://127.0.0.1:" + std::to_string(device.Port()) + "?unit=1";
    ScopedRoute routed(HKEY_CURRENT_USER, id, std::wstring(route.begin(), route.end()));
    {
        ComPtr<DevicePort> port;
        ASSERT_HR(S_OK, Connect(id, &port));
        BYTE buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        ULONG n = 0;
        EXPECT_HR(S_OK, port->Read(0x3000, 2, 4, &n, buffer));
        EXPECT_EQ(n, 4u);
        // The device knows only function 3, so a write comes back as exception 1, and the port
        // returns the HRESULT made from it.
        EXPECT_HR(wire::hresult_from_modbus_exception(1), port->Write(0x3000, 0, 2, buffer));
        ComPtr<DevicePortBatch> batch;
        ASSERT_HR(S_OK, port->QueryInterface(IID_DevicePortBatch, batch.PutVoid()));
        DeviceRequest requests[2] = {};
        for (int i = 0; i < 2; ++i) {
            requests[i].nKind = DeviceRequestRead;
            requests[i].nIndexGroup = 0x3000;
            // The second request reads from offset 4 into the second half of the buffer, so the
            // two lines in the trace differ in their offset.
            requests[i].nIndexOffset = 4 * static_cast<ULONG>(i);
            requests[i].nReadLength = 4;
            requests[i].pReadData = buffer + 4 * i;
        }
        EXPECT_HR(S_OK, batch->Transfer(2, requests));
    }
    const std::vector<std::string> lines = Lines(trace.Path());
    ASSERT_EQ(lines.size(), 5u);
    char exception[16];
    // Formatted from the same mapping the port's result is compared with, so the expected text
    // follows that mapping if it changes.
    std::snprintf(exception, sizeof exception, "0x%08lX",
                  static_cast<unsigned long>(wire::hresult_from_modbus_exception(1)));
    const TracedCase expected[] = {
        {"Connect", "-", "-", "0", "0", "0x00000000"},
        {"Read", "0x3000", "0x2", "0", "4", "0x00000000"},
        {"Write", "0x3000", "0x0", "2", "0", exception},
        {"Transfer:Read", "0x3000", "0x0", "0", "4", "0x00000000"},
        {"Transfer:Read", "0x3000", "0x4", "0", "4", "0x00000000"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const TracedCase& c = expected[i];
        SCOPED_TRACE(lines[i]);
        EXPECT_TRUE(std::regex_match(lines[i], kLineShape));
        EXPECT_EQ(Field(lines[i], "route"), route);
        EXPECT_EQ(Field(lines[i], "op"), c.op);
        EXPECT_EQ(Field(lines[i], "group"), c.group);
        EXPECT_EQ(Field(lines[i], "offset"), c.offset);
        EXPECT_EQ(Field(lines[i], "write"), c.write);
        EXPECT_EQ(Field(lines[i], "read"), c.read);
        EXPECT_EQ(Field(lines[i], "result"), c.result);
    }
}

// Several ports of this process, each with its file handle, and several
// processes (this program started with --trace-writer), all tracing
// requests of different sizes to one file at once: every line arrives
// whole, none lost.
constexpr int kRequestsPerWriter = 150;

// Results are ignored because the tests count lines, and a failed request is traced as well. For i
// = 10 the read length is 10 and the write length 70 % 64 = 6; neither exceeds 63, so both fit the
// buffers. These are local, so several threads can run this at once.
void WriteRequests(DevicePort* port, int count)
{
    BYTE data[64] = {};
    BYTE buffer[64];
    for (int i = 0; i < count; ++i) {
        ULONG n = 0;
        // Lengths of one to three digits, so that lines differ in length.
        port->ReadWrite(kGroupSmall, static_cast<ULONG>(i * 8), static_cast<ULONG>(i % 64),
                        &n, buffer, static_cast<ULONG>((i * 7) % 64), data);
    }
}

}  // namespace

// The count covers the program name, the switch and its three arguments. RunTraceWriter reads
// argv[2] to argv[4] without a check of its own, so it may only be called after this returned
// true.
bool IsTraceWriter(int argc, char** argv) { return argc == 5 && std::strcmp(argv[1], "--trace-writer") == 0; }

// --trace-writer TRACE-FILE TCP-PORT NET-ID: kRequestsPerWriter requests
// through a route of its own to the test's peer, traced to TRACE-FILE.
int RunTraceWriter(int, char** argv)
{
    // The child sets up its own override, trace setting and route. Its exit code tells the parent
    // which step failed: 3 the override, 4 the net address, 5 the connection.
    ScopedRegistryOverride isolated({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE});
    if (!isolated.Ok()) return 3;
    const std::string path = argv[2];
    SetTraceFile(HKEY_CURRENT_USER, std::wstring(path.begin(), path.end()));
    RixNetId id{};
    // %u stores a whole unsigned int, so the six parts are read into these and then narrowed into
    // the bytes of the id.
    unsigned b[6];
    if (std::sscanf(argv[4], "%u.%u.%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return 4;
    for (int i = 0; i < 6; ++i) id.b[i] = static_cast<unsigned char>(b[i]);
    const std::string tcpPort = argv[3];
    ScopedRoute route(HKEY_CURRENT_USER, id, L"127.0.0.1:" + std::wstring(tcpPort.begin(), tcpPort.end()));
    ComPtr<DevicePort> port;
    if (FAILED(Connect(id, &port))) return 5;
    WriteRequests(port.Get(), kRequestsPerWriter);
    return 0;
}

namespace {

// Converts character by character, which is enough for net addresses made of digits and dots.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Three processes and four threads write at the same time, each through a net address of its own.
// That address is in every whole line, so the lines can be counted per writer: 150 requests and
// one Connect make 151, and 1057 for all seven.
TEST(RouterTrace, ManyPortsAndProcessesAppendWholeLinesToOneFile)
{
    ScopedRegistryOverride isolated({HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE});
    ASSERT_TRUE(isolated.Ok());
    TestPeer peer;
    ASSERT_TRUE(peer.IsListening());
    TempPath trace(L"dz-router-writers-");
    SetTraceFile(HKEY_CURRENT_USER, trace.Path());

    constexpr int kThreads = 4;
    constexpr int kProcesses = 3;
    std::map<std::string, size_t> expected;  // net address -> lines

    std::vector<HANDLE> children;
    wchar_t self[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    for (int i = 0; i < kProcesses; ++i) {
        const RixNetId id = UniqueNetId();
        expected[Narrow(NetIdText(id))] = kRequestsPerWriter + 1;
        // The quotes keep paths with spaces together as one argument. CreateProcessW may write to
        // the command line it is given, hence a string of its own instead of a constant.
        std::wstring command = L"\"" + std::wstring(self) + L"\" --trace-writer \"" + trace.Path() + L"\" " +
                               std::to_wstring(peer.Port()) + L" " + NetIdText(id);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        // Only the process handle is needed later, for the wait and the exit code.
        CloseHandle(pi.hThread);
        children.push_back(pi.hProcess);
    }

    // Given its full size at once, so the references that the threads take to its elements stay
    // valid.
    std::vector<ComPtr<DevicePort>> ports(kThreads);
    std::vector<std::unique_ptr<ScopedRoute>> routes;
    for (ComPtr<DevicePort>& port : ports) {
        const RixNetId id = UniqueNetId();
        expected[Narrow(NetIdText(id))] = kRequestsPerWriter + 1;
        routes.push_back(
            std::make_unique<ScopedRoute>(HKEY_CURRENT_USER, id, L"127.0.0.1:" + std::to_wstring(peer.Port())));
        ASSERT_HR(S_OK, Connect(id, &port));
    }
    std::vector<std::thread> threads;
    for (ComPtr<DevicePort>& port : ports)
        threads.emplace_back([&port] { WriteRequests(port.Get(), kRequestsPerWriter); });
    for (std::thread& t : threads) t.join();
    // Ports are released before the routes they were connected through are removed.
    ports.clear();
    routes.clear();

    for (HANDLE child : children) {
        // A guard against a hung child only, far above any run's duration.
        EXPECT_EQ(WaitForSingleObject(child, 120000), WAIT_OBJECT_0);
        // A value RunTraceWriter does not return, so a failed GetExitCodeProcess cannot pass for
        // success.
        DWORD code = 99;
        GetExitCodeProcess(child, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(child);
    }

    std::map<std::string, size_t> seen;
    size_t broken = 0;
    // Read only after the threads are joined and the children waited for, when no writer should be
    // left to add lines.
    for (const std::string& line : Lines(trace.Path())) {
        if (!std::regex_match(line, kLineShape)) {
            // Only the first three broken lines are printed, to keep a bad run readable; the count
            // below still covers all of them.
            if (++broken <= 3) ADD_FAILURE() << "not a whole line: " << line;
            continue;
        }
        ++seen[Field(line, "net")];
    }
    EXPECT_EQ(broken, 0u);
    // Comparing whole maps catches a lost line, a doubled one and a line with an address that no
    // writer used.
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace dzt
