// What one call of the object costs on an in-process device that costs
// nothing: scalar reads and writes against the bare port call, late
// against early binding, the array methods against a copy of their
// VARIANTs, and the methods by name against their four port exchanges.
//
//   bench_calls.exe [--reps N] [--scale F] [--only TEXT]
//
// --scale multiplies every loop's length (0.1 for a quick look); --only
// measures just the figures whose name holds TEXT.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DaZozozo.h"
#include "bench/measure.h"
#include "bench/preset_port.h"
#include "bench/sync_object.h"
#include "examples/sample_values.h"

namespace dzb {
namespace {

const LONG kGroup = kSampleVarArea;
const LONG kOffset = 0x10;


bool Scalars(IDaZozozoSync2* pSync, DevicePort* pPort, int reps)
{
    const long n = Loops(2000000);
    bool ok = Pair("ReadInt32, early-bound", "the same read as a direct port call", reps,
        [&] { return PerCall(n, [&] { LONG v; return SUCCEEDED(pSync->ReadInt32(kGroup, kOffset, &v)); }); },
        [&] {
            return PerCall(n, [&] {
                unsigned char b[4];
                unsigned long nRead;
                return SUCCEEDED(pPort->Read(kGroup, kOffset, 4, &nRead, b));
            });
        });
    ok &= Pair("WriteInt32, early-bound", "the same write as a direct port call", reps,
        [&] { return PerCall(n, [&] { return SUCCEEDED(pSync->WriteInt32(kGroup, kOffset, 1234567)); }); },
        [&] {
            return PerCall(n, [&] {
                const unsigned char b[4] = {0x87, 0xD6, 0x12, 0x00};
                return SUCCEEDED(pPort->Write(kGroup, kOffset, 4, b));
            });
        });
    return ok;
}

// One late-bound ReadInt32 through `invoke`, which is either the object's
// IDispatch::Invoke or the type information's Invoke called directly.
template <class Invoke>
bool LateReadInt32(Invoke&& invoke)
{
    VARIANT args[2];  // right to left: offset, group
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    V_VT(&args[0]) = VT_I4;
    V_I4(&args[0]) = kOffset;
    V_VT(&args[1]) = VT_I4;
    V_I4(&args[1]) = kGroup;
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    return SUCCEEDED(invoke(&params, &result)) && V_VT(&result) == VT_I4;
}

// ReadArrayOfInt16 late-bound, as a script calls it, against the same call
// early-bound, and the object's Invoke against the runtime's
// ITypeInfo::Invoke called directly: the runtime copies the array that the
// method returns into the caller's result, and that copy is what late
// binding adds to a large array. Each call is timed with the destruction of
// the array it hands out.
bool LateBoundArrays(IDaZozozoSync2* pSync, ITypeInfo* pTypeInfo, int reps)
{
    const DISPID id = DispIdOf(pSync, L"ReadArrayOfInt16");
    if (id == DISPID_UNKNOWN || !pTypeInfo) {
        std::fprintf(stderr, "ReadArrayOfInt16 has no DISPID: is the type library registered?\n");
        return false;
    }
    auto late = [&](bool direct, long count) {
        VARIANT args[3];  // right to left: count, offset, group
        for (VARIANT& a : args) {
            VariantInit(&a);
            V_VT(&a) = VT_I4;
        }
        V_I4(&args[0]) = count;
        V_I4(&args[1]) = kOffset;
        V_I4(&args[2]) = kGroup;
        DISPPARAMS params{args, nullptr, 3, 0};
        VARIANT result;
        VariantInit(&result);
        const HRESULT hr =
            direct ? pTypeInfo->Invoke(pSync, id, DISPATCH_METHOD, &params, &result, nullptr, nullptr)
                   : pSync->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                                   nullptr);
        const bool good = SUCCEEDED(hr) && (V_VT(&result) & VT_ARRAY) != 0;
        VariantClear(&result);
        return good;
    };
    bool ok = true;
    for (long count : {10L, 100000L}) {
        const long calls = Loops(100000) / count < 3 ? 3 : Loops(100000) / count;
        const std::string name = "ReadArrayOfInt16, " + std::to_string(count) + " elements, late-bound";
        ok &= Pair(name + " (IDispatch::Invoke)", "the early-bound call", reps,
            [&] { return PerCall(calls, [&] { return late(false, count); }); },
            [&] {
                return PerCall(calls, [&] {
                    VARIANT v;
                    VariantInit(&v);
                    const bool good = SUCCEEDED(pSync->ReadArrayOfInt16(kGroup, kOffset, count, &v));
                    VariantClear(&v);
                    return good;
                });
            });
        ok &= Pair(name + ": the object's Invoke", "ITypeInfo::Invoke of the runtime, called directly", reps,
            [&] { return PerCall(calls, [&] { return late(false, count); }); },
            [&] { return PerCall(calls, [&] { return late(true, count); }); });
    }
    return ok;
}

bool LateBound(IDaZozozoSync2* pSync, int reps)
{
    const DISPID id = DispIdOf(pSync, L"ReadInt32");
    ITypeLib* pTypeLib = nullptr;
    ITypeInfo* pTypeInfo = nullptr;
    if (SUCCEEDED(LoadRegTypeLib(LIBID_DAZOZOZOLib, 1, 0, 0, &pTypeLib))) {
        pTypeLib->GetTypeInfoOfGuid(IID_IDaZozozoSync2, &pTypeInfo);
        pTypeLib->Release();
    }
    if (id == DISPID_UNKNOWN || !pTypeInfo) {
        std::fprintf(stderr, "ReadInt32 has no DISPID: is the type library registered?\n");
        if (pTypeInfo) pTypeInfo->Release();
        return false;
    }
    auto ours = [&](DISPPARAMS* params, VARIANT* result) {
        return pSync->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, result, nullptr, nullptr);
    };
    auto typeInfo = [&](DISPPARAMS* params, VARIANT* result) {
        return pTypeInfo->Invoke(pSync, id, DISPATCH_METHOD, params, result, nullptr, nullptr);
    };
    const long n = Loops(200000);
    bool ok = Pair("ReadInt32, late-bound (IDispatch::Invoke)", "the early-bound call", reps,
        [&] { return PerCall(n, [&] { return LateReadInt32(ours); }); },
        [&] { return PerCall(n, [&] { LONG v; return SUCCEEDED(pSync->ReadInt32(kGroup, kOffset, &v)); }); });
    ok &= Pair("ReadInt32, late-bound: the object's Invoke", "ITypeInfo::Invoke of the runtime, called directly", reps,
        [&] { return PerCall(n, [&] { return LateReadInt32(ours); }); },
        [&] { return PerCall(n, [&] { return LateReadInt32(typeInfo); }); });
    ok &= LateBoundArrays(pSync, pTypeInfo, reps);
    pTypeInfo->Release();
    return ok;
}

