// Hostile arguments, randomised under a fixed seed with a bounded count:
// net address texts for ConnectTo, arguments of the array writes (VARIANT
// types, array element types, dimensions, bounds, feature flags, locks,
// null pointers at every level, elements of every type), counts of the
// array reads, VARIANTs of every VARTYPE for WriteVar, and names with
// embedded zeros and characters outside the code page.
//
// Every call must return one of the HRESULTs its method documents (where a
// model of the contract settles which one, exactly that one), leave the
// caller's arguments as they were and leave nothing behind. Arguments are
// built only from memory that is what it claims to be: a caller that lies
// about its pointers is outside any contract.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fake_router.h"
#include "tests/reliability/leak_checks.h"
#include "tests/reliability/method_table.h"
#include "tests/support/sync_module.h"
#include "examples/sample_values.h"

namespace {

using namespace dzt;

const unsigned kSeed = 20261222;
const int kTexts = 20000;
const int kArrayWrites = 30000;
const int kArrayReads = 600;
const int kValues = 30000;
const int kNames = 10000;

const HRESULT kNoRoomForText = static_cast<HRESULT>(0x8007007AL);

using Rng = std::mt19937;

int Below(Rng& rng, int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
bool Chance(Rng& rng, int percent) { return Below(rng, 100) < percent; }

std::string HrSet(const std::set<HRESULT>& s)
{
    std::string out;
    for (HRESULT hr : s) out += Hr(hr) + " ";
    return out;
}

// A dispatch object that converts to nothing: its Invoke fails.
class Unconvertible final : public IDispatch {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* p) override { *p = 0; return S_OK; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** pp) override { *pp = nullptr; return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
};
Unconvertible g_unconvertible;

// Random text from an alphabet that mixes what parsers and converters
// trip over: digits, dots, signs, white space, letters, zero characters,
// characters outside the code page, unpaired surrogates.
std::wstring RandomText(Rng& rng, int maxLength, const std::wstring& alphabet)
{
    std::wstring s(static_cast<size_t>(Below(rng, maxLength + 1)), L' ');
    for (wchar_t& c : s) c = alphabet[static_cast<size_t>(Below(rng, static_cast<int>(alphabet.size())))];
    return s;
}

const std::wstring kWideAlphabet = std::wstring(L"abcXYZ09._-+ \t") + std::wstring(1, L'\0') +
                                   L"\x00E9\x00FF\x0100\x0416\x4E2D\x3000\x00A0\xFFFF\xFFFE\xD800\xDC00\x20AC";

BSTR AllocText(const std::wstring& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// Owns what the argument VARIANTs of one call point at by reference.
struct Storage {
    std::deque<VARIANT> variants;
    std::deque<BSTR> strings;
    std::deque<uint64_t> words[2];  // 16 bytes of value storage each
    ~Storage()
    {
        for (VARIANT& v : variants) VariantClear(&v);
        for (BSTR s : strings) SysFreeString(s);
    }
    void* Bytes(Rng& rng)
    {
        words[0].push_back((uint64_t{rng()} << 32) | rng());
        words[1].push_back((uint64_t{rng()} << 32) | rng());
        return &words[0].back();  // 8 random bytes; DECIMAL targets use VARIANTs instead
    }
};

// Random bits for a value field, with the values that converters find
// hardest weighted in: zero, extremes, NaNs, infinities.
void RandomValueBits(Rng& rng, VARIANT* v)
{
    uint64_t bits = (uint64_t{rng()} << 32) | rng();
    switch (Below(rng, 6)) {
    case 0: bits = 0; break;
    case 1: bits = ~uint64_t{0}; break;
    case 2: bits = 0x7FF8000000000001ull; break;  // a NaN as a double
    case 3: bits = 0x7FF0000000000000ull; break;  // infinity as a double
    case 4: bits = 0x7FC00001u; break;            // a NaN as a single
    default: break;
    }
    std::memcpy(&V_UI1(v), &bits, sizeof bits);
}

const VARTYPE kValueTypes[] = {VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_ERROR, VT_BOOL,
                               VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT};

// A VARIANT of a random type whose pointers, if any, point at what they
// claim. The caller clears it; by-reference targets live in `storage`.
VARIANT RandomVariant(Rng& rng, Storage& storage, int depth = 0)
{
    VARIANT v;
    std::memset(&v, 0, sizeof v);  // VT_EMPTY, and no stray bits behind a pointer
    const int kind = Below(rng, 100);
    if (kind < 45) {
        V_VT(&v) = kValueTypes[Below(rng, sizeof kValueTypes / sizeof kValueTypes[0])];
        if (V_VT(&v) != VT_EMPTY && V_VT(&v) != VT_NULL) RandomValueBits(rng, &v);
    } else if (kind < 55) {
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = Chance(rng, 10) ? nullptr
                     : Chance(rng, 50) ? SysAllocString(Chance(rng, 50) ? L"12" : L"-3.5e2")
                                       : AllocText(RandomText(rng, 12, kWideAlphabet));
    } else if (kind < 60) {
        V_VT(&v) = Chance(rng, 50) ? VT_DISPATCH : VT_UNKNOWN;
        V_DISPATCH(&v) = Chance(rng, 50) ? nullptr : &g_unconvertible;
    } else if (kind < 64) {
        DECIMAL d;
        std::memset(&d, 0, sizeof d);
        d.scale = static_cast<BYTE>(Below(rng, 32));  // above 28 is invalid
        d.sign = Chance(rng, 50) ? DECIMAL_NEG : 0;
        d.Hi32 = rng();
        d.Lo64 = (uint64_t{rng()} << 32) | rng();
        V_DECIMAL(&v) = d;
        V_VT(&v) = VT_DECIMAL;
    } else if (kind < 76) {
        // A reference to a value of a random type.
        const VARTYPE base = kValueTypes[Below(rng, sizeof kValueTypes / sizeof kValueTypes[0])];
        if (base == VT_EMPTY || base == VT_NULL) {
            V_VT(&v) = VT_BYREF | VT_VARIANT;
            storage.variants.push_back(depth < 2 ? RandomVariant(rng, storage, depth + 1) : VARIANT{});
            V_VARIANTREF(&v) = &storage.variants.back();
        } else {
            V_VT(&v) = VT_BYREF | base;
            V_BYREF(&v) = storage.Bytes(rng);
        }
        if (Chance(rng, 20)) {
            storage.strings.push_back(AllocText(RandomText(rng, 8, kWideAlphabet)));
            V_VT(&v) = VT_BYREF | VT_BSTR;
            V_BSTRREF(&v) = &storage.strings.back();
        }
    } else if (kind < 84) {
        // An array, typed by its element or of VARIANTs.
        const bool ofVariants = Chance(rng, 50) && depth < 2;
        SAFEARRAY* psa = SafeArrayCreateVector(ofVariants ? VT_VARIANT : VT_I4, Below(rng, 3) - 1,
                                               static_cast<ULONG>(Below(rng, 4)));
        if (psa && ofVariants) {
            VARIANT* data = static_cast<VARIANT*>(psa->pvData);
            for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) data[i] = RandomVariant(rng, storage, depth + 1);
        }
        V_VT(&v) = VT_ARRAY | (ofVariants ? VT_VARIANT : VT_I4);
        V_ARRAY(&v) = psa;
    } else if (kind < 90) {
        V_VT(&v) = VT_RECORD;  // no record information: nothing to convert from
    } else {
        // Any other tag, with nothing behind it: no pointer to follow.
        VARTYPE vt;
        do {
            vt = static_cast<VARTYPE>(rng() & 0x0FFF);
        } while (vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == VT_RECORD || vt == VT_VARIANT ||
                 vt == VT_DECIMAL);
        V_VT(&v) = vt;
    }
    return v;
}

std::vector<uint8_t> BytesOf(const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

class HostileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PrepareLeakChecks());
        Device().Reset();
        ASSERT_EQ(m_registration.Status(), S_OK);
        m_sync = CreateSync();
        ASSERT_NE(m_sync, nullptr);
        BSTR text = SysAllocString(L"5.12.34.56.1.1");
        ASSERT_EQ(m_sync->ConnectTo(text, kTestPort), S_OK);
        SysFreeString(text);
        Device().responder = [this](const DeviceCall& call) {
            // Reads too large to play are answered with no bytes.
            if ((call.op == Op::Read && call.length > (1u << 20)) || call.readLength > (1u << 20)) {
                return Reply{kPlayedSuccess, {}, 0, 0};
            }
            return m_controller.Answer(call);
        };
    }
    void TearDown() override
    {
        if (m_sync) m_sync->Release();
        m_sync = nullptr;
        Device().Reset();
        EXPECT_TRUE(ConnectMutexFreeForOtherThread());
        EXPECT_EQ(Device().livePorts, 0);
    }

