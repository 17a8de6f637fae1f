// The texts of an HRESULT and the list's error objects (error_info.h).
#include "list/error_info.h"

#include "com/com.h"
#include "DaZozozoList.h"
#include "common/status.h"
#include "common/status_text.h"

namespace dz {

std::string SystemMessage(HRESULT hr)
{
    const std::wstring message = SystemMessageLine(hr);
    if (message.empty()) return std::string();
    // The first call only measures. With an explicit length the count includes no terminator, so
    // it is exactly the size of the string.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), nullptr,
                                          0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), &out[0], bytes, nullptr,
                        nullptr);
    return out;
}

std::string DescribeHr(HRESULT hr)
{
    // A number in the status table never asks the system for its text; the lookup below serves the
    // others, and passes null when the system has none either.
    if (wire::find_status_text(hr).name) return wire::describe_status(hr);
    const std::string system = SystemMessage(hr);
    return wire::describe_status(hr, system.empty() ? nullptr : system.c_str());
}

HRESULT TextToBstr(const std::string& text, BSTR* pbstr) noexcept
{
    *pbstr = nullptr;
    // MultiByteToWideChar fails for a length of 0, so the empty text gets its own BSTR here.
    if (text.empty()) {
        *pbstr = SysAllocString(L"");
        return *pbstr ? S_OK : E_OUTOFMEMORY;
    }
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    RETURN_HR_IF(E_UNEXPECTED, units <= 0);
    // Allocates room for `units` characters plus a terminator, left unfilled until the second
    // conversion. UniqueBstr owns it until Detach hands it to the caller, who must free it.
    UniqueBstr out(SysAllocStringLen(nullptr, static_cast<UINT>(units)));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, out.Get());
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.Get(), units);
    *pbstr = out.Detach();
    return S_OK;
}

HRESULT ReportListError(HRESULT hr, const wchar_t* method, const std::string& detail) noexcept
{
    // S_FALSE is a success too, so an AddVar whose lookup failed for that item alone leaves no
    // error object.
    if (SUCCEEDED(hr)) return hr;
    (void)com_boundary([&]() -> HRESULT {
        ComPtr<ICreateErrorInfo> spCreate;
        RETURN_IF_FAILED(CreateErrorInfo(spCreate.Put()));
        UniqueBstr text;
        RETURN_IF_FAILED(TextToBstr(detail.empty() ? DescribeHr(hr) : detail, text.Put()));
        std::wstring description = std::wstring(method) + L": " + text.Get();
        // SetDescription takes a non-const pointer, hence &description[0] rather than c_str().
        RETURN_IF_FAILED(spCreate->SetDescription(&description[0]));
        RETURN_IF_FAILED(spCreate->SetSource(const_cast<LPOLESTR>(kListErrorSource)));
        RETURN_IF_FAILED(spCreate->SetGUID(IID_IDaZozozoList));
        ComPtr<IErrorInfo> spInfo;
        RETURN_IF_FAILED(spCreate.As(&spInfo));
        // Takes its own reference to the error object, so spInfo may release its one on return.
        return SetErrorInfo(0, spInfo.Get());
    });
    // The original failure is returned even when building the error object failed, as that result
    // was discarded above.
    return hr;
}

}  // namespace dz
