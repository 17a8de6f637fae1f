// A round trip to the soft controller on loopback, through the object and
// the real router, against a raw TCP ping-pong of the same frames between
// the same two programs: this process and the controller it is pointed at.
//
//   bench_loopback.exe --tcp-port N --net-id ID [--reps R] [--scale F]
//
// The controller listens on 127.0.0.1:N, and the router's route table sends
// ID to it (scripts/bench writes the route). The floor opens its own TCP
// connection to the same controller, with TCP_NODELAY, says Hello once, and
// then sends each Read request frame and waits for its whole reply: the
// very bytes the router sends and receives for the same call, without the
// object, the router's bookkeeping or COM.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "DaZozozo.h"
#include "DaZozozoList.h"
#include "DeviceRouter.h"
#include "bench/measure.h"
#include "bench/network_bench.h"
#include "bench/sync_object.h"
#include "common/wire_codec.h"
#include "examples/sample_values.h"

namespace dzb {
namespace {

const unsigned long kTargetPort = kSampleTargetPort;
const unsigned long kGroup = kSampleFreeArea;  // an area of 64 KiB in bench/controller.json
const unsigned long kArrayBytes = 65536;


// What the floor's side does to find out whether its idle connection is
// still sound before a request: nothing, a zero-time select on the socket,
// or a receive left pending after each reply whose end it reads in memory.
enum class Look { None, Select, Watch };

// The floor's side: a blocking TCP connection that exchanges whole frames.
class RawClient {
public:
    bool Open(unsigned short tcpPort)
    {
        if (!m_socket.Connect(tcpPort)) return false;
        const std::vector<uint8_t> hello = dz::wire::encode_hello_request(1, kTargetPort);
        return Exchange(hello.data(), hello.size(), dz::wire::kHeaderSize + dz::wire::kHelloPayload);
    }

