// A client in the multithreaded apartment, built from the package's sdk\
// alone: creates each class of the package by its ProgID. The object and
// the list are apartment-threaded, so COM creates them in an apartment of
// their own and hands out a proxy that the automation marshaller builds
// from the registered interface and type library keys; a call through the
// proxy shows that it works. The router, of the threading model "Both", is
// created in this apartment.
//
//   mta_client.exe
//
// Prints one line per class and DONE; exit code 0 only when every class
// was created and answered, otherwise the number of the class that failed.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <cstdio>

#include "DaZozozo.h"
#include "DaZozozoList.h"

namespace {

struct ComApartment {
    ComApartment() : hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComApartment() { if (SUCCEEDED(hr)) CoUninitialize(); }
    HRESULT hr;
};

struct Class {
    const wchar_t* progId;
    const IID* iid;     // asked for at creation
    bool dispatch;      // the interface is dual: GetTypeInfoCount through it
};

HRESULT CreateAndCall(const Class& c)
{
    CLSID clsid = {};
    HRESULT hr = CLSIDFromProgID(c.progId, &clsid);
    if (FAILED(hr)) return hr;
    IUnknown* object = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) return hr;
    if (c.dispatch) {
        UINT count = 0;
        hr = static_cast<IDispatch*>(static_cast<void*>(object))->GetTypeInfoCount(&count);
        if (SUCCEEDED(hr) && count != 1) hr = E_UNEXPECTED;
    }
    object->Release();
    return hr;
}

}  // namespace

int main()
{
    ComApartment apartment;
    if (FAILED(apartment.hr)) {
        std::printf("CoInitializeEx failed: 0x%08lX\n", static_cast<unsigned long>(apartment.hr));
        return 100;
    }
    const Class classes[] = {
        {L"DaZozozo.DaZozozoSync", &IID_IDaZozozoSync2, true},
        {L"DaZozozo.DaZozozoList", &IID_IDaZozozoList, true},
        {L"DaZozozo.DeviceRouter", &IID_IUnknown, false},
    };
    int number = 0;
    for (const Class& c : classes) {
        ++number;
        const HRESULT hr = CreateAndCall(c);
        std::printf("%ls: 0x%08lX\n", c.progId, static_cast<unsigned long>(hr));
        if (FAILED(hr)) {
            std::fflush(stdout);
            return number;
        }
    }
    std::printf("DONE\n");
    return 0;
}
