// The texts of an HRESULT as automation hands them out, and the error
// object that the list's methods leave behind when they fail, so that a
// script's Err.Description and Err.Source (e.description in JScript) are
// filled. Both take their words from the one status table through
// status_text.h; a number without an entry there gets the system's
// message text.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace dz {

// The system's message text of hr as UTF-8, on one line, or "".
std::string SystemMessage(HRESULT hr);

// describe_status(hr) with the system's text for a number without an entry.
std::string DescribeHr(HRESULT hr);

// A UTF-8 text as a new BSTR in *pbstr; E_OUTOFMEMORY when none can be had.
HRESULT TextToBstr(const std::string& text, BSTR* pbstr) noexcept;

// The source that the list's error objects name.
constexpr wchar_t kListErrorSource[] = L"DaZozozo.DaZozozoList";

// Sets the thread's error object for a failure of `method` of the list:
// its description is "<method>: " followed by `detail` when given, else by
// DescribeHr(hr); its source kListErrorSource, its interface
// IID_IDaZozozoList. Returns hr, so that a method ends with
// `return ReportListError(...)`. A success returns unchanged and sets
// nothing; a failure to make the error object leaves the HRESULT as it is.
HRESULT ReportListError(HRESULT hr, const wchar_t* method, const std::string& detail = std::string()) noexcept;

}  // namespace dz
