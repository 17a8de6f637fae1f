/*
 * Makes the object through the DLL's own DllGetClassObject, so creating it does not depend on a
 * registry entry for the class. The module handle and the result of the type library registration
 * are function-local statics: each is obtained on the first call, and a failure then stays for the
 * rest of the process.
 */
#include "bench/sync_object.h"

#include <cstdio>
#include <cwchar>

namespace dzb {

IDaZozozoSync2* CreateSyncObject()
{
    static HMODULE module = LoadLibraryW(L"DaZozozo.dll");
    if (!module) {
        std::fprintf(stderr, "DaZozozo.dll not found beside the program\n");
        return nullptr;
    }
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject) return nullptr;
    IClassFactory* pFactory = nullptr;
    HRESULT hr = getClassObject(CLSID_DaZozozoSync, IID_IClassFactory, reinterpret_cast<void**>(&pFactory));
    if (FAILED(hr)) {
        std::fprintf(stderr, "DllGetClassObject: 0x%08lX\n", hr);
        return nullptr;
    }
    IDaZozozoSync2* pSync = nullptr;
    hr = pFactory->CreateInstance(nullptr, IID_IDaZozozoSync2, reinterpret_cast<void**>(&pSync));
    pFactory->Release();
    if (FAILED(hr)) std::fprintf(stderr, "CreateInstance: 0x%08lX\n", hr);
    return pSync;
}

HRESULT RegisterTypeLibrary()
{
    static const HRESULT hr = [] {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        // A path that does not fit comes back cut with n equal to MAX_PATH, so that case counts as
        // failure too.
        if (n == 0 || n >= MAX_PATH) return E_FAIL;
        wchar_t* slash = wcsrchr(path, L'\\');
        // The file name takes 12 characters and its zero one more, starting at slash + 1. With the
        // slash at index 245 the sum is 259, which passes, and the zero lands at 258.
        if (!slash || (slash - path) + 14 >= MAX_PATH) return E_FAIL;
        wcscpy(slash + 1, L"DaZozozo.tlb");
        ITypeLib* pTypeLib = nullptr;
        const HRESULT r = LoadTypeLibEx(path, REGKIND_REGISTER, &pTypeLib);
        if (pTypeLib) pTypeLib->Release();
        return r;
    }();
    return hr;
}

DISPID DispIdOf(IDispatch* pDispatch, const wchar_t* name)
{
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    if (FAILED(pDispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return DISPID_UNKNOWN;
    return id;
}

}  // namespace dzb
