/*
 * Counts the blocks that hooked modules and the COM task allocator hand out and take back, can
 * make one chosen request fail, and reads process-wide figures for leak tests. PrepareLeakChecks
 * sets up both sources: it registers the spy and redirects import slots of the sync module to the
 * Hook functions, which update shared counters and pass the call on to the saved originals.
 * ModuleAllocations reads and resets those counters, while TaskAllocations works on the spy's own
 * fields. ProcessFigures and the mutex probe need none of this setup.
 */
#include "tests/reliability/leak_checks.h"

#include <psapi.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/sync_module.h"
#include "tests/support/task_spy.h"

namespace dzt {

namespace {

// ---- the hook on DaZozozo.dll's imports ---------------------------------------

LONG g_allocs = 0;
LONG g_frees = 0;
LONG g_requests = 0;       // allocation requests since the last RefuseNth
// Zero-based index of the request to refuse; a negative value refuses none.
LONG g_refuseAt = -1;
LONG g_refused = 0;

using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapFreeFn = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);
using MallocFn = void* (__cdecl*)(size_t);
using CallocFn = void* (__cdecl*)(size_t, size_t);
using ReallocFn = void* (__cdecl*)(void*, size_t);
using FreeFn = void(__cdecl*)(void*);

// PatchImports fills these just before it switches a slot to the matching hook. One stays null
// while no hooked module imports that name, which InstallHook uses as its test.
HeapAllocFn g_heapAlloc = nullptr;
HeapFreeFn g_heapFree = nullptr;
MallocFn g_malloc = nullptr;
CallocFn g_calloc = nullptr;
ReallocFn g_realloc = nullptr;
FreeFn g_free = nullptr;

// True when this allocation request is the one to refuse.
bool RefuseThisOne()
{
    // The increment returns the new count, so subtracting 1 gives a zero-based index. With
    // g_refuseAt at 2, the first two requests pass, the third gets n = 2 and fails, and later ones
    // pass again.
    const LONG n = InterlockedIncrement(&g_requests) - 1;
    if (g_refuseAt >= 0 && n == g_refuseAt) {
        InterlockedExchange(&g_refused, 1);
        return true;
    }
    return false;
}

void Counted(const void* p)
{
    // A failed allocation leaves nothing to free, so counting it would look like a leak.
    if (p) InterlockedIncrement(&g_allocs);
}

LPVOID WINAPI HookHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size)
{
    if (RefuseThisOne()) {
        // With this flag HeapAlloc reports failure by an exception instead of null, so the refusal
        // has to arrive the same way.
        if (flags & HEAP_GENERATE_EXCEPTIONS) RaiseException(STATUS_NO_MEMORY, 0, 0, nullptr);
        return nullptr;
    }
    LPVOID p = g_heapAlloc(heap, flags, size);
    Counted(p);
    return p;
}

BOOL WINAPI HookHeapFree(HANDLE heap, DWORD flags, LPVOID p)
{
    if (p) InterlockedIncrement(&g_frees);
    return g_heapFree(heap, flags, p);
}

void* __cdecl HookMalloc(size_t size)
{
    if (RefuseThisOne()) return nullptr;
    void* p = g_malloc(size);
    Counted(p);
    return p;
}

void* __cdecl HookCalloc(size_t n, size_t size)
{
    if (RefuseThisOne()) return nullptr;
    void* p = g_calloc(n, size);
    Counted(p);
    return p;
}

void* __cdecl HookRealloc(void* old, size_t size)
{
    // With no old block this is a plain allocation, so HookMalloc does the counting and the
    // refusing.
    if (!old) return HookMalloc(size);
    // Size 0 releases the old block, so it counts as a free and is not a request that can be
    // refused.
    if (size == 0) {
        InterlockedIncrement(&g_frees);
        return g_realloc(old, size);
    }
    // A refused realloc leaves the old block valid and still owned by the caller, so neither
    // counter changes.
    if (RefuseThisOne()) return nullptr;
    return g_realloc(old, size);  // one block before, one after
}

void __cdecl HookFree(void* p)
{
    if (p) InterlockedIncrement(&g_frees);
    g_free(p);
}

struct HookEntry {
    const char* name;
    void* hook;
    void** original;
};

// Points every import of `module` named in `entries` at its hook. The
// import name table (OriginalFirstThunk) gives the names; the address
// table (FirstThunk) is patched.
bool PatchImports(HMODULE module, HookEntry* entries, size_t count)
{
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return false;
    size_t patched = 0;
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
        // The loader has overwritten FirstThunk with addresses, so without the separate name table
        // the imports can't be matched by name.
        if (!imp->OriginalFirstThunk) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        // The two tables run in parallel: entry k of names describes the address in entry k of
        // slots, so both pointers must advance together.
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (size_t i = 0; i < count; ++i) {
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), entries[i].name) != 0) continue;
                DWORD old = 0;
                // The address table may be mapped read-only, so the slot is made writable for the
                // swap and gets its old protection back afterwards.
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) {
                    return false;
                }
                *entries[i].original = reinterpret_cast<void*>(slots->u1.Function);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(entries[i].hook);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
                ++patched;
            }
        }
    }
    return patched > 0;
}