    // Makes one call with the counters around it and records a failure when
    // it left blocks behind (or, with `taskLeft` given, hands the task
    // allocator's balance to the caller to judge).
    HRESULT Counted(const std::string& what, const std::function<HRESULT()>& call, VARIANT* out = nullptr,
                    long* taskLeftOut = nullptr)
    {
        Device().calls.clear();
        const long module0 = ModuleAllocations::Outstanding();
        const long task0 = TaskAllocations::Outstanding();
        const HRESULT hr = call();
        if (out) {
            VariantClear(out);
            VariantInit(out);
        }
        const long moduleLeft = ModuleAllocations::Outstanding() - module0;
        long taskLeft = TaskAllocations::Outstanding() - task0;
        if (taskLeftOut) {
            *taskLeftOut = taskLeft;
            taskLeft = 0;
        }
        if (moduleLeft || taskLeft) {
            ADD_FAILURE() << what << ": left " << moduleLeft << " module and " << taskLeft << " task blocks ("
                          << Hr(hr) << ")";
        }
        return hr;
    }

    FakeRouterRegistration m_registration;
    IDaZozozoSync2* m_sync = nullptr;
    PlayedController m_controller;
};

// ---- ConnectTo ---------------------------------------------------------------------

// Net address texts: never a failure of the object's own; six zero bytes
// unless five dots sit among the first 23 characters, and then the numbers
// as the run-time's "%d.%d.%d.%d.%d.%d" scan reads them, as far as it
// reads them.
TEST_F(HostileTest, NetAddressTexts)
{
    Rng rng(kSeed);
    const std::wstring alphabet = std::wstring(L"0123456789.....-+ \t\nxX") + std::wstring(1, L'\0') +
                                  L"\x00E9\x4E2D\x3000\x00A0\xFFFF\xD800";
    for (int i = 0; i < kTexts; ++i) {
        std::wstring text;
        if (Chance(rng, 60)) {
            // Near-valid: six numbers, some long, some signed, then noise.
            for (int n = 0; n < 6; ++n) {
                if (n) text += Chance(rng, 95) ? L"." : L"..";
                if (Chance(rng, 20)) text += Chance(rng, 50) ? L" " : L"\t";
                if (Chance(rng, 20)) text += Chance(rng, 50) ? L"-" : L"+";
                const int digits = Chance(rng, 10) ? 10 + Below(rng, 9) : 1 + Below(rng, 4);
                for (int d = 0; d < digits; ++d) text += static_cast<wchar_t>(L'0' + Below(rng, 10));
            }
            if (Chance(rng, 30)) text += RandomText(rng, 6, alphabet);
        } else {
            text = RandomText(rng, 40, alphabet);
        }
        const bool nullText = Chance(rng, 2);
        BSTR s = nullText ? nullptr : AllocText(text);
        const LONG port = Chance(rng, 50) ? kTestPort : static_cast<LONG>(rng());

        const HRESULT hr = Counted("ConnectTo", [&] { return m_sync->ConnectTo(s, port); });
        ASSERT_EQ(hr, S_OK) << "text " << i;
        ASSERT_EQ(Device().lastPortNumber, static_cast<uint32_t>(port));
        const RixNetId got = Device().lastNetId;

        // What the contract says the bytes are.
        const wchar_t* p = s ? s : L"";
        int dots = 0;
        for (int k = 0; k < 23 && p[k]; ++k) dots += p[k] == L'.';
        // Numbers beyond the 32-bit range are left open: the object takes
        // them modulo 2^32, Wine's scan saturates them. Compared are texts
        // whose digit runs all fit and that hold no U+FFFF, which Wine's
        // wide scan takes for the end of its input (WEOF) and drops.
        int longestRun = 0;
        for (int k = 0, run = 0; p[k]; ++k) {
            run = (p[k] >= L'0' && p[k] <= L'9') ? run + 1 : 0;
            if (run > longestRun) longestRun = run;
        }
        int numbers[6] = {};
        const int scanned = dots == 5 ? swscanf(p, L"%d.%d.%d.%d.%d.%d", &numbers[0], &numbers[1], &numbers[2],
                                                &numbers[3], &numbers[4], &numbers[5])
                                      : 0;
        std::string shown;
        for (const wchar_t* q = p; *q; ++q) {
            char u[12];
            std::snprintf(u, sizeof u, *q >= 0x20 && *q < 0x7F ? "%c" : "\\u%04X", static_cast<unsigned>(*q));
            shown += u;
        }
        SCOPED_TRACE("text \"" + shown + "\"");
        for (int b = 0; b < 6; ++b) {
            if (dots != 5) {
                EXPECT_EQ(got.b[b], 0) << "text " << i << " byte " << b;
            } else if (b < scanned && longestRun <= 9 && !std::wcschr(p, L'\xFFFF')) {
                EXPECT_EQ(got.b[b], static_cast<uint8_t>(numbers[b])) << "text " << i << " byte " << b;
            }
        }
        SysFreeString(s);
    }
    // Still connected and working after all of them.
    LONG value = 0;
    EXPECT_EQ(m_sync->ReadInt32(kSampleVarArea, 0, &value), kPlayedSuccess);
}

