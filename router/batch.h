// What every port's DevicePortBatch::Transfer does alike: the checks of a
// request's shape before anything is sent, and the marking of requests
// that get no answer of their own.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>

#include "DeviceRouter.h"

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

}  // namespace dz::router