    // Sends a frame and receives a reply of exactly replySize bytes whose
    // result is 0, after the look asked for: with Look::Select a zero-time
    // select on the idle socket
    // comes first, as the router makes before each request to find out
    // whether its connection is still sound.
    bool Exchange(const uint8_t* frame, size_t size, size_t replySize, Look look = Look::None)
    {
        if (m_reply.size() < replySize) m_reply.resize(replySize);
        if (look == Look::Select) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(m_socket.Get(), &readable);
            timeval zero{0, 0};
            if (select(0, &readable, nullptr, nullptr, &zero) != 0) return false;
        }
        if (m_watching && HasOverlappedIoCompleted(&m_overlapped)) return false;
        size_t sent = 0;
        while (sent < size) {
            const int n = send(m_socket.Get(), reinterpret_cast<const char*>(frame + sent), static_cast<int>(size - sent), 0);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        size_t got = 0;
        if (m_watching) {
            m_watching = false;
            if (WaitForSingleObject(m_event, 5000) != WAIT_OBJECT_0) return false;
            DWORD n = 0, flags = 0;
            if (!WSAGetOverlappedResult(m_socket.Get(), &m_overlapped, &n, FALSE, &flags) || n == 0) return false;
            std::memcpy(m_reply.data(), m_watchBuffer, n < replySize ? n : replySize);
            got = n;
        }
        while (got < replySize) {
            const int n = recv(m_socket.Get(), reinterpret_cast<char*>(m_reply.data() + got), static_cast<int>(replySize - got), 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        if (look == Look::Watch) {
            // A receive left pending until the next request, as the router
            // keeps one on an idle connection.
            if (!m_event) m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            m_overlapped = OVERLAPPED{};
            m_overlapped.hEvent = m_event;
            WSABUF buffer{sizeof m_watchBuffer, reinterpret_cast<char*>(m_watchBuffer)};
            DWORD n = 0, flags = 0;
            if (WSARecv(m_socket.Get(), &buffer, 1, &n, &flags, &m_overlapped, nullptr) != 0 &&
                WSAGetLastError() != WSA_IO_PENDING)
                return false;
            m_watching = true;
        }
        dz::wire::Header header;
        return dz::wire::decode_header(m_reply.data(), got, header) == dz::wire::DecodeStatus::Ok &&
               header.length == replySize && header.result == 0;
    }

private:
    LoopbackSocket m_socket;
    std::vector<uint8_t> m_reply;
    HANDLE m_event = nullptr;
    OVERLAPPED m_overlapped{};
    bool m_watching = false;
    uint8_t m_watchBuffer[65536];
};

// The Read request frame of `length` bytes at kGroup:0, with the id of
// each call patched in, and the size of its reply.
struct ReadFrame {
    explicit ReadFrame(uint32_t length)
        : bytes(dz::wire::encode_read_request(2, kTargetPort, kGroup, 0, length)),
          replySize(dz::wire::kHeaderSize + length)
    {
    }
    bool Send(RawClient& client, Look look = Look::None)
    {
        dz::wire::put_u32(bytes.data() + 4, ++id);
        return client.Exchange(bytes.data(), bytes.size(), replySize, look);
    }
    std::vector<uint8_t> bytes;
    size_t replySize;
    uint32_t id = 2;
};

// The file of the traced figure, in the temporary folder.
std::wstring TracePath()
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"dz-bench-trace.log";
}

// An object connected to netId while the router's TraceFile setting names
// TracePath(); the setting is removed again at once (a port keeps tracing to
// the file it started with).
IDaZozozoSync2* TracedSyncObject(const char* netIdText)
{
    const wchar_t* kRouterKey = L"Software\\DaZozozo\\Router";
    const std::wstring path = TracePath();
    DeleteFileW(path.c_str());
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRouterKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    RegSetValueExW(key, L"TraceFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    IDaZozozoSync2* pSync = CreateSyncObject();
    wchar_t wideNetId[64];
    MultiByteToWideChar(CP_ACP, 0, netIdText, -1, wideNetId, 64);
    BSTR sNetId = SysAllocString(wideNetId);
    const HRESULT hr = pSync && sNetId ? pSync->ConnectTo(sNetId, kTargetPort) : E_OUTOFMEMORY;
    SysFreeString(sNetId);
    RegDeleteValueW(key, L"TraceFile");
    RegCloseKey(key);
    if (FAILED(hr) || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "no traced connection to %s (0x%08lX)\n", netIdText, hr);
        if (pSync) pSync->Release();
        return nullptr;
    }
    return pSync;
}

// A script that polls: one ReadInt32 through the object and the router
// after each pause, against the same raw round trip after the same pause.
// Every call, ours or the floor's, comes after a pause of its own, in turns
// of one each whose order swaps every turn, and only the calls are timed. A
// call after a pause pays for waking what slept (this process, the Wine
// server, the controller), which varies by half from call to call, and
// calls a turn apart vary independently: a repetition's value is the median
// of its calls, and the figure is the median of all the calls of all the
// repetitions, which settles more than a median of the repetitions' medians
// would from the same calls. Each 1000 ms call costs a second: 12 turns a
// repetition leave the figure's spread between runs at about 5 %.
bool Polling(IDaZozozoSync2* pSync, ReadFrame& small, RawClient& raw, int reps)
{
    const struct {
        DWORD pauseMs;
        long turns;
    } pauses[] = {{5, 100}, {50, 40}, {1000, 12}};
    for (const auto& p : pauses) {
        const std::string name = "polling: ReadInt32 through the object and the router, " +
                                 std::to_string(p.pauseMs) + " ms between calls";
        if (!Wanted(name)) continue;
        std::vector<double> ours, floor, oursCalls, floorCalls;
        bool ok = true;
        for (int r = -1; r < reps && ok; ++r) {  // -1: one turn of warm-up
            const long turns = r < 0 ? 1 : Loops(p.turns);
            std::vector<double> a, b;
            for (long i = 0; i < turns && ok; ++i) {
                for (int k = 0; k < 2 && ok; ++k) {
                    Sleep(p.pauseMs);
                    const double t0 = NowNs();
                    if ((k + i + r) % 2 == 0) {
                        LONG v = 0;
                        ok = SUCCEEDED(pSync->ReadInt32(kGroup, 0, &v));
                        a.push_back(NowNs() - t0);
                    } else {
                        ok = small.Send(raw);
                        b.push_back(NowNs() - t0);
                    }
                }
            }
            if (r >= 0) {
                ours.push_back(Median(a));
                floor.push_back(Median(b));
                oursCalls.insert(oursCalls.end(), a.begin(), a.end());
                floorCalls.insert(floorCalls.end(), b.begin(), b.end());
            }
        }
        if (!ok) {
            std::fprintf(stderr, "%s: a call failed\n", name.c_str());
            return false;
        }
        Figure f = FigureOf(name, "raw TCP: the same request and reply after the same pause", ours, floor);
        f.ours = Median(oursCalls);
        f.floor = Median(floorCalls);
        Emit(f);
    }
    return true;
}

int Run(unsigned short tcpPort, const char* netIdText, int reps)
{
    RixNetId netId{};
    if (!ParseNetId(netIdText, &netId)) {
        std::fprintf(stderr, "not a net id: %s\n", netIdText);
        return 2;
    }
    RawClient raw;
    if (!raw.Open(tcpPort)) {
        std::fprintf(stderr, "no raw connection to 127.0.0.1:%u\n", tcpPort);
        return 2;
    }
    DevicePort* pPort = RouterPort(netId);
    if (!pPort) {
        std::fprintf(stderr, "the router gave no port for %s: is DaZozozoRouter.dll registered?\n", netIdText);
        return 2;
    }
    IDaZozozoSync2* pSync = ConnectedSyncObject(netIdText);
    if (!pSync) return 2;

    ReadFrame small(4), large(kArrayBytes);
    std::vector<unsigned char> buffer(kArrayBytes);
    const long nSmall = Loops(3000);
    const long nLarge = Loops(500);
    auto rawSmall = [&] { return PerCall(nSmall, [&] { return small.Send(raw); }); };
    auto rawLarge = [&] { return PerCall(nLarge, [&] { return large.Send(raw); }); };
    const char* smallNote = "raw TCP: the same 32-byte request and 24-byte reply";
    const char* largeNote = "raw TCP: the same 32-byte request and 65556-byte reply";

    bool ok = Polling(pSync, small, raw, reps);
    ok &= Pair("round trip: ReadInt32 through the object and the router", smallNote, reps,
        [&] { return PerCall(nSmall, [&] { LONG v; return SUCCEEDED(pSync->ReadInt32(kGroup, 0, &v)); }); },
        rawSmall);
    ok &= Pair("round trip: DevicePort::Read of 4 bytes through the router", smallNote, reps,
        [&] {
            return PerCall(nSmall, [&] {
                unsigned long n;
                return SUCCEEDED(pPort->Read(kGroup, 0, 4, &n, buffer.data()));
            });
        },
        rawSmall);
    ok &= Pair("ReadInt32 through the object, on a router port", "DevicePort::Read of 4 bytes on a router port", reps,
        [&] { return PerCall(nSmall, [&] { LONG v; return SUCCEEDED(pSync->ReadInt32(kGroup, 0, &v)); }); },
        [&] {
            return PerCall(nSmall, [&] {
                unsigned long n;
                return SUCCEEDED(pPort->Read(kGroup, 0, 4, &n, buffer.data()));
            });
        });
    // The request trace on (every request appends its line to a file)
    // against the same call on an untraced connection. With the trace off
    // the router hands out its port unwrapped, so the untraced call is the
    // call as it was before the trace existed.
    IDaZozozoSync2* pTraced = TracedSyncObject(netIdText);
    if (!pTraced) return 2;
    ok &= Pair("round trip: ReadInt32 through the router with the request trace on",
        "the same call with the trace off", reps,
        [&] { return PerCall(nSmall, [&] { LONG v; return SUCCEEDED(pTraced->ReadInt32(kGroup, 0, &v)); }); },
        [&] { return PerCall(nSmall, [&] { LONG v; return SUCCEEDED(pSync->ReadInt32(kGroup, 0, &v)); }); });
    pTraced->Release();
    DeleteFileW(TracePath().c_str());

    // What a script pays to read or write one variable by name: the
    // handle, the information, the value and the release, four round trips
    // through the router, against one raw round trip of a 4-byte read.
    BSTR sVarName = SysAllocString(L"BENCH.counter");
    if (!sVarName) return 2;
    const long nByName = Loops(1000);
    ok &= Pair("round trip: ReadVar of a 32-bit variable through the router", smallNote, reps,
        [&] {
            return PerCall(nByName, [&] {
                VARIANT v;
                VariantInit(&v);
                const bool good = SUCCEEDED(pSync->ReadVar(sVarName, &v)) && V_VT(&v) == VT_I4;
                VariantClear(&v);
                return good;
            });
        },
        rawSmall);
    ok &= Pair("round trip: WriteVar of a 32-bit variable through the router", smallNote, reps,
        [&] {
            return PerCall(nByName, [&] {
                VARIANT v;
                VariantInit(&v);
                V_VT(&v) = VT_I4;
                V_I4(&v) = 1234567;
                return SUCCEEDED(pSync->WriteVar(sVarName, v));
            });
        },
        rawSmall);
    SysFreeString(sVarName);

    // A hundred values of mixed widths at their own addresses in one
    // DevicePortBatch::Transfer (one Batch frame), read and written, against
    // one raw round trip of a 4-byte read: what reading or writing a plant's
    // worth of values at once costs through the router.
    DevicePortBatch* pBatch = nullptr;
    if (FAILED(pPort->QueryInterface(IID_DevicePortBatch, reinterpret_cast<void**>(&pBatch)))) {
        std::fprintf(stderr, "the router's port offers no DevicePortBatch\n");
        return 2;
    }
    const unsigned long kWidths[] = {1, 2, 4, 8};
    const size_t kValues = 100;
    std::vector<unsigned char> values(kValues * 8, 0x5A);
    std::vector<DeviceRequest> reads(kValues), writes(kValues);
    unsigned long offset = 0;
    for (size_t i = 0; i < kValues; ++i) {
        const unsigned long width = kWidths[i % 4];
        DeviceRequest r{};
        r.nIndexGroup = kGroup;
        r.nIndexOffset = offset;
        r.nKind = DeviceRequestRead;
        r.nReadLength = width;
        r.pReadData = &values[i * 8];
        reads[i] = r;
        r.nKind = DeviceRequestWrite;
        r.nReadLength = 0;
        r.pReadData = nullptr;
        r.nWriteLength = width;
        r.pWriteData = &values[i * 8];
        writes[i] = r;
        offset += width;
    }
    auto transfer = [&](std::vector<DeviceRequest>& requests) {
        if (FAILED(pBatch->Transfer(static_cast<unsigned long>(requests.size()), requests.data()))) return false;
        for (const DeviceRequest& r : requests)
            if (FAILED(r.hr)) return false;
        return true;
    };
    const long nBatch = Loops(1000);
    ok &= Pair("round trip: 100 values of 1 to 8 bytes read in one DevicePortBatch::Transfer", smallNote, reps,
        [&] { return PerCall(nBatch, [&] { return transfer(reads); }); }, rawSmall);
    ok &= Pair("round trip: 100 values of 1 to 8 bytes written in one DevicePortBatch::Transfer", smallNote, reps,
        [&] { return PerCall(nBatch, [&] { return transfer(writes); }); }, rawSmall);
    pBatch->Release();

    // What a script pays for a plant's worth of variables by name through
    // DaZozozoList: a hundred variables of mixed types (bench/controller.json,
    // BENCH.v00 to BENCH.v99), their handles taken once when added, read
    // with one ReadAll (the array handed out destroyed within the timed
    // span) and written with one WriteAll, against one raw round trip.
    dz::ComPtr<IDaZozozoList> list;
    if (!ConnectedList(netIdText, &list) || !AddNamedVars(list.Get(), L"BENCH.v%02d", 100)) return 2;
    IDaZozozoList* pList = list.Get();
    dz::UniqueVariant listValues;
    if (pList->ReadAll(listValues.Get()) != S_OK) {
        std::fprintf(stderr, "the first ReadAll of the list failed\n");
        return 2;
    }
    const long nList = Loops(1000);
    ok &= Pair("round trip: ReadAll of 100 variables of mixed types through a DaZozozoList", smallNote, reps,
        [&] {
            return PerCall(nList, [&] {
                VARIANT v;
                VariantInit(&v);
                const bool good = pList->ReadAll(&v) == S_OK;
                VariantClear(&v);
                return good;
            });
        },
        rawSmall);
    ok &= Pair("round trip: WriteAll of 100 variables of mixed types through a DaZozozoList", smallNote, reps,
        [&] { return PerCall(nList, [&] { return pList->WriteAll(listValues.Get()) == S_OK; }); }, rawSmall);
    list.Reset();

    ok &= Pair("raw TCP with a zero-time select before each request (4 bytes)", smallNote, reps,
        [&] { return PerCall(nSmall, [&] { return small.Send(raw, Look::Select); }); }, rawSmall);
    RawClient watched;
    if (!watched.Open(tcpPort)) return 2;
    ok &= Pair("raw TCP with a receive left pending between requests (4 bytes)", smallNote, reps,
        [&] { return PerCall(nSmall, [&] { return small.Send(watched, Look::Watch); }); }, rawSmall);
    ok &= Pair("round trip: ReadArrayOfInt8 of 64 KiB through the object and the router", largeNote, reps,
        [&] {
            // Timed with the destruction of the array handed out, as the
            // in-process array figures are: the caller pays both.
            return PerCall(nLarge, [&] {
                VARIANT v;
                VariantInit(&v);
                const bool good = SUCCEEDED(pSync->ReadArrayOfInt8(kGroup, 0, kArrayBytes, &v));
                VariantClear(&v);
                return good;
            });
        },
        rawLarge);
    ok &= Pair("round trip: DevicePort::Read of 64 KiB through the router", largeNote, reps,
        [&] {
            return PerCall(nLarge, [&] {
                unsigned long n;
                return SUCCEEDED(pPort->Read(kGroup, 0, kArrayBytes, &n, buffer.data()));
            });
        },
        rawLarge);
    pSync->Release();
    pPort->Release();
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace dzb

int main(int argc, char** argv)
{
    return dzb::NetworkBenchMain(argc, argv, "bench_loopback", dzb::Run);
}