// ---- array writes --------------------------------------------------------------------

// One hostile argument of the array writes and what the contract makes of it.
struct ArrayArgument {
    SAFEARRAY* psa = nullptr;
    SAFEARRAY* slot = nullptr;  // what a by-reference VARIANT points at
    VARIANT arg;
    bool nullArg = false;
    USHORT savedDims = 0;
    USHORT savedFeatures = 0;
    ULONG savedLocks = 0;
    Storage storage;

    ArrayArgument() { VariantInit(&arg); }
    ~ArrayArgument()
    {
        if (psa) {
            psa->cDims = savedDims;
            psa->fFeatures = savedFeatures;
            psa->cLocks = savedLocks;
            SafeArrayDestroy(psa);
        }
    }
};

const VARTYPE kArrayElementTypes[] = {VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_I2, VT_I4,
                                      VT_R8, VT_UI1, VT_BSTR, VT_DECIMAL, VT_BOOL};

void BuildArrayArgument(Rng& rng, bool boolMethod, ArrayArgument& a)
{
    const int dims = Chance(rng, 80) ? 1 : 2 + Below(rng, 2);
    SAFEARRAYBOUND bounds[3];
    for (int d = 0; d < dims; ++d) {
        bounds[d].lLbound = Chance(rng, 70) ? 0 : Below(rng, 2001) - 1000;
        bounds[d].cElements = static_cast<ULONG>(Chance(rng, 5) ? 0 : Below(rng, 12));
    }
    const VARTYPE elementType = kArrayElementTypes[Below(rng, sizeof kArrayElementTypes / sizeof kArrayElementTypes[0])];
    a.psa = SafeArrayCreate(elementType, static_cast<UINT>(dims), bounds);
    if (!a.psa) return;
    a.savedDims = a.psa->cDims;
    a.savedFeatures = a.psa->fFeatures;
    a.savedLocks = a.psa->cLocks;

    ULONG total = 1;
    for (int d = 0; d < dims; ++d) total *= bounds[d].cElements;
    if (elementType == VT_VARIANT) {
        VARIANT* data = static_cast<VARIANT*>(a.psa->pvData);
        // Half the arrays hold only elements the method accepts; in the
        // others one element in seven is of any type, so that the refusal
        // of one element among many is exercised too.
        const int acceptedPercent = Chance(rng, 50) ? 100 : 85;
        for (ULONG i = 0; i < total; ++i) {
            if (Chance(rng, acceptedPercent)) {
                VARIANT& e = data[i];
                VariantInit(&e);
                if (boolMethod) {
                    V_VT(&e) = VT_BOOL;
                    V_BOOL(&e) = static_cast<VARIANT_BOOL>(rng());
                } else {
                    static const VARTYPE accepted[] = {VT_UI1, VT_I2, VT_I4, VT_R4, VT_R8};
                    V_VT(&e) = accepted[Below(rng, 5)];
                    RandomValueBits(rng, &e);
                }
            } else {
                data[i] = RandomVariant(rng, a.storage, 1);
            }
        }
    }
    // Feature flags and lock counts a caller can leave on an array.
    if (Chance(rng, 15)) a.psa->fFeatures ^= static_cast<USHORT>(1u << Below(rng, 16));
    if (Chance(rng, 10)) a.psa->cLocks = 1 + Below(rng, 3);
    if (Chance(rng, 5)) a.psa->cLocks = 0xFFFF;  // one more lock is refused
    if (Chance(rng, 3)) a.psa->cDims = 0;

    switch (Below(rng, 20)) {
    case 0: a.nullArg = true; break;
    case 1: V_VT(&a.arg) = VT_ARRAY | VT_VARIANT; V_ARRAY(&a.arg) = nullptr; break;
    case 2: V_VT(&a.arg) = VT_BYREF | VT_ARRAY | VT_VARIANT; V_ARRAYREF(&a.arg) = nullptr; break;
    case 3: V_VT(&a.arg) = VT_BYREF | VT_ARRAY | VT_VARIANT; a.slot = nullptr; V_ARRAYREF(&a.arg) = &a.slot; break;
    case 4: V_VT(&a.arg) = VT_ARRAY | elementType; V_ARRAY(&a.arg) = a.psa; break;
    case 5: V_VT(&a.arg) = static_cast<VARTYPE>(VT_ARRAY | (rng() & 0xFFF)); V_ARRAY(&a.arg) = a.psa; break;
    case 6: V_VT(&a.arg) = VT_BYREF | VT_VARIANT; V_VARIANTREF(&a.arg) = nullptr; break;
    case 7: V_VT(&a.arg) = VT_I4; V_I4(&a.arg) = static_cast<LONG>(rng()); break;
    case 8: case 9: case 10:
        V_VT(&a.arg) = VT_BYREF | VT_ARRAY | VT_VARIANT;
        a.slot = a.psa;
        V_ARRAYREF(&a.arg) = &a.slot;
        break;
    default: V_VT(&a.arg) = VT_ARRAY | VT_VARIANT; V_ARRAY(&a.arg) = a.psa; break;
    }
}