// Calls per repetition for arrays of `count` elements: about 100 000
// elements in all, and at least three calls.
long ArrayCalls(long count)
{
    const long calls = Loops(100000) / count;
    return calls < 3 ? 3 : calls;
}

// A buffer the floors copy from and to, touched once so that its pages
// are present before any repetition.
struct CopyBuffers {
    explicit CopyBuffers(size_t bytes) : from(bytes, 1), to(bytes, 0) {}
    std::vector<unsigned char> from, to;
};

double CopyFloor(CopyBuffers& b, size_t bytes, long calls)
{
    const double t0 = NowNs();
    for (long i = 0; i < calls; ++i) {
        std::memcpy(b.to.data(), b.from.data(), bytes);
        // Keep the copy: the next one depends on what this one wrote.
        b.from[i % 64] = b.to[(i + 1) % 64];
    }
    return (NowNs() - t0) / static_cast<double>(calls);
}

// The same copy into a block of its own, as an array handed out or a block
// sent must be: a heap block taken, filled and given back on each call, all
// inside the timed span, as the call's own block is. A block of a megabyte
// or more comes fresh from the system each time (the heap maps it on
// allocation and unmaps it on release), so its pages fault in as the copy
// first touches them; a small one is the heap's recycled memory.
double FreshCopyFloor(CopyBuffers& b, size_t bytes, long calls)
{
    const double t0 = NowNs();
    for (long i = 0; i < calls; ++i) {
        void* block = HeapAlloc(GetProcessHeap(), 0, bytes);
        if (!block) return -1;
        std::memcpy(block, b.from.data(), bytes);
        // Keep the copy: the next one depends on what this one wrote.
        b.from[i % 64] = static_cast<unsigned char*>(block)[(i + 1) % 64];
        HeapFree(GetProcessHeap(), 0, block);
    }
    return (NowNs() - t0) / static_cast<double>(calls);
}

