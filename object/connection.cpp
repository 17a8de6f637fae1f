// ConnectTo and the net address parser.
//
// The connection mutex is machine-wide and recursive for its owning thread.
// A connected object holds exactly one acquisition; a second ConnectTo on a
// connected object reuses that acquisition instead of taking another, so
// that the single release at destruction or on a failure path balances it.
//
// A reconnection drops the old port and router before anything else, port
// first as at destruction: a ConnectTo that fails gives the mutex back, and
// must not leave the object a working port that the mutex no longer covers.
#include "DaZozozoSync.h"

#include <cstdint>
#include <cwctype>

namespace dz {

namespace {

const DWORD kConnectWaitMs = 15000;
const DWORD kRouterClassContext = 0x17;  // in-process server and handler, local and remote

// Creates the router as the device client contract says: IUnknown first,
// OleRun, then DeviceRouter. The first failing status is the result.
HRESULT CreateRouter(ComPtr<DeviceRouter>* pspRouter) noexcept
{
    ComPtr<IUnknown> spUnknown;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_DeviceRouterClass, nullptr, kRouterClassContext,
                                      IID_IUnknown, spUnknown.PutVoid()));
    if (!spUnknown) return S_OK;  // success without a pointer: the caller sees a null router
    RETURN_IF_FAILED(OleRun(spUnknown.Get()));
    return spUnknown->QueryInterface(IID_DeviceRouter, pspRouter->PutVoid());
}

// One "%d" of the run-time's scan: white space, a sign, decimal digits,
// accumulated modulo 2^32 (so 4294967297 reads as 1). Returns false when
// no digit follows.
bool ScanInt(const wchar_t*& p, uint32_t* pValue) noexcept
{
    while (*p && std::iswspace(*p)) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = (*p++ == L'-');
    if (*p < L'0' || *p > L'9') return false;
    uint32_t value = 0;
    while (*p >= L'0' && *p <= L'9') value = value * 10u + static_cast<uint32_t>(*p++ - L'0');
    *pValue = negative ? 0u - value : value;
    return true;
}

}  // namespace

void DaZozozoSync::ParseRixNetId(const wchar_t* sRixNetId, RixNetId* pNetId) noexcept
{
    for (auto& b : pNetId->b) b = 0;
    if (!sRixNetId || !*sRixNetId) return;

    int dots = 0;
    for (int i = 0; i < 23 && sRixNetId[i]; ++i)
        if (sRixNetId[i] == L'.') ++dots;
    if (dots != 5) return;

    // "%d.%d.%d.%d.%d.%d": stops at the first mismatch; numbers not scanned
    // leave their bytes 0. What follows the sixth number is ignored.
    const wchar_t* p = sRixNetId;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (*p != L'.') return;
            ++p;
        }
        uint32_t value = 0;
        if (!ScanInt(p, &value)) return;
        pNetId->b[i] = static_cast<unsigned char>(value & 0xFFu);
    }
}

HRESULT DaZozozoSync::ConnectTo(BSTR sRixNetId, LONG nPort)
{
    if (!m_bConnected) {
        // WAIT_ABANDONED also hands the mutex over: a previous owner died
        // holding it, and the mutex is now ours.
        const DWORD wait = WaitForSingleObject(m_hConnectMutex, kConnectWaitMs);
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return E_FAIL;
    }
    auto giveBack = [this]() {
        m_bConnected = false;
        ReleaseMutex(m_hConnectMutex);
    };

    RixNetId netId;
    ParseRixNetId(sRixNetId, &netId);

    m_spPort.Reset();
    m_spRouter.Reset();
    const HRESULT hrCreate = CreateRouter(&m_spRouter);
    if (FAILED(hrCreate)) {
        m_spRouter.Reset();
        giveBack();
        return hrCreate;
    }
    if (!m_spRouter) {
        giveBack();
        return E_POINTER;
    }

    const HRESULT hr = m_spRouter->Connect(&netId, static_cast<ULONG>(nPort), m_spPort.Put());
    if (hr == S_OK) {
        m_bConnected = true;
    } else {
        giveBack();
    }
    return hr;
}

}  // namespace dz