HRESULT CallArrayWrite(IDaZozozoSync2* s, DISPID id, VARIANT* p)
{
    switch (id) {
    case 24: return s->WriteArrayOfBool(kSampleVarArea, 0, p);
    case 25: return s->WriteArrayOfInt8(kSampleVarArea, 0, p);
    case 26: return s->WriteArrayOfInt16(kSampleVarArea, 0, p);
    case 27: return s->WriteArrayOfInt32(kSampleVarArea, 0, p);
    case 28: return s->WriteArrayOfReal32(kSampleVarArea, 0, p);
    case 29: return s->WriteArrayOfReal64(kSampleVarArea, 0, p);
    default: return E_UNEXPECTED;
    }
}

bool ElementAccepted(const VARIANT& e, bool boolMethod)
{
    const VARTYPE vt = V_VT(&e);
    if (boolMethod) return vt == VT_BOOL;
    return vt == VT_UI1 || vt == VT_I2 || vt == VT_I4 || vt == VT_R4 || vt == VT_R8;
}

// The HRESULT that the contract (with this module's documented choices)
// gives for an argument, and the write length when it writes.
// A NaN element of an integer array has no integer value.
bool IsNaNElement(const VARIANT& v)
{
    return (V_VT(&v) == VT_R8 && std::isnan(V_R8(&v))) || (V_VT(&v) == VT_R4 && std::isnan(V_R4(&v)));
}