using ArrayRead = HRESULT (STDMETHODCALLTYPE IDaZozozoSync2::*)(LONG, LONG, LONG, VARIANT*);
using ArrayWrite = HRESULT (STDMETHODCALLTYPE IDaZozozoSync2::*)(LONG, LONG, VARIANT*);

// Each call is timed with the destruction of the array it hands out: a
// caller pays both, and the runtime's release of a large array is a share of
// the cost that the read's design decides (one block or many, fresh or not).
double ReadArrayCalls(IDaZozozoSync2* pSync, ArrayRead method, long count, long calls)
{
    const double t0 = NowNs();
    for (long i = 0; i < calls; ++i) {
        VARIANT result;
        VariantInit(&result);
        if (FAILED((pSync->*method)(kGroup, kOffset, count, &result))) return -1;
        VariantClear(&result);
    }
    return (NowNs() - t0) / static_cast<double>(calls);
}

bool ArrayReads(IDaZozozoSync2* pSync, int reps)
{
    struct Method {
        const char* name;
        ArrayRead method;
    };
    const Method methods[] = {{"ReadArrayOfInt16", &IDaZozozoSync2::ReadArrayOfInt16},
                              {"ReadArrayOfReal64", &IDaZozozoSync2::ReadArrayOfReal64}};
    const long counts[] = {10, 10000, 1000000};
    bool ok = true;
    for (const Method& m : methods) {
        for (long count : counts) {
            const std::string name = std::string(m.name) + ", " + std::to_string(count) + " elements";
            if (!Wanted(name)) continue;
            const size_t bytes = static_cast<size_t>(count) * sizeof(VARIANT);
            CopyBuffers buffers(bytes);
            const long calls = ArrayCalls(count);
            ok &= Pair(name, "memcpy of the VARIANTs handed out", reps,
                       [&] { return ReadArrayCalls(pSync, m.method, count, calls); },
                       [&] { return CopyFloor(buffers, bytes, calls); });
            ok &= Pair(name + ", fresh memory", "a block taken, filled with the VARIANTs by memcpy, given back", reps,
                       [&] { return ReadArrayCalls(pSync, m.method, count, calls); },
                       [&] { return FreshCopyFloor(buffers, bytes, calls); });
        }
    }
    return ok;
}

// VT_ARRAY|VT_VARIANT of `count` elements of type vt.
VARIANT MakeInput(long count, VARTYPE vt)
{
    VARIANT v;
    VariantInit(&v);
    SAFEARRAYBOUND bound{static_cast<ULONG>(count), 0};
    SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (!psa) return v;
    VARIANT* elements = nullptr;
    if (FAILED(SafeArrayAccessData(psa, reinterpret_cast<void**>(&elements)))) {
        SafeArrayDestroy(psa);
        return v;
    }
    for (long i = 0; i < count; ++i) {
        V_VT(&elements[i]) = vt;
        if (vt == VT_R8) {
            V_R8(&elements[i]) = i * 0.5;
        } else {
            V_I4(&elements[i]) = i;
        }
    }
    SafeArrayUnaccessData(psa);
    V_VT(&v) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&v) = psa;
    return v;
}

bool ArrayWrites(IDaZozozoSync2* pSync, int reps)
{
    struct Method {
        const char* name;
        ArrayWrite method;
        VARTYPE vt;
    };
    const Method methods[] = {{"WriteArrayOfInt32", &IDaZozozoSync2::WriteArrayOfInt32, VT_I4},
                              {"WriteArrayOfReal64", &IDaZozozoSync2::WriteArrayOfReal64, VT_R8}};
    const long counts[] = {10, 10000, 1000000};
    bool ok = true;
    for (const Method& m : methods) {
        for (long count : counts) {
            const std::string name = std::string(m.name) + ", " + std::to_string(count) + " elements";
            if (!Wanted(name)) continue;
            VARIANT input = MakeInput(count, m.vt);
            if (V_VT(&input) == VT_EMPTY) return false;
            const size_t bytes = static_cast<size_t>(count) * sizeof(VARIANT);
            CopyBuffers buffers(bytes);
            const long calls = ArrayCalls(count);
            ok &= Pair(name, "memcpy of the VARIANTs taken in", reps,
                       [&] {
                           return PerCall(calls, [&] { return SUCCEEDED((pSync->*m.method)(kGroup, kOffset, &input)); });
                       },
                       [&] { return CopyFloor(buffers, bytes, calls); });
            // What the call sends is count * width bytes, packed into a
            // block of its own: the copy of that many bytes into one.
            const size_t sent = static_cast<size_t>(count) * (m.vt == VT_R8 ? 8 : 4);
            ok &= Pair(name + ", fresh memory", "a block taken, filled with the bytes sent by memcpy, given back", reps,
                       [&] {
                           return PerCall(calls, [&] { return SUCCEEDED((pSync->*m.method)(kGroup, kOffset, &input)); });
                       },
                       [&] { return FreshCopyFloor(buffers, sent, calls); });
            VariantClear(&input);
        }
    }
    return ok;
}

