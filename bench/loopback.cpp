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
#include "measure.h"
#include "network_bench.h"
#include "sync_object.h"
#include "wire_codec.h"
#include "sample_values.h"

namespace dzb {
namespace {

const unsigned long kTargetPort = kSampleTargetPort;
const unsigned long kGroup = kSampleFreeArea;  // an area of 64 KiB in bench/controller.json
const unsigned long kArrayBytes = 65536;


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
    // result is 0. With lookFirst, a zero-time select on the idle socket
    // comes first, as the router makes before each request to find out
    // whether its connection is still sound.
    bool Exchange(const uint8_t* frame, size_t size, size_t replySize, bool lookFirst = false)
    {
        if (m_reply.size() < replySize) m_reply.resize(replySize);
        if (lookFirst) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(m_socket.Get(), &readable);
            timeval zero{0, 0};
            if (select(0, &readable, nullptr, nullptr, &zero) != 0) return false;
        }
        size_t sent = 0;
        while (sent < size) {
            const int n = send(m_socket.Get(), reinterpret_cast<const char*>(frame + sent), static_cast<int>(size - sent), 0);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        size_t got = 0;
        while (got < replySize) {
            const int n = recv(m_socket.Get(), reinterpret_cast<char*>(m_reply.data() + got), static_cast<int>(replySize - got), 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        dz::wire::Header header;
        return dz::wire::decode_header(m_reply.data(), got, header) == dz::wire::DecodeStatus::Ok &&
               header.length == replySize && header.result == 0;
    }

private:
    LoopbackSocket m_socket;
    std::vector<uint8_t> m_reply;
};

// The Read request frame of `length` bytes at kGroup:0, with the id of
// each call patched in, and the size of its reply.
struct ReadFrame {
    explicit ReadFrame(uint32_t length)
        : bytes(dz::wire::encode_read_request(2, kTargetPort, kGroup, 0, length)),
          replySize(dz::wire::kHeaderSize + length)
    {
    }
    bool Send(RawClient& client, bool lookFirst = false)
    {
        dz::wire::put_u32(bytes.data() + 4, ++id);
        return client.Exchange(bytes.data(), bytes.size(), replySize, lookFirst);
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

    bool ok = Pair("round trip: ReadInt32 through the object and the router", smallNote, reps,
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
    IDaZozozoList* pList = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DaZozozoList, nullptr, CLSCTX_INPROC_SERVER, IID_IDaZozozoList,
                                reinterpret_cast<void**>(&pList)))) {
        std::fprintf(stderr, "no DaZozozoList: is DaZozozoList.dll registered?\n");
        return 2;
    }
    if (FAILED(ConnectToNetId(pList, netIdText))) {
        pList->Release();
        return 2;
    }
    for (int i = 0; i < 100; ++i) {
        wchar_t name[32];
        std::swprintf(name, 32, L"BENCH.v%02d", i);
        BSTR sName = SysAllocString(name);
        LONG index = 0;
        const HRESULT hrAdd = pList->AddVar(sName, &index);
        SysFreeString(sName);
        if (hrAdd != S_OK) {
            std::fprintf(stderr, "AddVar BENCH.v%02d: 0x%08lX\n", i, hrAdd);
            pList->Release();
            return 2;
        }
    }
    VARIANT listValues;
    VariantInit(&listValues);
    if (pList->ReadAll(&listValues) != S_OK) {
        std::fprintf(stderr, "the first ReadAll of the list failed\n");
        VariantClear(&listValues);
        pList->Release();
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
        [&] { return PerCall(nList, [&] { return pList->WriteAll(&listValues) == S_OK; }); }, rawSmall);
    VariantClear(&listValues);
    pList->Release();

    ok &= Pair("raw TCP with a zero-time select before each request (4 bytes)", smallNote, reps,
        [&] { return PerCall(nSmall, [&] { return small.Send(raw, true); }); }, rawSmall);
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