HRESULT ExpectedArrayWrite(const ArrayArgument& a, bool boolMethod, bool integerMethod, uint32_t width,
                           uint32_t* length)
{
    if (a.nullArg) return E_POINTER;
    const VARIANT& v = a.arg;
    SAFEARRAY* psa = nullptr;
    if (V_VT(&v) == (VT_ARRAY | VT_VARIANT)) {
        psa = V_ARRAY(&v);
    } else if (V_VT(&v) == (VT_BYREF | VT_ARRAY | VT_VARIANT)) {
        psa = V_ARRAYREF(&v) ? *V_ARRAYREF(&v) : nullptr;
    } else {
        return E_INVALIDARG;
    }
    if (!psa || psa->cDims != 1 || psa->cbElements != sizeof(VARIANT)) return E_INVALIDARG;
    if (psa->cLocks >= 0xFFFF) return E_UNEXPECTED;  // SafeArrayLock's refusal, passed on
    const ULONG n = psa->rgsabound[0].cElements;
    const VARIANT* data = static_cast<const VARIANT*>(psa->pvData);
    for (ULONG i = 0; i < n; ++i) {
        if (!ElementAccepted(data[i], boolMethod)) return E_INVALIDARG;
        if (integerMethod && IsNaNElement(data[i])) return DISP_E_OVERFLOW;
    }
    *length = n * width;
    return kPlayedSuccess;
}

TEST_F(HostileTest, ArrayWriteArguments)
{
    Rng rng(kSeed + 1);
    std::vector<const Method*> writes;
    for (const Method& m : Methods()) {
        if (m.family == Family::ArrayWrite) writes.push_back(&m);
    }
    int written = 0;
    std::set<HRESULT> seen;
    for (int i = 0; i < kArrayWrites; ++i) {
        const Method& m = *writes[static_cast<size_t>(i) % writes.size()];
        const bool boolMethod = m.dispid == 24;
        const bool integerMethod = m.dispid >= 25 && m.dispid <= 27;  // Int8, Int16, Int32
        ArrayArgument a;
        BuildArrayArgument(rng, boolMethod, a);
        if (!a.psa) continue;
        uint32_t length = 0;
        const HRESULT expected = ExpectedArrayWrite(a, boolMethod, integerMethod, m.width, &length);

        const VARIANT argBefore = a.arg;
        const ULONG locksBefore = a.psa->cLocks;
        const std::vector<uint8_t> elementsBefore =
            a.savedDims == 1 && a.psa->pvData ? BytesOf(a.psa->pvData, a.psa->rgsabound[0].cElements * a.psa->cbElements)
                                               : std::vector<uint8_t>();
        const std::string what = std::string(m.name) + " #" + std::to_string(i);
        const HRESULT hr = Counted(what, [&] { return CallArrayWrite(m_sync, m.dispid, a.nullArg ? nullptr : &a.arg); });
        seen.insert(hr);

        ASSERT_EQ(Hr(hr), Hr(expected)) << what;
        EXPECT_EQ(a.psa->cLocks, locksBefore) << what << ": lock count changed";
        EXPECT_EQ(std::memcmp(&argBefore, &a.arg, sizeof(VARIANT)), 0) << what << ": argument changed";
        if (!elementsBefore.empty()) {
            EXPECT_EQ(BytesOf(a.psa->pvData, elementsBefore.size()), elementsBefore) << what << ": elements changed";
        }
        if (SUCCEEDED(hr)) {
            ++written;
            ASSERT_EQ(Device().calls.size(), 1u) << what;
            EXPECT_EQ(Device().calls[0].length, length) << what;
        } else {
            EXPECT_TRUE(Device().calls.empty()) << what << ": a refused argument reached the device";
        }
    }
    std::printf("array writes: %d arguments, %d written; results %s\n", kArrayWrites, written, HrSet(seen).c_str());
    EXPECT_GT(written, kArrayWrites / 10);  // the mix reaches the device too, not only the refusals
}

