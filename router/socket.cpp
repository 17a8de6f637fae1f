// The socket layer (see socket.h).
#include "router/socket.h"

#include <ws2tcpip.h>

#include <string>
#include <utility>

#include "common/status.h"

namespace dz::router {
namespace {

INIT_ONCE g_winsockOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK StartWinsock(PINIT_ONCE, PVOID, PVOID*) noexcept
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

timeval ToTimeval(DWORD milliseconds)
{
    timeval tv;
    tv.tv_sec = static_cast<long>(milliseconds / 1000);
    tv.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
    return tv;
}

bool Resolve(const Endpoint& endpoint, sockaddr_in* out)
{
    std::string host;
    const int n = WideCharToMultiByte(CP_ACP, 0, endpoint.host.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    host.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_ACP, 0, endpoint.host.c_str(), -1, &host[0], n, nullptr, nullptr);
    host.resize(static_cast<size_t>(n - 1));

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    bool found = false;
    for (addrinfo* p = list; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            *out = *reinterpret_cast<const sockaddr_in*>(p->ai_addr);
            found = true;
            break;
        }
    }
    freeaddrinfo(list);
    out->sin_port = htons(endpoint.tcpPort);
    return found;
}

// Microseconds since an arbitrary origin, from the performance counter: the
// tick count steps by up to 16 ms on some systems, too coarse for the idle
// watcher's times.
long long NowUs() noexcept
{
    static const long long frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? f.QuadPart : 1;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart / frequency * 1000000 + t.QuadPart % frequency * 1000000 / frequency;
}

}  // namespace

HRESULT EnsureWinsock() noexcept
{
    if (InitOnceExecuteOnce(&g_winsockOnce, StartWinsock, nullptr, nullptr)) return S_OK;
    return HRESULT_FROM_WIN32(WSASYSNOTREADY);
}

// The process's idle watcher: the open streams in a list, and one thread,
// running while the list is not empty, that looks at each idle stream every
// kIdleLookPeriodMs. The thread looks only while it holds the list's lock,
// so a stream taken off the list is never looked at again.
class IdleWatcher {
public:
    static IdleWatcher& Instance() noexcept
    {
        static IdleWatcher watcher;
        return watcher;
    }

    // Puts a stream on the list; starts the thread when it is the first.
    // Without a thread (none could be made) the streams look for themselves.
    void Add(TcpStream* stream) noexcept
    {
        CriticalSection::Scope scope(m_lock);
        stream->m_watchPrevious = nullptr;
        stream->m_watchNext = m_first;
        if (m_first) m_first->m_watchPrevious = stream;
        m_first = stream;
        stream->m_watched = true;
        if (!m_thread.IsValid()) Start();
    }

    // Takes a stream off the list; the last one stops the thread and waits
    // for it to end, so that no thread is left once every stream is closed.
    void Remove(TcpStream* stream) noexcept
    {
        UniqueHandle thread;
        UniqueHandle stop;
        {
            CriticalSection::Scope scope(m_lock);
            if (stream->m_watchPrevious)
                stream->m_watchPrevious->m_watchNext = stream->m_watchNext;
            else
                m_first = stream->m_watchNext;
            if (stream->m_watchNext) stream->m_watchNext->m_watchPrevious = stream->m_watchPrevious;
            stream->m_watchPrevious = stream->m_watchNext = nullptr;
            stream->m_watched = false;
            if (m_first) return;
            thread = std::move(m_thread);
            stop = std::move(m_stop);
        }
        if (!thread.IsValid()) return;
        SetEvent(stop.Get());
        WaitForSingleObject(thread.Get(), INFINITE);
    }

private:
    IdleWatcher() noexcept = default;

    void Start() noexcept
    {
        UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!stop.IsValid()) return;
        m_thread.Reset(CreateThread(nullptr, 0, &IdleWatcher::Run, stop.Get(), 0, nullptr));
        if (m_thread.IsValid()) m_stop = std::move(stop);
    }

    static DWORD WINAPI Run(void* stop)
    {
        IdleWatcher& watcher = Instance();
        while (WaitForSingleObject(static_cast<HANDLE>(stop), kIdleLookPeriodMs) == WAIT_TIMEOUT)
            watcher.LookAtIdleStreams();
        return 0;
    }

    void LookAtIdleStreams() noexcept
    {
        CriticalSection::Scope scope(m_lock);
        for (TcpStream* s = m_first; s; s = s->m_watchNext) {
            const long long now = NowUs();
            // One that is sound as of less than a period ago needs no look yet.
            if (now - s->m_soundAtUs.load() < static_cast<long long>(kIdleLookPeriodMs) * 1000) continue;
            long idle = TcpStream::kIdle;
            if (!s->m_idleState.compare_exchange_strong(idle, TcpStream::kLooking)) continue;
            // A request may take the stream back while the look is under
            // way: then what the look found is dropped (the request goes
            // out on the strength of the note from before the look, and a
            // readable socket may by now be its reply).
            long looking = TcpStream::kLooking;
            if (s->SelectQuiet()) {
                s->m_soundAtUs.store(NowUs());
                s->m_idleState.compare_exchange_strong(looking, TcpStream::kIdle);
            } else {
                s->m_idleState.compare_exchange_strong(looking, TcpStream::kGone);
            }
        }
    }

    CriticalSection m_lock;
    TcpStream* m_first = nullptr;
    UniqueHandle m_thread;
    UniqueHandle m_stop;
};

void TcpStream::Close() noexcept
{
    if (m_watched) IdleWatcher::Instance().Remove(this);
    m_socket.Reset();
    m_idleState.store(kInUse);
}

