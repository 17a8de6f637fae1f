// Counts the task-allocator blocks (SAFEARRAYs, BSTRs) made and freed while
// it is registered, to show when a call creates an array and that it
// leaves none behind.
#pragma once

#include <windows.h>
#include <objidl.h>

namespace dzt {

// Registers itself with COM as the process's allocation spy for as long as the object lives, and
// keeps two running totals that the accessors turn into counts. COM calls the Pre and Post hooks
// around each task-allocator operation, and they hand sizes and pointers through unchanged. Free
// the blocks made under the spy before it is destroyed, because COM puts off the revocation until
// they are gone.
class MallocSpy final : public IMallocSpy {
public:
    MallocSpy() { m_hr = CoRegisterMallocSpy(this); }
    ~MallocSpy() { if (SUCCEEDED(m_hr)) CoRevokeMallocSpy(); }
    MallocSpy(const MallocSpy&) = delete;
    MallocSpy& operator=(const MallocSpy&) = delete;

    // Check this before trusting the counts: after a failed registration both totals stay 0, so a
    // leak check would pass without having watched anything.
    HRESULT Status() const { return m_hr; }
    long Allocations() const { return m_allocs; }
    long Outstanding() const { return m_allocs - m_frees; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMallocSpy)) {
            *ppv = static_cast<IMallocSpy*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts, since the enclosing scope owns the object and a release must not delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T cb) override { ++m_allocs; return cb; }
    STDMETHODIMP_(void*) PostAlloc(void* p) override { return p; }
    STDMETHODIMP_(void*) PreFree(void* p, BOOL spyed) override
    {
        // Blocks from before the registration arrive with spyed false; counting them would push
        // Outstanding() below zero.
        if (p && spyed) ++m_frees;
        return p;
    }
    STDMETHODIMP_(void) PostFree(BOOL) override {}
    STDMETHODIMP_(SIZE_T) PreRealloc(void* p, SIZE_T cb, void** pp, BOOL) override { *pp = p; return cb; }
    STDMETHODIMP_(void*) PostRealloc(void* p, BOOL) override { return p; }
    STDMETHODIMP_(void*) PreGetSize(void* p, BOOL) override { return p; }
    STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T cb, BOOL) override { return cb; }
    STDMETHODIMP_(void*) PreDidAlloc(void* p, BOOL) override { return p; }
    STDMETHODIMP_(int) PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    STDMETHODIMP_(void) PreHeapMinimize() override {}
    STDMETHODIMP_(void) PostHeapMinimize() override {}

private:
    HRESULT m_hr = E_FAIL;
    long m_allocs = 0;
    long m_frees = 0;
};

}  // namespace dzt