// Counts of the array reads: negative and unservable ones refused before
// any request, huge ones refused for want of memory, the others served.
TEST_F(HostileTest, ArrayReadCounts)
{
    Rng rng(kSeed + 2);
    std::vector<const Method*> reads;
    for (const Method& m : Methods()) {
        if (m.family == Family::ArrayRead) reads.push_back(&m);
    }
    const LONG edges[] = {0, 1, -1, LONG_MIN, LONG_MAX, 0x0FFFFFFF, 0x10000000, 0x10000001, 0x20000000, 0x1FFFFFFF,
                          (1 << 20), (1 << 16) + 1};
    for (int i = 0; i < kArrayReads; ++i) {
        const Method& m = *reads[static_cast<size_t>(i) % reads.size()];
        CallArgs args;
        args.count = i < static_cast<int>(sizeof edges / sizeof edges[0]) * 6 ? edges[i / 6]
                     : Chance(rng, 20) ? static_cast<LONG>(rng()) : Below(rng, 5000) - 100;
        const std::string what = std::string(m.name) + " of " + std::to_string(args.count);
        const HRESULT hr = Counted(what, [&] { return m.call(m_sync, args); }, &args.out);
        const uint64_t variants = static_cast<uint64_t>(args.count) * sizeof(VARIANT);
        if (args.count < 0 || variants > UINT32_MAX) {
            EXPECT_EQ(Hr(hr), Hr(E_INVALIDARG)) << what;
            EXPECT_TRUE(Device().calls.empty()) << what;
        } else if (args.count <= (1 << 20)) {
            EXPECT_EQ(Hr(hr), Hr(kPlayedSuccess)) << what;
        } else {
            EXPECT_TRUE(hr == kPlayedSuccess || hr == E_OUTOFMEMORY) << what << ": " << Hr(hr);
        }
        if (Device().calls.size() == 1) {
            EXPECT_EQ(Device().calls[0].length, static_cast<uint32_t>(args.count) * m.width);
        }
        EXPECT_LE(Device().calls.size(), 1u) << what;
    }
}

// ---- WriteVar ---------------------------------------------------------------------------

// VARIANTs of every type for every data-type code: only documented
// HRESULTs, the caller's VARIANT untouched, at most one value write, no
// more bytes than the variable holds, and the handle given back.
TEST_F(HostileTest, WriteVarValuesOfEveryType)
{
    Rng rng(kSeed + 3);
    // The conversion failures VariantChangeType reports, the object's own
    // failures, and what a dispatch object's failing conversion passes on.
    const std::set<HRESULT> allowed = {kPlayedSuccess,     DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW,
                                       DISP_E_BADVARTYPE,  E_INVALIDARG,        E_OUTOFMEMORY,
                                       kNoRoomForText};
    std::set<HRESULT> seen;
    std::map<HRESULT, std::set<VARTYPE>> typesOf;
    int written = 0;
    for (int i = 0; i < kValues; ++i) {
        m_controller.dataType = SymbolCodes()[static_cast<size_t>(Below(rng, static_cast<int>(SymbolCodes().size())))];
        m_controller.size = m_controller.dataType == 30
                                ? (Chance(rng, 10) ? 0u : Chance(rng, 5) ? 0xFFFFFFFFu : static_cast<uint32_t>(Below(rng, 40)))
                                : SizeOfCode(m_controller.dataType);
        Storage storage;
        VARIANT value = RandomVariant(rng, storage);
        const VARIANT before = value;
        const VARTYPE base = V_VT(&value) & ~VT_BYREF;
        const size_t targetSize = base == VT_VARIANT ? sizeof(VARIANT) : base == VT_BSTR ? sizeof(BSTR) : 8;
        const std::vector<uint8_t> targetBefore =
            (V_VT(&value) & VT_BYREF) && V_BYREF(&value) ? BytesOf(V_BYREF(&value), targetSize) : std::vector<uint8_t>();
        const std::wstring textBefore = V_VT(&value) == VT_BSTR && V_BSTR(&value)
                                            ? std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))) : L"";
        CallArgs args;
        const std::string what = "WriteVar #" + std::to_string(i) + " vt 0x" + Hr(V_VT(&value)) + " to code " +
                                 std::to_string(m_controller.dataType);
        const HRESULT hr = Counted(what, [&] { return m_sync->WriteVar(args.name, value); });
        seen.insert(hr);
        typesOf[hr].insert(V_VT(&value));

        EXPECT_TRUE(allowed.count(hr)) << what << ": " << Hr(hr);
        EXPECT_EQ(std::memcmp(&before, &value, sizeof(VARIANT)), 0) << what << ": argument changed";
        if (!targetBefore.empty()) {
            EXPECT_EQ(BytesOf(V_BYREF(&value), targetSize), targetBefore) << what;
        }
        if (V_VT(&value) == VT_BSTR && V_BSTR(&value)) {
            EXPECT_EQ(std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))), textBefore) << what;
        }
        int writes = 0;
        for (const DeviceCall& c : Device().calls) {
            if (c.op != Op::Write || c.group != 0xF005) continue;
            ++writes;
            EXPECT_LE(c.length, m_controller.size) << what << ": more bytes than the variable holds";
        }
        EXPECT_LE(writes, 1) << what;
        written += writes;
        // A value that cannot even be copied is refused before any request;
        // once a handle was asked for, it is given back last.
        if (!Device().calls.empty()) {
            EXPECT_EQ(Device().calls.back().group, 0xF006u) << what << ": the handle was not given back last";
        }
        VariantClear(&value);
    }
    std::printf("WriteVar: %d values, %d written; results %s\n", kValues, written, HrSet(seen).c_str());
    for (const auto& [hr, types] : typesOf) {
        if (hr == kPlayedSuccess) continue;
        std::string list;
        for (VARTYPE vt : types) list += " " + std::to_string(vt);
        std::printf("  %s for types%s\n", Hr(hr).c_str(), list.substr(0, 200).c_str());
    }
    EXPECT_GT(written, kValues / 10);
}

