// What every port's DevicePortBatch::Transfer does alike: the checks of a
// request's shape before anything is sent, the marking of requests that get
// no answer of their own, and the frame of a Transfer around its sending.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>

#include "DeviceRouter.h"
#include "com/com.h"

namespace dz::router {

// A request's kind and buffers: a known kind, no length on the side the
// kind does not use, a buffer wherever a length is given. The checks that
// Read, Write and ReadWrite make of their arguments.
inline HRESULT CheckRequestShape(const DeviceRequest& r) noexcept
{
    const bool reads = r.nKind == DeviceRequestRead || r.nKind == DeviceRequestReadWrite;
    const bool writes = r.nKind == DeviceRequestWrite || r.nKind == DeviceRequestReadWrite;
    if (!reads && !writes) return E_INVALIDARG;
    if ((!reads && r.nReadLength) || (!writes && r.nWriteLength)) return E_INVALIDARG;
    if ((reads && !r.pReadData && r.nReadLength) || (writes && !r.pWriteData && r.nWriteLength)) return E_POINTER;
    return S_OK;
}

// Gives requests [first, end) the result hr and no bytes.
inline void FailRequests(DeviceRequest* pRequests, size_t first, size_t end, HRESULT hr) noexcept
{
    for (size_t i = first; i < end; ++i) {
        pRequests[i].hr = hr;
        pRequests[i].nRead = 0;
    }
}

// A whole Transfer of nCount requests: each checked by check(request)
// before anything is sent (the first failure fails them all and is
// returned), all marked as not answered yet (E_PENDING), then send(n) with
// no exception let out; when it fails, the requests that it left
// unanswered get its failure.
template <class Check, class Send>
HRESULT RunTransfer(ULONG nCount, DeviceRequest* pRequests, Check&& check, Send&& send) noexcept
{
    if (!pRequests) return nCount ? E_POINTER : S_OK;
    const size_t n = nCount;
    for (size_t i = 0; i < n; ++i) {
        const HRESULT hr = check(pRequests[i]);
        if (FAILED(hr)) {
            FailRequests(pRequests, 0, n, hr);
            return hr;
        }
    }
    FailRequests(pRequests, 0, n, E_PENDING);
    const HRESULT result = com_boundary([&]() -> HRESULT { return send(n); });
    if (FAILED(result)) {
        for (size_t i = 0; i < n; ++i)
            if (pRequests[i].hr == E_PENDING) pRequests[i].hr = result;
    }
    return result;
}

}  // namespace dz::router
