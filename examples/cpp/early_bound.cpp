// An early-bound C++ client of DaZozozo.dll: the object is created by its
// class identifier and called straight through IDaZozozoSync2's method
// table, with the declarations that widl generates from
// interface/DaZozozo.idl (DaZozozo.h). It runs the same tour as the demo
// script against the soft controller with examples/controller.json.
//
//   early_bound.exe [net id] [target port]
//
// Every call's HRESULT is checked; the program prints DONE and returns 0
// only when every check passed, and a distinct code otherwise.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "DaZozozo.h"
#include "sample_values.h"

namespace {

constexpr LONG kVariables = kSampleVarArea;  // the sample variables
constexpr LONG kFree = kSampleFreeArea;       // a free area to write to
constexpr LONG kCommands = 0x1000;
constexpr HRESULT kUnknownSymbol = static_cast<HRESULT>(0x80040803);

// Holders for the three things a client must give back.
struct Bstr {
    explicit Bstr(const wchar_t* s) : p(SysAllocString(s)) {}
    ~Bstr() { SysFreeString(p); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR p;
};

struct Variant {
    Variant() { VariantInit(&v); }
    ~Variant() { VariantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT v;
};

struct ComApartment {
    ComApartment() : hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() { if (SUCCEEDED(hr)) CoUninitialize(); }
    HRESULT hr;
};

// Ends the program with `code` when a check fails.
void Check(bool ok, const char* what, int code)
{
    if (ok) return;
    std::printf("unexpected: %s\n", what);
    std::fflush(stdout);
    std::exit(code);
}

void CheckHr(HRESULT hr, const char* call, int code)
{
    if (SUCCEEDED(hr)) return;
    std::printf("%s failed: 0x%08lX\n", call, static_cast<unsigned long>(hr));
    std::fflush(stdout);
    std::exit(code);
}

// The elements of an array as the array reads hand it out (VT_ARRAY |
// VT_VARIANT, one dimension), as doubles; empty if the array is not of that
// form or an element is not of `elementType`.
std::vector<double> Elements(const VARIANT& array, VARTYPE elementType)
{
    std::vector<double> out;
    if (array.vt != (VT_ARRAY | VT_VARIANT) || !array.parray || SafeArrayGetDim(array.parray) != 1) return out;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array.parray, 1, &lower);
    SafeArrayGetUBound(array.parray, 1, &upper);
    VARIANT* items = nullptr;
    if (FAILED(SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&items)))) return out;
    for (LONG i = 0; i <= upper - lower; ++i) {
        VARIANT number;
        VariantInit(&number);
        if (items[i].vt != elementType || FAILED(VariantChangeType(&number, &items[i], 0, VT_R8))) {
            out.clear();
            break;
        }
        out.push_back(number.dblVal);
    }
    SafeArrayUnaccessData(array.parray);
    return out;
}