// ReadVar and WriteVar make four exchanges: the handle, the information
// (into a 65535-byte buffer), the value, the release. The floor makes the
// same four port calls with the same sizes, its buffers ready in advance.
bool ByName(IDaZozozoSync2* pSync, DevicePort* pPort, int reps)
{
    const char nameBytes[] = "Line.nCounter";
    const unsigned long nameLength = sizeof nameBytes - 1;
    const unsigned char* name = reinterpret_cast<const unsigned char*>(nameBytes);
    BSTR sName = SysAllocString(L"Line.nCounter");
    if (!sName) return false;
    std::vector<unsigned char> info(65535);
    const long n = Loops(200000);

    auto exchanges = [&](bool write) {
        unsigned char handle[4];
        unsigned char value[4] = {1, 2, 3, 4};
        unsigned long nRead;
        if (FAILED(pPort->ReadWrite(kGroupSymbolHandle, 0, 4, &nRead, handle, nameLength, name))) return false;
        if (FAILED(pPort->ReadWrite(kGroupSymbolInfo, 0, 65535, &nRead, info.data(), nameLength, name))) return false;
        const unsigned long h = handle[0] | handle[1] << 8 | handle[2] << 16 | static_cast<unsigned long>(handle[3]) << 24;
        const HRESULT hr = write ? pPort->Write(0xF005, h, 4, value) : pPort->Read(0xF005, h, 4, &nRead, value);
        if (FAILED(hr)) return false;
        return SUCCEEDED(pPort->Write(0xF006, 0, 4, handle));
    };

    bool ok = Pair("ReadVar of a 32-bit variable", "its four port exchanges, called directly", reps,
        [&] {
            return PerCall(n, [&] {
                VARIANT v;
                VariantInit(&v);
                return SUCCEEDED(pSync->ReadVar(sName, &v)) && V_VT(&v) == VT_I4;
            });
        },
        [&] { return PerCall(n, [&] { return exchanges(false); }); });
    ok &= Pair("WriteVar of a 32-bit variable", "its four port exchanges, called directly", reps,
        [&] {
            return PerCall(n, [&] {
                VARIANT v;
                VariantInit(&v);
                V_VT(&v) = VT_I4;
                V_I4(&v) = 1234567;
                return SUCCEEDED(pSync->WriteVar(sName, v));
            });
        },
        [&] { return PerCall(n, [&] { return exchanges(true); }); });
    SysFreeString(sName);
    return ok;
}

int Run(int reps)
{
    PresetRouterRegistration registration;
    if (FAILED(registration.Status())) {
        std::fprintf(stderr, "router class not registered: 0x%08lX\n", registration.Status());
        return 2;
    }
    if (FAILED(RegisterTypeLibrary())) std::fprintf(stderr, "type library not registered\n");
    IDaZozozoSync2* pSync = CreateSyncObject();
    if (!pSync) return 2;
    BSTR sNetId = SysAllocString(L"5.1.2.3.1.1");
    const HRESULT hr = pSync->ConnectTo(sNetId, kSampleTargetPort);
    SysFreeString(sNetId);
    if (FAILED(hr)) {
        std::fprintf(stderr, "ConnectTo: 0x%08lX\n", hr);
        pSync->Release();
        return 2;
    }
    DevicePort* pPort = PresetPort();
    bool ok = Scalars(pSync, pPort, reps);
    ok &= LateBound(pSync, reps);
    ok &= ArrayReads(pSync, reps);
    ok &= ArrayWrites(pSync, reps);
    ok &= ByName(pSync, pPort, reps);
    pSync->Release();
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace dzb

int main(int argc, char** argv)
{
    int reps = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--reps") == 0) reps = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--scale") == 0) dzb::LoopScale() = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--only") == 0) dzb::FigureFilter() = argv[i + 1];
    }
    if (reps < 1) reps = 1;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    const int rc = dzb::Run(reps);
    CoUninitialize();
    return rc;
}
