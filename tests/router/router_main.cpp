// The main of the router tests: one single-threaded apartment, Winsock, and
// the router module's class object registered for this process, so that
// CoCreateInstance finds the router without a registry entry (and parallel
// test programs sharing the prefix never see each other's registrations).
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "DeviceRouter.h"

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
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject = module ? reinterpret_cast<GetClassObjectFn>(
                                       reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")))
                                 : nullptr;
    IClassFactory* factory = nullptr;
    DWORD cookie = 0;
    if (!getClassObject ||
        FAILED(getClassObject(CLSID_DeviceRouterClass, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
        FAILED(CoRegisterClassObject(CLSID_DeviceRouterClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie))) {
        std::fprintf(stderr, "DaZozozoRouter.dll not loaded or its class object not registered\n");
        return 2;
    }

    const int rc = dzt::IsTraceWriter(argc, argv) ? dzt::RunTraceWriter(argc, argv) : RUN_ALL_TESTS();

    CoRevokeClassObject(cookie);
    factory->Release();
    WSACleanup();
    CoUninitialize();
    return rc;
}
