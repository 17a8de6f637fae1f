// The small COM layer that DaZozozo is built on: RAII holders for every
// acquire/release pair the system uses, and the one-line HRESULT macros.
//
// With these holders "released on every path" is true by construction: a
// method obtains a resource into a holder and returns wherever it likes.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

// The failure trace: built with DZ_TRACE_FAILURES defined (the CMake option
// of that name), every failure that one of the macros below returns is
// written as "file(line): expression -> 0x8007000E", so that a failing
// path can be followed in a test log. Off by default, and then compiled
// out: the macros cost nothing more than their test.
#if defined(DZ_TRACE_FAILURES)
#define DZ_TRACE_FAILURE(hr, text) ::dz::TraceFailure((hr), (text), __FILE__, __LINE__)
#else
#define DZ_TRACE_FAILURE(hr, text) ((void)0)
#endif

#define RETURN_IF_FAILED(expr)                           \
    do {                                                 \
        const HRESULT hr_rif_ = (expr);                  \
        if (FAILED(hr_rif_)) {                           \
            DZ_TRACE_FAILURE(hr_rif_, #expr);            \
            return hr_rif_;                              \
        }                                                \
    } while (0)

#define RETURN_HR_IF(hr, cond)                           \
    do {                                                 \
        if (cond) {                                      \
            DZ_TRACE_FAILURE((hr), #cond);               \
            return (hr);                                 \
        }                                                \
    } while (0)

#define RETURN_HR_IF_NULL(hr, ptr) RETURN_HR_IF(hr, (ptr) == nullptr)

// The Win32 forms: when `cond` holds (a call of the platform failed), the
// thread's last error as an HRESULT (LastErrorHr), through the same trace.
#define RETURN_LAST_ERROR_IF(cond)                       \
    do {                                                 \
        if (cond) {                                      \
            const HRESULT hr_rle_ = ::dz::LastErrorHr(); \
            DZ_TRACE_FAILURE(hr_rle_, #cond);            \
            return hr_rle_;                              \
        }                                                \
    } while (0)

#define RETURN_LAST_ERROR_IF_NULL(ptr) RETURN_LAST_ERROR_IF((ptr) == nullptr)
// For a platform call that reports failure as a FALSE BOOL.
#define RETURN_IF_WIN32_BOOL_FALSE(expr) RETURN_LAST_ERROR_IF(!(expr))

namespace dz {

// Where the failure trace goes: standard error unless a test sets its own.
using FailureSink = void (*)(const char* line);
inline void WriteFailureToStderr(const char* line) noexcept { std::fputs(line, stderr); }
inline FailureSink& FailureTraceSink() noexcept
{
    static FailureSink sink = &WriteFailureToStderr;
    return sink;
}

inline void TraceFailure(HRESULT hr, const char* text, const char* file, int line) noexcept
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%s(%d): %s -> 0x%08lX\n", file, line, text,
                  static_cast<unsigned long>(hr));
    FailureTraceSink()(buffer);
}

// Runs f and turns anything thrown into an HRESULT, so that no exception
// crosses a COM method or an export.
template <class F>
HRESULT com_boundary(F&& f) noexcept
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Owning interface pointer.
template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    explicit ComPtr(T* p) noexcept : m_p(p) { if (m_p) m_p->AddRef(); }
    ComPtr(const ComPtr& o) noexcept : m_p(o.m_p) { if (m_p) m_p->AddRef(); }
    ComPtr(ComPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr o) noexcept { std::swap(m_p, o.m_p); return *this; }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // Releases what is held, then hands out the slot for an out-parameter.
    T** Put() noexcept { Reset(); return &m_p; }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

    void Reset() noexcept
    {
        T* p = m_p;
        m_p = nullptr;
        if (p) p->Release();
    }
    void Attach(T* p) noexcept { Reset(); m_p = p; }
    T* Detach() noexcept { T* p = m_p; m_p = nullptr; return p; }

    // QueryInterface for U, with U's own interface identifier: the
    // identifier and the pointer's type cannot disagree. An interface
    // without a declared identifier does not build.
    template <class U>
    HRESULT As(ComPtr<U>* out) const noexcept
    {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(__uuidof(U), out->PutVoid());
    }

private:
    T* m_p = nullptr;
};

// Owning VARIANT: initialised on construction, cleared on destruction.
class UniqueVariant {
public:
    UniqueVariant() noexcept { VariantInit(&m_v); }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;
    ~UniqueVariant() { VariantClear(&m_v); }
    VARIANT* Get() noexcept { return &m_v; }
    const VARIANT* Get() const noexcept { return &m_v; }
    VARIANT* operator->() noexcept { return &m_v; }
    void Reset() noexcept { VariantClear(&m_v); }
    // Moves the value out into an uninitialised (or out-parameter) VARIANT.
    void Detach(VARIANT* out) noexcept { *out = m_v; VariantInit(&m_v); }

private:
    VARIANT m_v;
};

// A block from the process heap.
class HeapBlock {
public:
    HeapBlock() noexcept = default;
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    ~HeapBlock() { Reset(); }

    // Allocates `size` bytes (at least one, so that length 0 still has an
    // address). Returns false when the heap refuses.
    bool Allocate(size_t size) noexcept
    {
        Reset();
        m_p = HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
        m_size = m_p ? size : 0;
        return m_p != nullptr;
    }
    void Reset() noexcept
    {
        if (m_p) HeapFree(GetProcessHeap(), 0, m_p);
        m_p = nullptr;
        m_size = 0;
    }
    unsigned char* Bytes() const noexcept { return static_cast<unsigned char*>(m_p); }
    size_t Size() const noexcept { return m_size; }

private:
    void* m_p = nullptr;
    size_t m_size = 0;
};

// SafeArrayLock for one scope.
class ScopedArrayLock {
public:
    ScopedArrayLock() noexcept = default;
    ScopedArrayLock(const ScopedArrayLock&) = delete;
    ScopedArrayLock& operator=(const ScopedArrayLock&) = delete;
    ~ScopedArrayLock() { if (m_psa) SafeArrayUnlock(m_psa); }
    HRESULT Lock(SAFEARRAY* psa) noexcept
    {
        const HRESULT hr = SafeArrayLock(psa);
        if (SUCCEEDED(hr)) m_psa = psa;
        return hr;
    }

private:
    SAFEARRAY* m_psa = nullptr;
};

// SafeArrayAccessData for one scope.
class ScopedArrayAccess {
public:
    ScopedArrayAccess() noexcept = default;
    ScopedArrayAccess(const ScopedArrayAccess&) = delete;
    ScopedArrayAccess& operator=(const ScopedArrayAccess&) = delete;
    ~ScopedArrayAccess() { if (m_psa) SafeArrayUnaccessData(m_psa); }
    HRESULT Access(SAFEARRAY* psa) noexcept
    {
        const HRESULT hr = SafeArrayAccessData(psa, &m_data);
        if (SUCCEEDED(hr)) m_psa = psa;
        return hr;
    }
    void* Data() const noexcept { return m_data; }

private:
    SAFEARRAY* m_psa = nullptr;
    void* m_data = nullptr;
};

// The invalid value of a handle kind, from how its holder names it: a value
// of T; for a pointer-like T, the integer whose bit pattern it is (-1 is
// INVALID_HANDLE_VALUE); nullptr for T's zero value.
template <class T, auto Invalid>
inline T InvalidValueOf() noexcept
{
    if constexpr (std::is_same_v<decltype(Invalid), std::nullptr_t>) return T{};
    else if constexpr (std::is_pointer_v<T> && std::is_integral_v<decltype(Invalid)>)
        return reinterpret_cast<T>(static_cast<intptr_t>(Invalid));
    else return static_cast<T>(Invalid);
}

// The one owner of a plain handle value: holds a T, and calls Close on it
// once when it is not the invalid value, on scope exit or on Reset. One
// template for every kind of handle the system holds, each kind with its
// invalid value in its type (InvalidValueOf), so that a holder can never
// take its kind's "none" for a handle.
template <class T, auto Close, auto InvalidSpec = nullptr>
class UniqueAny {
    static T Invalid() noexcept { return InvalidValueOf<T, InvalidSpec>(); }

public:
    UniqueAny() noexcept = default;
    explicit UniqueAny(T value) noexcept : m_value(value) {}
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& o) noexcept : m_value(o.Detach()) {}
    UniqueAny& operator=(UniqueAny&& o) noexcept
    {
        if (this != &o) Reset(o.Detach());
        return *this;
    }
    ~UniqueAny() { Reset(); }

    T Get() const noexcept { return m_value; }
    bool IsValid() const noexcept { return m_value != Invalid(); }
    // Closes what is held, then hands out the slot for an out-parameter.
    T* Put() noexcept { Reset(); return &m_value; }
    void Reset(T value = Invalid()) noexcept
    {
        const T old = m_value;
        m_value = value;
        if (old != Invalid()) (void)Close(old);
    }
    T Detach() noexcept
    {
        const T value = m_value;
        m_value = Invalid();
        return value;
    }

private:
    T m_value = Invalid();
};

