// DaZozozoStatus (status_object.h): each method turns the script's number
// into an HRESULT and hands out one of its texts.
#include "list/status_object.h"

#include <cmath>

#include "list/error_info.h"
#include "common/status.h"
#include "common/status_text.h"

namespace dz {

// Each live object holds one module lock, given back in the destructor, so the lock count covers
// objects a script still uses.
DaZozozoStatus::DaZozozoStatus() noexcept { LockModule(); }

DaZozozoStatus::~DaZozozoStatus() { UnlockModule(); }

HRESULT DaZozozoStatus::CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) noexcept
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pOuter) return CLASS_E_NOAGGREGATION;
    DaZozozoStatus* p = new (std::nothrow) DaZozozoStatus();
    if (!p) return E_OUTOFMEMORY;
    const HRESULT hr = p->QueryInterface(riid, ppv);
    // Drops the creation reference on success and failure alike: after a failed QueryInterface
    // nothing else holds the object, so this destroys it.
    p->Release();
    return hr;
}

HRESULT DaZozozoStatus::CodeOf(const VARIANT& vCode, int32_t* pHr) noexcept
{
    UniqueVariant work;
    // Follows a by-reference argument to its value, so the switch below sees the plain type
    // without VT_BYREF.
    RETURN_IF_FAILED(VariantCopyInd(work.Get(), const_cast<VARIANT*>(&vCode)));
    switch (V_VT(work.Get())) {
    case VT_I4: *pHr = V_I4(work.Get()); return S_OK;
    case VT_UI4: *pHr = static_cast<int32_t>(V_UI4(work.Get())); return S_OK;
    case VT_INT: *pHr = V_INT(work.Get()); return S_OK;
    case VT_UINT: *pHr = static_cast<int32_t>(V_UINT(work.Get())); return S_OK;
    default: break;
    }
    // Everything else, text included, goes through a double, which holds every 32-bit integer
    // exactly.
    UniqueVariant real;
    RETURN_IF_FAILED(VariantChangeType(real.Get(), work.Get(), 0, VT_R8));
    const double d = V_R8(real.Get());
    // The negated range test also refuses NaN. 2147747970.0 (0x80040882) passes and is cast
    // through uint32_t to -2147219326, since a direct cast to int32_t would be out of range.
    RETURN_HR_IF(DISP_E_OVERFLOW, !(d >= -2147483648.0 && d <= 4294967295.0) || std::floor(d) != d);
    *pHr = d < 0 ? static_cast<int32_t>(d) : static_cast<int32_t>(static_cast<uint32_t>(d));
    return S_OK;
}

HRESULT DaZozozoStatus::Name(VARIANT vCode, BSTR* psName)
{
    RETURN_HR_IF_NULL(E_POINTER, psName);
    *psName = nullptr;
    int32_t hr = 0;
    RETURN_IF_FAILED(CodeOf(vCode, &hr));
    return com_boundary([&]() { return TextToBstr(wire::describe_name(hr), psName); });
}

HRESULT DaZozozoStatus::Text(VARIANT vCode, BSTR* psText)
{
    RETURN_HR_IF_NULL(E_POINTER, psText);
    *psText = nullptr;
    int32_t hr = 0;
    RETURN_IF_FAILED(CodeOf(vCode, &hr));
    return com_boundary([&]() {
        // The system's message is fetched only for a code the status table lacks; otherwise an
        // empty string is passed on.
        const std::string system = wire::find_status_text(hr).name ? std::string() : SystemMessage(hr);
        return TextToBstr(wire::describe_meaning(hr, system.c_str()), psText);
    });
}

HRESULT DaZozozoStatus::Describe(VARIANT vCode, BSTR* psDescription)
{
    RETURN_HR_IF_NULL(E_POINTER, psDescription);
    *psDescription = nullptr;
    int32_t hr = 0;
    RETURN_IF_FAILED(CodeOf(vCode, &hr));
    // The same text that WriteAll's error gives for its first failed item.
    return com_boundary([&]() { return TextToBstr(DescribeHr(hr), psDescription); });
}

}  // namespace dz
