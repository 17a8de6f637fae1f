// What the benchmarks against a peer on loopback share: the floor's TCP
// connection, a port of the real router, the net id from the command line,
// and the program's opening and closing (options, Winsock, COM).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DaZozozoList.h"
#include "DeviceRouter.h"
#include "com/com.h"
#include "bench/measure.h"
#include "examples/sample_values.h"
#include "bench/sync_object.h"

namespace dzb {

// A blocking TCP connection to 127.0.0.1 with TCP_NODELAY.
class LoopbackSocket {
public:
    LoopbackSocket() noexcept = default;
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket()
    {
        if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    }

    bool Connect(unsigned short tcpPort) noexcept
    {
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_socket == INVALID_SOCKET) return false;
        const BOOL noDelay = TRUE;
        setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(tcpPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    SOCKET Get() const noexcept { return m_socket; }

private:
    SOCKET m_socket = INVALID_SOCKET;
};

// A port of the real router, bound to the net id and the sample target
// port, as the object makes one; null when there is none.
inline DevicePort* RouterPort(const RixNetId& netId)
{
    IUnknown* pUnknown = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DeviceRouterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&pUnknown))))
        return nullptr;
    DeviceRouter* pRouter = nullptr;
    HRESULT hr = OleRun(pUnknown);
    if (SUCCEEDED(hr)) hr = pUnknown->QueryInterface(IID_DeviceRouter, reinterpret_cast<void**>(&pRouter));
    pUnknown->Release();
    if (FAILED(hr)) return nullptr;
    DevicePort* pPort = nullptr;
    hr = pRouter->Connect(&netId, kSampleTargetPort, &pPort);
    pRouter->Release();
    return SUCCEEDED(hr) ? pPort : nullptr;
}

// "a.b.c.d.e.f", each a number up to 255.
inline bool ParseNetId(const char* text, RixNetId* pNetId)
{
    unsigned v[6];
    if (std::sscanf(text, "%u.%u.%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
    for (int i = 0; i < 6; ++i) {
        if (v[i] > 255) return false;
        pNetId->b[i] = static_cast<unsigned char>(v[i]);
    }
    return true;
}

// ConnectTo of an object or a list to netIdText and the sample target
// port; a failure is said on standard error.
template <class Object>
HRESULT ConnectToNetId(Object* pObject, const char* netIdText)
{
    wchar_t wideNetId[64];
    MultiByteToWideChar(CP_ACP, 0, netIdText, -1, wideNetId, 64);
    BSTR sNetId = SysAllocString(wideNetId);
    const HRESULT hr = sNetId ? pObject->ConnectTo(sNetId, kSampleTargetPort) : E_OUTOFMEMORY;
    SysFreeString(sNetId);
    if (FAILED(hr)) std::fprintf(stderr, "ConnectTo %s: 0x%08lX\n", netIdText, static_cast<unsigned long>(hr));
    return hr;
}

// An object connected to netIdText and the sample target port, or null
// (with the reason on standard error).
inline IDaZozozoSync2* ConnectedSyncObject(const char* netIdText)
{
    IDaZozozoSync2* pSync = CreateSyncObject();
    if (!pSync) return nullptr;
    if (FAILED(ConnectToNetId(pSync, netIdText))) {
        pSync->Release();
        return nullptr;
    }
    return pSync;
}

// A DaZozozoList connected to netIdText, or false with the reason on
// standard error.
inline bool ConnectedList(const char* netIdText, dz::ComPtr<IDaZozozoList>* pList)
{
    dz::ComPtr<IDaZozozoList> list;
    if (FAILED(CoCreateInstance(CLSID_DaZozozoList, nullptr, CLSCTX_INPROC_SERVER, IID_IDaZozozoList,
                                list.PutVoid()))) {
        std::fprintf(stderr, "no DaZozozoList: is DaZozozoList.dll registered?\n");
        return false;
    }
    if (FAILED(ConnectToNetId(list.Get(), netIdText))) return false;
    *pList = std::move(list);
    return true;
}

// AddVar of the variables that `format` (a swprintf format of one int)
// names for 0 to count-1, or false with the reason on standard error.
inline bool AddNamedVars(IDaZozozoList* pList, const wchar_t* format, int count)
{
    for (int i = 0; i < count; ++i) {
        wchar_t name[64];
        std::swprintf(name, 64, format, i);
        const dz::UniqueBstr sName(SysAllocString(name));
        LONG index = 0;
        const HRESULT hr = sName.IsValid() ? pList->AddVar(sName.Get(), &index) : E_OUTOFMEMORY;
        if (hr != S_OK) {
            std::fprintf(stderr, "AddVar %ls: 0x%08lX\n", name, static_cast<unsigned long>(hr));
            return false;
        }
    }
    return true;
}

// The whole program: --tcp-port N --net-id ID [--reps R] [--scale F]
// [--only TEXT], then run(tcpPort, netId, reps) between Winsock's and COM's
// start and end. 2 for a bad command line or a start that fails.
template <class Run>
int NetworkBenchMain(int argc, char** argv, const char* program, Run&& run)
{
    int reps = 7;
    long tcpPort = 0;
    const char* netId = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--reps") == 0) reps = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--scale") == 0) LoopScale() = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--tcp-port") == 0) tcpPort = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--net-id") == 0) netId = argv[i + 1];
        if (std::strcmp(argv[i], "--only") == 0) FigureFilter() = argv[i + 1];
    }
    if (tcpPort <= 0 || tcpPort > 65535 || !netId) {
        std::fprintf(stderr, "usage: %s --tcp-port N --net-id ID [--reps R] [--scale F] [--only TEXT]\n", program);
        return 2;
    }
    if (reps < 1) reps = 1;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 2;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    const int rc = run(static_cast<unsigned short>(tcpPort), netId, reps);
    CoUninitialize();
    WSACleanup();
    return rc;
}

}  // namespace dzb