// ---- names ------------------------------------------------------------------------------

// Names with embedded zeros, characters outside the code page and unpaired
// surrogates, for ReadVar and WriteVar: the name travels up to its first
// zero character, converted as the code page converts it, in both
// requests, and nothing is left behind.
TEST_F(HostileTest, NamesWithZerosAndCharactersOutsideTheCodePage)
{
    Rng rng(kSeed + 4);
    CPINFO cp{};
    ASSERT_TRUE(GetCPInfo(CP_ACP, &cp));
    m_controller.dataType = 3;
    m_controller.size = 4;
    for (int i = 0; i < kNames; ++i) {
        const std::wstring text = Chance(rng, 5) ? std::wstring() : RandomText(rng, Chance(rng, 5) ? 300 : 24, kWideAlphabet);
        BSTR name = Chance(rng, 2) ? nullptr : AllocText(text);
        const std::wstring prefix(name ? name : L"", name ? wcsnlen(name, SysStringLen(name)) : 0);
        std::vector<uint8_t> bytes;
        if (!prefix.empty()) {
            const int n = WideCharToMultiByte(CP_ACP, 0, prefix.data(), static_cast<int>(prefix.size()), nullptr, 0,
                                              nullptr, nullptr);
            bytes.resize(static_cast<size_t>(n));
            WideCharToMultiByte(CP_ACP, 0, prefix.data(), static_cast<int>(prefix.size()),
                                reinterpret_cast<char*>(bytes.data()), n, nullptr, nullptr);
        }
        CallArgs args;
        const bool read = i % 2 == 0;
        const std::string what = (read ? "ReadVar #" : "WriteVar #") + std::to_string(i);
        const HRESULT hr = Counted(
            what, [&] { return read ? m_sync->ReadVar(name, &args.out) : m_sync->WriteVar(name, args.value); },
            &args.out);
        EXPECT_EQ(Hr(hr), Hr(kPlayedSuccess)) << what;
        ASSERT_EQ(Device().calls.size(), 4u) << what;
        for (size_t k : {size_t{0}, size_t{1}}) {
            EXPECT_EQ(Device().calls[k].data, bytes) << what << " request " << k;
            if (cp.MaxCharSize == 1) {
                EXPECT_EQ(Device().calls[k].length, prefix.size()) << what;
            }
        }
        SysFreeString(name);
    }
}

// ---- late-bound calls ------------------------------------------------------------

const int kInvokes = 20000;
const int kNameLookups = 5000;