bool HookModule(HMODULE module)
{
    if (!module) return false;
    HookEntry entries[] = {
        {"HeapAlloc", reinterpret_cast<void*>(&HookHeapAlloc), reinterpret_cast<void**>(&g_heapAlloc)},
        {"HeapFree", reinterpret_cast<void*>(&HookHeapFree), reinterpret_cast<void**>(&g_heapFree)},
        {"malloc", reinterpret_cast<void*>(&HookMalloc), reinterpret_cast<void**>(&g_malloc)},
        {"calloc", reinterpret_cast<void*>(&HookCalloc), reinterpret_cast<void**>(&g_calloc)},
        {"realloc", reinterpret_cast<void*>(&HookRealloc), reinterpret_cast<void**>(&g_realloc)},
        {"free", reinterpret_cast<void*>(&HookFree), reinterpret_cast<void**>(&g_free)},
    };
    // The originals are the same functions in every module: a second module
    // only adds its slots.
    return PatchImports(module, entries, sizeof entries / sizeof entries[0]);
}

bool InstallHook()
{
    if (!HookModule(SyncModule())) return false;
    // The module must import the heap pair: the transfer buffers come from it.
    return g_heapAlloc && g_heapFree;
}

// ---- the task allocator ----------------------------------------------------------

TaskSpy g_spy;

}  // namespace

bool PrepareLeakChecks()
{
    // The static runs the setup once; later calls return the first result, even if that was a
    // failure.
    static const bool ready = [] {
        // OANOCACHE=1 in the environment does the same when oleaut32 loads;
        // the call covers a run without it.
        using SetOaNoCacheFn = void(WINAPI*)();
        auto setNoCache = reinterpret_cast<SetOaNoCacheFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"oleaut32.dll"), "SetOaNoCache")));
        // The BSTR cache would keep freed strings back from the task allocator, and they would
        // look like leaks.
        if (setNoCache) setNoCache();
        if (FAILED(CoRegisterMallocSpy(&g_spy))) return false;
        return InstallHook();
    }();
    return ready;
}

bool ModuleAllocations::Watch(HMODULE module)
{
    // Remembers the modules hooked through here. Patching one twice would save the hook as its own
    // original, and the hook would then call itself without end. With eight slots taken, a ninth
    // module is turned down.
    static HMODULE watched[8] = {};
    for (HMODULE m : watched) {
        if (m == module) return true;
    }
    for (HMODULE& m : watched) {
        if (!m) {
            if (!HookModule(module)) return false;
            m = module;
            return true;
        }
    }
    return false;
}

long ModuleAllocations::Allocations() { return g_allocs; }
// Blocks allocated before hooking but freed afterwards count only as frees, so the difference
// between two readings says more than a single value.
long ModuleAllocations::Outstanding() { return g_allocs - g_frees; }

void ModuleAllocations::RefuseNth(long n)
{
    InterlockedExchange(&g_refused, 0);
    InterlockedExchange(&g_requests, 0);
    InterlockedExchange(&g_refuseAt, n);
}

bool ModuleAllocations::Refused() { return g_refused != 0; }

long TaskAllocations::Allocations() { return g_spy.allocs; }
long TaskAllocations::Outstanding() { return g_spy.allocs - g_spy.frees; }
void TaskAllocations::RefuseNth(long n)
{
    // This arms the spy alone; a refusal set through ModuleAllocations stays as it was.
    g_spy.refused = false;
    g_spy.seen = 0;
    g_spy.refuseAt = n;
}
bool TaskAllocations::Refused() { return g_spy.refused; }

// ---- the process -------------------------------------------------------------------

ProcessFigures ProcessFigures::Now()
{
    ProcessFigures f;
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc)) {
        // Wine leaves PrivateUsage 0 and reports the committed private
        // memory as PagefileUsage, which is the same figure on Windows.
        f.privateBytes = pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage;
    }
    // Wine's GetProcessHandleCount answers 0 whatever is open, so the
    // handles are counted by asking after every handle value in turn (a
    // process of these tests holds far fewer than 16384).
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count) {
        f.handles = static_cast<long>(count);
    } else {
        DWORD flags = 0;
        // Handle values are multiples of 4, so stepping from 4 to 0x10000 tries 16384 of them.
        for (ULONG_PTR v = 4; v <= 0x10000; v += 4) {
            if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++f.handles;
        }
    }
    return f;
}

namespace {

// Exit code 1 means the mutex could be taken, 0 that it could not, and 2 that it could not be
// opened or created.
DWORD WINAPI ProbeMutex(void*)
{
    HANDLE m = CreateMutexW(nullptr, FALSE, L"Global\\daZozozoConnectCount");
    if (!m) return 2;
    const DWORD wait = WaitForSingleObject(m, 0);
    // An abandoned mutex also passes to the waiter, so it counts as free and must be released too.
    const bool got = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    if (got) ReleaseMutex(m);
    CloseHandle(m);
    return got ? 1 : 0;
}

}  // namespace

bool ConnectMutexFreeForOtherThread()
{
    // A mutex can be taken again by the thread that owns it, so a probe on the calling thread
    // would succeed even while that thread holds it.
    HANDLE thread = CreateThread(nullptr, 0, &ProbeMutex, nullptr, 0, nullptr);
    if (!thread) return false;
    DWORD code = 0;
    const bool done = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0 && GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return done && code == 1;
}

}  // namespace dzt
