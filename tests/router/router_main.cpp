// The main of the router tests: one single-threaded apartment, Winsock, and
// a class object of the router registered for this process, so that
// CoCreateInstance finds the router without a registry entry (and parallel
// test programs sharing the prefix never see each other's registrations).
// The registered class object asks the module for its factory at each call
// and lets it go after: a held factory keeps the module loaded, and the
// module's test of DllCanUnloadNow must see only what it holds itself.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "DeviceRouter.h"

namespace {

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

class ForwardingFactory final : public IClassFactory {
public:
    explicit ForwardingFactory(GetClassObjectFn getClassObject) : m_getClassObject(getClassObject) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // Lives on main's stack for the whole run.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override
    {
        IClassFactory* factory = nullptr;
        HRESULT hr = m_getClassObject(CLSID_DeviceRouterClass, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) return hr;
        hr = factory->CreateInstance(pOuter, riid, ppv);
        factory->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        IClassFactory* factory = nullptr;
        HRESULT hr = m_getClassObject(CLSID_DeviceRouterClass, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) return hr;
        hr = factory->LockServer(lock);
        factory->Release();
        return hr;
    }

private:
    GetClassObjectFn m_getClassObject;
};

}  // namespace

namespace dzt {
// test_trace.cpp: this program started by a test as one more process
// writing the same trace file.
bool IsTraceWriter(int argc, char** argv);
int RunTraceWriter(int argc, char** argv);
}  // namespace dzt

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;

    HMODULE module = LoadLibraryW(L"DaZozozoRouter.dll");
    auto getClassObject = module ? reinterpret_cast<GetClassObjectFn>(
                                       reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")))
                                 : nullptr;
    if (!getClassObject) {
        std::fprintf(stderr, "DaZozozoRouter.dll not loaded\n");
        return 2;
    }
    ForwardingFactory factory(getClassObject);
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_DeviceRouterClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie))) {
        std::fprintf(stderr, "the router's class object not registered\n");
        return 2;
    }

    const int rc = dzt::IsTraceWriter(argc, argv) ? dzt::RunTraceWriter(argc, argv) : RUN_ALL_TESTS();

    CoRevokeClassObject(cookie);
    WSACleanup();
    CoUninitialize();
    return rc;
}
