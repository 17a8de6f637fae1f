// DaZozozoStatus ("DaZozozo.Status"): the name, the meaning and the advice
// of any HRESULT a script meets, ours and the platform's and the script
// engines' own numbers, from the one status table (common/status.h). It
// keeps no state and talks to no controller.
#pragma once

#include <cstdint>

#include "com/com.h"
#include "com/com_object.h"
#include "DaZozozoList.h"
#include "module/module_state.h"

namespace dz {

class DaZozozoStatus final
    : public ComObject<DaZozozoStatus,
                       Implements<ModuleDispatch<IDaZozozoStatus, LIBID_DAZOZOZOLISTLib, IID_IDaZozozoStatus>,
                                  IID_IDaZozozoStatus, IID_IDispatch>> {
public:
    // The class factory's creator; aggregation is refused.
    static HRESULT CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) noexcept;

    STDMETHODIMP Name(VARIANT vCode, BSTR* psName) override;
    STDMETHODIMP Text(VARIANT vCode, BSTR* psText) override;
    STDMETHODIMP Describe(VARIANT vCode, BSTR* psDescription) override;

    // The HRESULT a script's number stands for: an integer type as its 32
    // bits, a real that is a whole number from -2^31 to 2^32 - 1 as the
    // same 32 bits (JScript's 0x80040882 is a real), a text or another
    // type as it converts to a number; VBScript's small numbers stay as they
    // are (status_text.h looks them up). DISP_E_TYPEMISMATCH or
    // DISP_E_OVERFLOW for what is not such a number.
    static HRESULT CodeOf(const VARIANT& vCode, int32_t* pHr) noexcept;

private:
    friend ComObject;
    DaZozozoStatus() noexcept;
    ~DaZozozoStatus();
    DaZozozoStatus(const DaZozozoStatus&) = delete;
    DaZozozoStatus& operator=(const DaZozozoStatus&) = delete;
};

}  // namespace dz
