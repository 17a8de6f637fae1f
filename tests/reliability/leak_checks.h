// What the reliability tests count to show that nothing is left behind:
// the module's own heap and C run-time blocks (a hook on the module's
// import table, which can also refuse the n-th allocation), the task
// allocator's blocks (an IMallocSpy, which can refuse one too; BSTRs and
// SAFEARRAYs come from it), the process's private bytes and open handles,
// and whether another thread can take the connection mutex.
//
// The design point: counting at the module's imports sees exactly the
// blocks that DaZozozo.dll obtains and gives back, and none of the test's
// own (the fake router's log, GoogleTest), so a balance of zero means the
// module leaked nothing, whatever the test allocated around it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace dzt {

// Call once before counting: turns off the automation string cache (so
// that every BSTR freed reaches the task allocator at once) and installs
// the hook on DaZozozo.dll's imports. Idempotent; returns false when the
// hook could not be installed.
bool PrepareLeakChecks();

// Blocks obtained and given back by DaZozozo.dll (and by every module
// added with Watch) through HeapAlloc / HeapFree and malloc / calloc /
// realloc / free, since the hook went in.
struct ModuleAllocations {
    // Counts the allocations of one more module (DaZozozoRouter.dll), from
    // now on. Returns false when its imports could not be hooked.
    static bool Watch(HMODULE module);
    static long Allocations();  // successful allocations
    static long Outstanding();  // allocations minus frees of non-null blocks
    // Refuses the n-th allocation (0 = the next one) made from now on, once;
    // -1 refuses none. Returns nothing; Refused() tells whether it happened.
    static void RefuseNth(long n);
    static bool Refused();
};

// The task allocator's blocks, counted by an IMallocSpy that
// PrepareLeakChecks registers for the rest of the process (a spy cannot be
// revoked safely while blocks it saw are still out).
struct TaskAllocations {
    static long Allocations();
    static long Outstanding();
    // Refuses the n-th allocation from now on (the spy answers its byte
    // count with 0); -1 refuses none.
    static void RefuseNth(long n);
    static bool Refused();
};

// Figures of the whole process.
struct ProcessFigures {
    size_t privateBytes = 0;  // committed private memory
    long handles = 0;         // open kernel handles
    static ProcessFigures Now();
};

// Whether a thread other than the caller's can acquire the connection
// mutex at once (it gives it back straight away).
bool ConnectMutexFreeForOtherThread();

}  // namespace dzt
