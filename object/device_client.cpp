// The creation of the device router (device_client.h).
#include "device_client.h"

namespace dz {

HRESULT CreateDeviceRouter(ComPtr<DeviceRouter>* pspRouter) noexcept
{
    ComPtr<IUnknown> spUnknown;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_DeviceRouterClass, nullptr, CLSCTX_ALL,
                                      IID_IUnknown, spUnknown.PutVoid()));
    if (!spUnknown) return S_OK;  // success without a pointer: the caller sees a null router
    RETURN_IF_FAILED(OleRun(spUnknown.Get()));
    return spUnknown->QueryInterface(IID_DeviceRouter, pspRouter->PutVoid());
}

}  // namespace dz