using UniqueBstr = UniqueAny<BSTR, &SysFreeString>;
using UniqueSafeArray = UniqueAny<SAFEARRAY*, &SafeArrayDestroy>;  // destroyed unless detached
// A kernel handle whose "none" is null: events, mutexes, processes, jobs.
using UniqueHandle = UniqueAny<HANDLE, &CloseHandle>;
// A file handle, whose "none" is INVALID_HANDLE_VALUE (what a failed
// CreateFile returns): held by a UniqueHandle, that value would count as
// valid and be closed.
using UniqueFileHandle = UniqueAny<HANDLE, &CloseHandle, -1>;
using UniqueHkey = UniqueAny<HKEY, &RegCloseKey>;
using UniqueLibrary = UniqueAny<HMODULE, &FreeLibrary>;
// A block the system allocated for the caller (FormatMessage's buffer).
using UniqueLocal = UniqueAny<HLOCAL, &LocalFree>;

// The system's text for an HRESULT as one line (its line breaks become
// spaces, the trailing ones go); empty when the system has none.
inline std::wstring SystemMessageLine(HRESULT hr)
{
    UniqueLocal buffer;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(buffer.Put()), 0,
                                   nullptr);
    std::wstring message;
    if (n && buffer.IsValid()) message.assign(static_cast<const wchar_t*>(buffer.Get()), n);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    for (wchar_t& c : message)
        if (c == L'\r' || c == L'\n') c = L' ';
    return message;
}
// One acquisition of a mutex, given back with ReleaseMutex: holds the
// mutex's handle (not owned) while the acquisition lasts.
using MutexAcquisition = UniqueAny<HANDLE, &ReleaseMutex>;

