/*
 * Gives the tests their way into DaZozozo.dll and its type library. The export lookups go through
 * SyncModule, which loads the library on first use, and CreateSync takes the class factory from
 * the export and an object from the factory; the caller owns that object.
 */
#include "tests/support/sync_module.h"

#include <gtest/gtest.h>

namespace dzt {

HMODULE SyncModule()
{
    static HMODULE h = LoadLibraryW(L"DaZozozo.dll");
    return h;
}

DllGetClassObjectFn GetClassObjectExport()
{
    return reinterpret_cast<DllGetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(SyncModule(), "DllGetClassObject")));
}

DllCanUnloadNowFn CanUnloadNowExport()
{
    return reinterpret_cast<DllCanUnloadNowFn>(
        reinterpret_cast<void*>(GetProcAddress(SyncModule(), "DllCanUnloadNow")));
}

IDaZozozoSync2* CreateSync()
{
    DllGetClassObjectFn getClassObject = GetClassObjectExport();
    EXPECT_NE(getClassObject, nullptr) << "DaZozozo.dll or its export not found";
    if (!getClassObject) return nullptr;
    IClassFactory* pFactory = nullptr;
    HRESULT hr = getClassObject(CLSID_DaZozozoSync, IID_IClassFactory, reinterpret_cast<void**>(&pFactory));
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) return nullptr;
    IDaZozozoSync2* pSync = nullptr;
    hr = pFactory->CreateInstance(nullptr, IID_IDaZozozoSync2, reinterpret_cast<void**>(&pSync));
    // Released before the result is checked, so the factory goes on both paths.
    pFactory->Release();
    EXPECT_EQ(hr, S_OK);
    return pSync;
}

HRESULT RegisterTypeLibraryForTests()
{
    // A static initializer runs once, so later calls return the first result, a failure included.
    static HRESULT hr = [] {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        // A result equal to MAX_PATH means the path was cut short.
        if (n == 0 || n >= MAX_PATH) return E_FAIL;
        wchar_t* slash = wcsrchr(path, L'\\');
        if (!slash) return E_FAIL;
        wcscpy(slash + 1, L"DaZozozo.tlb");
        ITypeLib* pTypeLib = nullptr;
        HRESULT r = LoadTypeLibEx(path, REGKIND_REGISTER, &pTypeLib);
        if (pTypeLib) pTypeLib->Release();
        return r;
    }();
    return hr;
}

}  // namespace dzt
