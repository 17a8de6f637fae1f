// The module's one class factory. The class table holds one reference;
// while any client holds another, the module counts one lock.
#pragma once

#include "com.h"

namespace dz {

class ClassFactory final : public IClassFactory {
public:
    ClassFactory() noexcept = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

private:
    ~ClassFactory() = default;
    LONG m_cRef = 1;  // the class table's reference
};

}  // namespace dz
