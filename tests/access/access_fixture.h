// The fixture of the access tests: a DaZozozoSync created through the
// module's exports, connected (or not) to the recording fake router, and
// small helpers for VARIANTs, arrays and late-bound calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/fake_router.h"
#include "tests/support/sync_module.h"
#include "examples/sample_values.h"

namespace dzt {

class AccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Device().Reset();
        ASSERT_EQ(m_registration.Status(), S_OK);
        m_sync = CreateSync();
        ASSERT_NE(m_sync, nullptr);
    }
    void TearDown() override
    {
        if (m_sync) m_sync->Release();
        m_sync = nullptr;
        EXPECT_EQ(Device().livePorts, 0);
    }
    void Connect()
    {
        BSTR text = SysAllocString(L"5.12.34.56.1.1");
        ASSERT_EQ(m_sync->ConnectTo(text, kSampleTargetPort), S_OK);
        SysFreeString(text);
        Device().calls.clear();
    }

    FakeRouterRegistration m_registration;
    IDaZozozoSync2* m_sync = nullptr;
};

class ConnectedTest : public AccessTest {
protected:
    void SetUp() override
    {
        AccessTest::SetUp();
        if (!HasFatalFailure()) Connect();
    }
};

// ---- VARIANT builders --------------------------------------------------------

inline VARIANT V(VARTYPE vt)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = vt;
    return v;
}
inline VARIANT VBool(SHORT b) { VARIANT v = V(VT_BOOL); V_BOOL(&v) = b; return v; }
inline VARIANT VUi1(BYTE b) { VARIANT v = V(VT_UI1); V_UI1(&v) = b; return v; }
inline VARIANT VI2(SHORT n) { VARIANT v = V(VT_I2); V_I2(&v) = n; return v; }
inline VARIANT VI4(LONG n) { VARIANT v = V(VT_I4); V_I4(&v) = n; return v; }
inline VARIANT VR4(float f) { VARIANT v = V(VT_R4); V_R4(&v) = f; return v; }
inline VARIANT VR8(double d) { VARIANT v = V(VT_R8); V_R8(&v) = d; return v; }
// Reals given by their bit patterns (NaN payloads must survive).
inline VARIANT VR4Bits(uint32_t bits) { VARIANT v = V(VT_R4); std::memcpy(&V_R4(&v), &bits, 4); return v; }
inline VARIANT VR8Bits(uint64_t bits) { VARIANT v = V(VT_R8); std::memcpy(&V_R8(&v), &bits, 8); return v; }

// The width of the value of a scalar VARIANT type.
inline size_t ValueWidth(VARTYPE vt)
{
    switch (vt) {
    case VT_UI1: return 1;
    case VT_BOOL: case VT_I2: return 2;
    case VT_I4: case VT_R4: return 4;
    case VT_R8: return 8;
    default: return 0;
    }
}

// Same type and the same value bits (so NaN payloads count).
inline ::testing::AssertionResult SameValue(const VARIANT& expected, const VARIANT& actual)
{
    const size_t w = ValueWidth(V_VT(&expected));
    if (V_VT(&expected) == V_VT(&actual) && w && std::memcmp(&V_UI1(&expected), &V_UI1(&actual), w) == 0)
        return ::testing::AssertionSuccess();
    uint64_t e = 0, a = 0;
    std::memcpy(&e, &V_UI1(&expected), w ? w : 8);
    std::memcpy(&a, &V_UI1(&actual), ValueWidth(V_VT(&actual)) ? ValueWidth(V_VT(&actual)) : 8);
    return ::testing::AssertionFailure() << "expected vt " << V_VT(&expected) << " bits 0x" << std::hex << e
                                         << ", got vt " << std::dec << V_VT(&actual) << " bits 0x" << std::hex << a;
}

// ---- arrays --------------------------------------------------------------------

// A one-dimensional SAFEARRAY of VARIANTs owned by the test.
class TestArray {
public:
    explicit TestArray(const std::vector<VARIANT>& elements, LONG lowerBound = 0)
    {
        m_psa = SafeArrayCreateVector(VT_VARIANT, lowerBound, static_cast<ULONG>(elements.size()));
        VARIANT* data = nullptr;
        if (m_psa && SUCCEEDED(SafeArrayAccessData(m_psa, reinterpret_cast<void**>(&data)))) {
            for (size_t i = 0; i < elements.size(); ++i) VariantCopy(&data[i], const_cast<VARIANT*>(&elements[i]));
            SafeArrayUnaccessData(m_psa);
        }
    }
    TestArray(const TestArray&) = delete;
    TestArray& operator=(const TestArray&) = delete;
    ~TestArray() { if (m_psa) SafeArrayDestroy(m_psa); }

    SAFEARRAY* Get() const { return m_psa; }
    SAFEARRAY** Ref() { return &m_psa; }
    // The VARIANT forms in which the array reaches a write.
    VARIANT AsArray() const { VARIANT v = V(VT_ARRAY | VT_VARIANT); V_ARRAY(&v) = m_psa; return v; }
    VARIANT AsArrayRef() { VARIANT v = V(VT_BYREF | VT_ARRAY | VT_VARIANT); V_ARRAYREF(&v) = &m_psa; return v; }

    // The bytes of the element VARIANTs, to show that a call left them alone.
    std::vector<uint8_t> Snapshot() const
    {
        const uint8_t* p = static_cast<const uint8_t*>(m_psa->pvData);
        return std::vector<uint8_t>(p, p + m_psa->rgsabound[0].cElements * sizeof(VARIANT));
    }

private:
    SAFEARRAY* m_psa = nullptr;
};

// ---- late-bound calls ------------------------------------------------------------

// Invokes a method by DISPID with its arguments in declaration order.
// A method's failure comes back as DISP_E_EXCEPTION with its HRESULT in
// the EXCEPINFO's scode.
inline HRESULT InvokeMethod(IDispatch* dispatch, DISPID id, std::vector<VARIANT> args, VARIANT* result,
                            EXCEPINFO* excepInfo = nullptr)
{
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO excep{};
    UINT argErr = 0;
    const HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                                        &excep, &argErr);
    if (excepInfo) {
        *excepInfo = excep;
    } else {
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    }
    return hr;
}

inline Reply Answer(HRESULT hr, std::vector<uint8_t> bytes = {})
{
    Reply r;
    r.hr = hr;
    r.bytes = std::move(bytes);
    return r;
}

// A failure and a success code other than S_OK that no layer produces by
// itself, so that only the port can be their source.
constexpr HRESULT kPortFailure = static_cast<HRESULT>(0x98110745);
constexpr HRESULT kPortSuccess = static_cast<HRESULT>(0x00000002);

}  // namespace dzt