// A critical section for as long as its owner lives, entered for one scope
// by a CriticalSection::Scope.
class CriticalSection {
public:
    CriticalSection() noexcept { InitializeCriticalSection(&m_cs); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    ~CriticalSection() { DeleteCriticalSection(&m_cs); }

    class Scope {
    public:
        explicit Scope(CriticalSection& cs) noexcept : m_cs(cs.m_cs) { EnterCriticalSection(&m_cs); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { LeaveCriticalSection(&m_cs); }

    private:
        CRITICAL_SECTION& m_cs;
    };

private:
    CRITICAL_SECTION m_cs;
};

// A class object registered in this process for one class (in-process,
// for multiple use) while the holder lives; revoked on destruction when
// the registration succeeded.
class ClassObjectRegistration {
public:
    ClassObjectRegistration() noexcept = default;
    ClassObjectRegistration(REFCLSID clsid, IUnknown* classObject) noexcept { Register(clsid, classObject); }
    ClassObjectRegistration(const ClassObjectRegistration&) = delete;
    ClassObjectRegistration& operator=(const ClassObjectRegistration&) = delete;
    ~ClassObjectRegistration()
    {
        if (SUCCEEDED(m_hr)) CoRevokeClassObject(m_cookie);
    }

    // Registers once; the result is also Status().
    HRESULT Register(REFCLSID clsid, IUnknown* classObject) noexcept
    {
        if (SUCCEEDED(m_hr)) return E_UNEXPECTED;
        m_hr = CoRegisterClassObject(clsid, classObject, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
        return m_hr;
    }
    HRESULT Status() const noexcept { return m_hr; }

private:
    DWORD m_cookie = 0;
    HRESULT m_hr = E_FAIL;
};

// The HRESULT for the thread's last error (E_FAIL if none is recorded).
inline HRESULT LastErrorHr() noexcept
{
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace dz