// An array as the array writes take it, from doubles.
HRESULT MakeArray(const std::vector<double>& values, VARIANT* out)
{
    SAFEARRAYBOUND bound{static_cast<ULONG>(values.size()), 0};
    SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (!psa) return E_OUTOFMEMORY;
    VARIANT* items = nullptr;
    const HRESULT hr = SafeArrayAccessData(psa, reinterpret_cast<void**>(&items));
    if (FAILED(hr)) {
        SafeArrayDestroy(psa);
        return hr;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        items[i].vt = VT_R8;
        items[i].dblVal = values[i];
    }
    SafeArrayUnaccessData(psa);
    VariantInit(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = psa;
    return S_OK;
}

int Run(const wchar_t* netId, LONG port)
{
    IDaZozozoSync2* sync = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_DaZozozoSync, nullptr, CLSCTX_INPROC_SERVER, IID_IDaZozozoSync2,
                                  reinterpret_cast<void**>(&sync));
    CheckHr(hr, "CoCreateInstance(CLSID_DaZozozoSync) (is DaZozozo.dll registered?)", 2);

    Bstr address(netId);
    CheckHr(sync->ConnectTo(address.p, port), "ConnectTo", 3);
    std::printf("connected to %ls, port %ld\n", netId, static_cast<long>(port));

    // By name: the VARIANT comes back typed after the variable.
    {
        Bstr name(L"Tank.name");
        Variant value;
        CheckHr(sync->ReadVar(name.p, &value.v), "ReadVar(Tank.name)", 4);
        Check(value.v.vt == VT_BSTR, "Tank.name is not a VT_BSTR", 4);
        std::printf("ReadVar(\"Tank.name\") = \"%ls\"\n", value.v.bstrVal ? value.v.bstrVal : L"");

        Bstr counter(L"Line.counter");
        Variant n;
        CheckHr(sync->ReadVar(counter.p, &n.v), "ReadVar(Line.counter)", 5);
        Check(n.v.vt == VT_I4, "Line.counter is not a VT_I4", 5);
        VARIANT next;
        VariantInit(&next);
        next.vt = VT_I4;
        next.lVal = n.v.lVal + 1;
        CheckHr(sync->WriteVar(counter.p, next), "WriteVar(Line.counter)", 6);
        LONG byAddress = 0;
        CheckHr(sync->ReadInt32(kVariables, 0, &byAddress), "ReadInt32(0x2000, 0)", 6);
        std::printf("Line.counter %ld -> %ld, read by address as %ld\n", static_cast<long>(n.v.lVal),
                    static_cast<long>(next.lVal), static_cast<long>(byAddress));
        Check(byAddress == next.lVal, "Line.counter read by address", 6);
    }

    // By address, each type through its own method.
    {
        CheckHr(sync->WriteInt16(kFree, 0, -12345), "WriteInt16", 7);
        CheckHr(sync->WriteReal64(kFree, 8, 0.125), "WriteReal64", 7);
        CheckHr(sync->WriteBool(kFree, 16, VARIANT_TRUE), "WriteBool", 7);
        SHORT i16 = 0;
        DOUBLE r64 = 0;
        VARIANT_BOOL flag = VARIANT_FALSE;
        BYTE low = 0;
        CheckHr(sync->ReadInt16(kFree, 0, &i16), "ReadInt16", 8);
        CheckHr(sync->ReadReal64(kFree, 8, &r64), "ReadReal64", 8);
        CheckHr(sync->ReadBool(kFree, 16, &flag), "ReadBool", 8);
        CheckHr(sync->ReadInt8(kFree, 0, &low), "ReadInt8", 8);
        std::printf("ReadInt16 %d, ReadReal64 %g, ReadBool %d, low byte of -12345 0x%02X\n", i16, r64, flag, low);
        Check(i16 == -12345 && r64 == 0.125 && flag == VARIANT_TRUE && low == 0xC7, "the values read back", 8);
    }

    // Arrays: a SAFEARRAY of VARIANTs both ways.
    {
        Variant table;
        CheckHr(sync->ReadArrayOfInt32(kVariables, 81024, 5, &table.v), "ReadArrayOfInt32", 9);
        const std::vector<double> t = Elements(table.v, VT_I4);
        Check(t.size() == 5 && t[0] == 0 && t[4] == 4000, "Mix.table32", 9);
        std::printf("ReadArrayOfInt32(0x2000, 81024, 5) = %g, %g, %g, %g, %g\n", t[0], t[1], t[2], t[3], t[4]);

        Variant input;
        CheckHr(MakeArray({1.5, -2.9, 300.0}, &input.v), "MakeArray", 10);
        CheckHr(sync->WriteArrayOfInt16(kFree, 32, &input.v), "WriteArrayOfInt16", 10);
        Variant back;
        CheckHr(sync->ReadArrayOfInt16(kFree, 32, 3, &back.v), "ReadArrayOfInt16", 10);
        const std::vector<double> b = Elements(back.v, VT_I2);
        Check(b.size() == 3 && b[0] == 1 && b[1] == -2 && b[2] == 300, "the Int16 run read back", 10);
        std::printf("WriteArrayOfInt16 {1.5, -2.9, 300.0} reads back %g, %g, %g\n", b[0], b[1], b[2]);
    }

    // Run state, and WriteCommand, which only IDaZozozoSync2 has.
    {
        LONG before = 0, now = 0;
        CheckHr(sync->ReadQelState(&before), "ReadQelState", 11);
        CheckHr(sync->WriteQelState(6), "WriteQelState(6)", 11);
        CheckHr(sync->ReadQelState(&now), "ReadQelState", 11);
        CheckHr(sync->WriteQelState(before), "WriteQelState", 11);
        std::printf("run state %ld, set to 6, read %ld, set back\n", static_cast<long>(before), static_cast<long>(now));
        Check(now == 6, "the run state after WriteQelState(6)", 11);
        CheckHr(sync->WriteCommand(kCommands, 1), "WriteCommand", 12);
        std::printf("WriteCommand(0x1000, 1) accepted\n");
    }

    // A failure is the HRESULT itself.
    {
        Bstr missing(L"Line.noSuchVariable");
        Variant value;
        hr = sync->ReadVar(missing.p, &value.v);
        std::printf("ReadVar(\"Line.noSuchVariable\") = 0x%08lX\n", static_cast<unsigned long>(hr));
        Check(hr == kUnknownSymbol && value.v.vt == VT_EMPTY, "the unknown name", 13);
    }

    sync->Release();  // ends the connection
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* netId = argc > 1 ? argv[1] : L"127.0.0.1.1.1";
    const LONG port = argc > 2 ? static_cast<LONG>(std::wcstol(argv[2], nullptr, 10)) : kSampleTargetPort;
    ComApartment apartment;
    CheckHr(apartment.hr, "CoInitializeEx", 1);
    const int rc = Run(netId, port);
    if (rc == 0) std::printf("DONE\n");
    return rc;
}
