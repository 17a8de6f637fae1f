// The automation object as dzcli reaches it: created by its ProgID and
// called late-bound through IDispatch by method name, as a script's engine
// calls it, so that the tool sees exactly the values and HRESULTs that a
// script sees.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <vector>

#include "com/com.h"

namespace dz::cli {

// The arguments of one call, in the order the method declares them; each
// VARIANT is cleared with the list.
class ArgList {
public:
    ArgList() = default;
    ArgList(const ArgList&) = delete;
    ArgList& operator=(const ArgList&) = delete;
    ~ArgList();

    void AddI4(LONG n);
    // Fails with E_OUTOFMEMORY when the string cannot be had.
    HRESULT AddString(const wchar_t* s);
    // Takes ownership of a VARIANT that the caller built (cleared here).
    void AddVariant(VARIANT* v);

    size_t Count() const noexcept { return m_args.size(); }
    // The arguments right to left, as DISPPARAMS wants them.
    VARIANT* Reversed() noexcept;

private:
    std::vector<VARIANT> m_args;
    std::vector<VARIANT> m_reversed;
};

class SyncClient {
public:
    // CLSIDFromProgID and CoCreateInstance of "DaZozozo.DaZozozoSync".
    HRESULT Create() noexcept;
    // The same for another class of ours ("DaZozozo.DaZozozoList").
    HRESULT Create(const wchar_t* progId) noexcept;

    // Calls the method by name. On failure the HRESULT is the one a script
    // sees (the method's own, taken out of DISP_E_EXCEPTION). *result may be
    // null for methods without a return value.
    HRESULT Call(const wchar_t* method, ArgList& args, VARIANT* result) noexcept;

private:
    ComPtr<IDispatch> m_sync;
};

}  // namespace dz::cli