bool IsConnectedToItself(SOCKET s) noexcept
{
    sockaddr_in local{};
    sockaddr_in remote{};
    int localLength = sizeof(local);
    int remoteLength = sizeof(remote);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(s, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0)
        return false;
    return local.sin_family == remote.sin_family && local.sin_port == remote.sin_port &&
           local.sin_addr.s_addr == remote.sin_addr.s_addr;
}

HRESULT TcpStream::Open(const Endpoint& endpoint, DWORD connectTimeoutMs) noexcept
{
    Close();
    sockaddr_in address{};
    try {
        if (!Resolve(endpoint, &address)) return wire::kHrUnreachable;
    } catch (...) {
        return E_OUTOFMEMORY;
    }

    UniqueSocket s;
    s.Reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s.IsValid()) return wire::kHrUnreachable;
    u_long nonBlocking = 1;
    if (ioctlsocket(s.Get(), FIONBIO, &nonBlocking) != 0) return wire::kHrUnreachable;

    if (connect(s.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return wire::kHrUnreachable;
        // A refused connection shows in the exception set, a made one in the
        // write set; SO_ERROR tells which it was in either case.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s.Get(), &writable);
        FD_SET(s.Get(), &failed);
        timeval tv = ToTimeval(connectTimeoutMs);
        if (select(0, nullptr, &writable, &failed, &tv) <= 0) return wire::kHrUnreachable;
        int error = 0;
        int length = sizeof(error);
        if (getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
            error != 0 || FD_ISSET(s.Get(), &failed))
            return wire::kHrUnreachable;
    }
    return Adopt(std::move(s));
}

HRESULT TcpStream::Adopt(UniqueSocket s) noexcept
{
    Close();
    if (!s.IsValid() || IsConnectedToItself(s.Get())) return wire::kHrUnreachable;
    u_long blocking = 0;
    if (ioctlsocket(s.Get(), FIONBIO, &blocking) != 0) return wire::kHrUnreachable;
    BOOL noDelay = TRUE;
    setsockopt(s.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
    m_socket = std::move(s);
    m_sendTimeoutMs = 0;
    m_receiveTimeoutMs = 0;
    m_idleState.store(kInUse);
    m_soundAtUs.store(NowUs());  // just connected
    IdleWatcher::Instance().Add(this);
    return S_OK;
}

bool TcpStream::Bound(int option, DWORD* applied, DWORD remainingMs) noexcept
{
    // A time-out a little longer than the time left is let stand, so that
    // a request that takes a millisecond costs no setsockopt. One shorter
    // than the time left is never let stand: it would fail the call early.
    const DWORD slack = remainingMs / 16 < 20 ? remainingMs / 16 : 20;
    if (*applied >= remainingMs && *applied <= remainingMs + slack) return true;
    const DWORD value = remainingMs;
    if (setsockopt(m_socket.Get(), SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof(value)) != 0)
        return false;
    *applied = value;
    return true;
}

HRESULT TcpStream::SendAll(const uint8_t* data, size_t size, const Deadline& deadline) noexcept
{
    size_t sent = 0;
    while (sent < size) {
        const DWORD left = deadline.RemainingMs();
        if (left == 0) return wire::kHrTimeout;
        if (!Bound(SO_SNDTIMEO, &m_sendTimeoutMs, left)) return wire::kHrConnectionLost;
        const size_t chunk = size - sent < 0x100000 ? size - sent : 0x100000;
        const int n = send(m_socket.Get(), reinterpret_cast<const char*>(data + sent), static_cast<int>(chunk), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        return WSAGetLastError() == WSAETIMEDOUT ? wire::kHrTimeout : wire::kHrConnectionLost;
    }
    return S_OK;
}

HRESULT TcpStream::ReceiveSome(uint8_t* buffer, size_t capacity, const Deadline& deadline,
                               size_t* received) noexcept
{
    *received = 0;
    const DWORD left = deadline.RemainingMs();
    if (left == 0) return wire::kHrTimeout;
    if (!Bound(SO_RCVTIMEO, &m_receiveTimeoutMs, left)) return wire::kHrConnectionLost;
    const int want = capacity < 0x100000 ? static_cast<int>(capacity) : 0x100000;
    const int n = recv(m_socket.Get(), reinterpret_cast<char*>(buffer), want, 0);
    if (n > 0) {
        *received = static_cast<size_t>(n);
        return S_OK;
    }
    if (n == 0) return wire::kHrConnectionLost;
    return WSAGetLastError() == WSAETIMEDOUT ? wire::kHrTimeout : wire::kHrConnectionLost;
}

void TcpStream::WatchIdle() noexcept
{
    m_soundAtUs.store(NowUs());
    m_idleState.store(kIdle);
}

bool TcpStream::IsQuiet() noexcept
{
    // Taken back from the watcher at once, even in the middle of a look,
    // whose answer the watcher then drops: waiting for the look to end cost
    // a request that came during one a few hundred microseconds (the look
    // is several Wine server round trips).
    long state = m_idleState.load();
    while ((state == kIdle || state == kLooking) && !m_idleState.compare_exchange_weak(state, kInUse)) {
    }
    if (state == kGone) {
        m_idleState.store(kInUse);
        return false;
    }
    if (NowUs() - m_soundAtUs.load() <= static_cast<long long>(kSoundForMs) * 1000) return true;
    return SelectQuiet();
}

bool TcpStream::SelectQuiet() noexcept
{
    // Readable while idle means closed, reset or unasked bytes: all three
    // rule the connection out, so there is no need to tell them apart.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_socket.Get(), &readable);
    timeval zero{0, 0};
    return select(0, &readable, nullptr, nullptr, &zero) == 0;
}

}  // namespace dz::router
