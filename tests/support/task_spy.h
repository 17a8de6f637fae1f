// The one spy on the task allocator (SAFEARRAYs, BSTRs): counts the blocks
// made and freed while it is registered, and can refuse the n-th
// allocation request, so that a test sees when a call creates a block, that
// it leaves none behind, and what it does when the allocator says no.
//
// A refusal answers a byte count of 0 for a nonzero request: the allocator
// then fails as it does when memory runs out.
#pragma once

#include <windows.h>
#include <objidl.h>

#include "com/com_object.h"

namespace dzt {

class TaskSpy final : public IMallocSpy {
public:
    long allocs = 0;
    long frees = 0;
    long seen = 0;  // allocation requests, refused ones included
    long refuseAt = -1;
    bool refused = false;

    long Outstanding() const { return allocs - frees; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return dz::QueryInterfaceAs<IMallocSpy>(this, riid, ppv, {&IID_IMallocSpy});
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T cb) override { return Refuse() ? 0 : cb; }
    STDMETHODIMP_(void*) PostAlloc(void* p) override
    {
        if (p) ++allocs;
        return p;
    }
    STDMETHODIMP_(void*) PreFree(void* p, BOOL spyed) override
    {
        if (p && spyed) ++frees;
        return p;
    }
    STDMETHODIMP_(void) PostFree(BOOL) override {}
    STDMETHODIMP_(SIZE_T) PreRealloc(void* p, SIZE_T cb, void** pp, BOOL spyed) override
    {
        *pp = p;
        m_fromNull = p == nullptr;
        m_toZero = p != nullptr && cb == 0 && spyed;
        return cb != 0 && Refuse() ? 0 : cb;
    }
    STDMETHODIMP_(void*) PostRealloc(void* p, BOOL) override
    {
        if (m_fromNull && p) ++allocs;
        if (m_toZero) ++frees;
        return p;
    }
    STDMETHODIMP_(void*) PreGetSize(void* p, BOOL) override { return p; }
    STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T cb, BOOL) override { return cb; }
    STDMETHODIMP_(void*) PreDidAlloc(void* p, BOOL) override { return p; }
    STDMETHODIMP_(int) PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    STDMETHODIMP_(void) PreHeapMinimize() override {}
    STDMETHODIMP_(void) PostHeapMinimize() override {}

private:
    bool Refuse()
    {
        if (refuseAt >= 0 && seen++ == refuseAt) {
            refused = true;
            return true;
        }
        return false;
    }
    bool m_fromNull = false;
    bool m_toZero = false;
};

// A spy registered for one scope.
class ScopedTaskSpy {
public:
    ScopedTaskSpy() { m_hr = CoRegisterMallocSpy(&m_spy); }
    ~ScopedTaskSpy() { if (SUCCEEDED(m_hr)) CoRevokeMallocSpy(); }
    ScopedTaskSpy(const ScopedTaskSpy&) = delete;
    ScopedTaskSpy& operator=(const ScopedTaskSpy&) = delete;

    HRESULT Status() const { return m_hr; }
    long Allocations() const { return m_spy.allocs; }
    long Outstanding() const { return m_spy.Outstanding(); }

private:
    TaskSpy m_spy;
    HRESULT m_hr = E_FAIL;
};

}  // namespace dzt