// Invoke as a careless script host might call it: any DISPID, any flags,
// any number of arguments of any type, named arguments, null result,
// exception and argument-error pointers. Only dispatch errors or a
// method's own documented failure come back, the arguments stay as they
// were, and nothing is left behind.
TEST_F(HostileTest, LateBoundCallsWithAnyArguments)
{
    Rng rng(kSeed + 5);
    const std::set<HRESULT> dispatchErrors = {
        S_OK, DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW,
        DISP_E_BADVARTYPE, DISP_E_PARAMNOTOPTIONAL, DISP_E_PARAMNOTFOUND, DISP_E_NONAMEDARGS, DISP_E_EXCEPTION,
        DISP_E_UNKNOWNNAME, E_INVALIDARG, E_OUTOFMEMORY, E_POINTER};
    // What a method itself may answer here (through DISP_E_EXCEPTION).
    const std::set<HRESULT> methodErrors = {E_POINTER, E_INVALIDARG, E_OUTOFMEMORY, DISP_E_TYPEMISMATCH,
                                            DISP_E_OVERFLOW, DISP_E_BADVARTYPE, kNoRoomForText};
    std::set<HRESULT> seen;
    m_controller.dataType = 3;
    m_controller.size = 4;
    // The first calls load the type information (and, for an unknown
    // member, that of the interfaces it derives from), kept for the
    // module's life.
    {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        m_sync->Invoke(40, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
        m_sync->Invoke(-5, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr);
        VARIANT args[2];
        args[0] = VARIANT{};
        V_VT(&args[0]) = VT_I4;
        args[1] = args[0];
        DISPPARAMS params{args, nullptr, 2, 0};
        VARIANT result;
        VariantInit(&result);
        ASSERT_EQ(m_sync->Invoke(15, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                                 nullptr), S_OK);
    }
    int wineLeaks = 0;
    for (int i = 0; i < kInvokes; ++i) {
        Storage storage;
        const DISPID id = Chance(rng, 80) ? 1 + Below(rng, 30) : Below(rng, 80) - 20;
        const UINT cArgs = static_cast<UINT>(Below(rng, 5));
        std::vector<VARIANT> args(cArgs);
        for (VARIANT& a : args) {
            a = Chance(rng, 50) ? VARIANT{} : RandomVariant(rng, storage);
            if (V_VT(&a) == VT_EMPTY && Chance(rng, 60)) {
                V_VT(&a) = VT_I4;
                V_I4(&a) = Chance(rng, 50) ? kSampleVarArea : static_cast<LONG>(rng());
            }
        }
        const std::vector<uint8_t> argsBefore = cArgs ? BytesOf(args.data(), cArgs * sizeof(VARIANT)) : std::vector<uint8_t>();
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{cArgs ? args.data() : nullptr, nullptr, cArgs, 0};
        if (cArgs && Chance(rng, 10)) {
            params.cNamedArgs = 1;
            params.rgdispidNamedArgs = &named;
        }
        static const WORD flags[] = {DISPATCH_METHOD, DISPATCH_METHOD, DISPATCH_METHOD, DISPATCH_PROPERTYGET,
                                     DISPATCH_METHOD | DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT};
        const WORD wFlags = flags[Below(rng, 6)];
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO excep{};
        UINT argErr = 0;
        const bool withResult = !Chance(rng, 15);
        const bool withExcep = !Chance(rng, 15);
        const bool withArgErr = !Chance(rng, 15);
        std::string what = "Invoke #" + std::to_string(i) + " of DISPID " + std::to_string(id) + " flags " +
                           std::to_string(wFlags) + (params.cNamedArgs ? " named" : "") + " args (last first)";
        for (const VARIANT& a : args) what += " " + std::to_string(V_VT(&a));
        long taskLeft = 0;
        const HRESULT hr = Counted(what, [&] {
            const HRESULT r = m_sync->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, wFlags, &params,
                                             withResult ? &result : nullptr, withExcep ? &excep : nullptr,
                                             withArgErr ? &argErr : nullptr);
            VariantClear(&result);
            SysFreeString(excep.bstrSource);
            SysFreeString(excep.bstrDescription);
            SysFreeString(excep.bstrHelpFile);
            return r;
        }, nullptr, &taskLeft);
        seen.insert(hr);
        // Wine: when ITypeInfo::Invoke refuses a call to a method with a
        // BSTR parameter (ConnectTo, WriteVar, ReadVar) before the method
        // runs (a wrong argument count, an argument it cannot convert), it
        // keeps one block of the task allocator. The object plays no part:
        // its Invoke hands the call to the type information unchanged, and
        // the method never runs. Any other balance than 0 is a failure.
        const bool methodRan = hr == S_OK || hr == DISP_E_EXCEPTION;
        const bool hasBstrParameter = id == 1 || id == 4 || id == 11;
        if (taskLeft == 1 && !methodRan && hasBstrParameter) {
            ++wineLeaks;
        } else {
            EXPECT_EQ(taskLeft, 0) << what << ": task blocks left (" << Hr(hr) << ")";
        }
        EXPECT_TRUE(dispatchErrors.count(hr)) << what << ": " << Hr(hr);
        if (hr == DISP_E_EXCEPTION && withExcep) {
            EXPECT_TRUE(methodErrors.count(excep.scode)) << what << ": the method answered " << Hr(excep.scode);
        }
        if (cArgs) {
            EXPECT_EQ(BytesOf(args.data(), cArgs * sizeof(VARIANT)), argsBefore) << what << ": arguments changed";
        }
        for (VARIANT& a : args) VariantClear(&a);
        // Invoke may connect the object elsewhere (ConnectTo by DISPID 1):
        // connect it back for the next call.
        if (id == 1) {
            BSTR text = SysAllocString(L"5.12.34.56.1.1");
            ASSERT_EQ(m_sync->ConnectTo(text, kTestPort), S_OK);
            SysFreeString(text);
        }
    }
    std::printf("late-bound calls: %d; results %s; Wine's dispatch layer kept a block on %d refusals\n", kInvokes,
                HrSet(seen).c_str(), wineLeaks);
}

// GetIDsOfNames with names that hold zeros, characters outside the code
// page, several names at once and none: a DISPID or DISP_E_UNKNOWNNAME,
// nothing else, and nothing left behind.
TEST_F(HostileTest, NameLookupsWithAnyNames)
{
    Rng rng(kSeed + 6);
    const wchar_t* real[] = {L"ConnectTo", L"readvar", L"WRITECOMMAND", L"WriteArrayOfReal64", L"nIndexGroup"};
    for (int i = 0; i < kNameLookups; ++i) {
        const UINT cNames = static_cast<UINT>(1 + Below(rng, 3));
        std::vector<std::wstring> texts(cNames);
        std::vector<LPOLESTR> names(cNames);
        for (UINT k = 0; k < cNames; ++k) {
            texts[k] = Chance(rng, 40) ? real[Below(rng, 5)] : RandomText(rng, Chance(rng, 5) ? 600 : 20, kWideAlphabet);
            names[k] = &texts[k][0];
        }
        std::vector<DISPID> ids(cNames, 12345);
        const std::string what = "GetIDsOfNames #" + std::to_string(i);
        const HRESULT hr = Counted(what, [&] {
            return m_sync->GetIDsOfNames(IID_NULL, names.data(), cNames, LOCALE_USER_DEFAULT, ids.data());
        });
        EXPECT_TRUE(hr == S_OK || hr == DISP_E_UNKNOWNNAME) << what << ": " << Hr(hr);
        if (hr == S_OK) {
            EXPECT_TRUE(ids[0] >= 1 && ids[0] <= 30) << what;
        }
    }
}

}  // namespace
