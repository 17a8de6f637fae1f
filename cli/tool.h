// What every dzcli command runs with: the options of the run, the object
// (and for browse the list) connected as they say, and the printing of a
// failed call.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/parsers.h"
#include "cli/router_timeout.h"
#include "cli/sync_client.h"

namespace dz::cli {

class Tool {
public:
    explicit Tool(const Options& options) : m_options(options) {}

    // A failed call: printed, and the exit code.
    int Failed(const std::wstring& call, HRESULT hr)
    {
        WriteErr(L"dzcli: " + call + L" failed: " + ErrorText(hr) + L"\n");
        if (m_options.json) WriteOut(L"{\"error\":" + ErrorJson(call, hr) + L"}\n");
        return kExitFailed;
    }

    // Creates the object and connects it; the failing step's exit code.
    int Connect() { return ConnectObject(m_sync, kSyncProgId); }
    // The same for the list, which browse calls.
    int ConnectList() { return ConnectObject(m_list, kListProgId); }

    HRESULT Call(const wchar_t* method, ArgList& args, VARIANT* result) { return m_sync.Call(method, args, result); }
    HRESULT CallList(const wchar_t* method, ArgList& args, VARIANT* result)
    {
        return m_list.Call(method, args, result);
    }

    void Ok()
    {
        if (m_options.json) WriteOut(L"{\"ok\":true}\n");
    }

    bool Json() const { return m_options.json; }
    bool Csv() const { return m_options.csv; }
    bool Hex() const { return m_options.hex; }

private:
    static constexpr wchar_t kSyncProgId[] = L"DaZozozo.DaZozozoSync";
    static constexpr wchar_t kListProgId[] = L"DaZozozo.DaZozozoList";

    int ConnectObject(SyncClient& client, const wchar_t* progId)
    {
        HRESULT hr = S_OK;
        if (m_options.timeoutMs) {
            hr = m_timeout.Install(m_options.timeoutMs);
            if (FAILED(hr)) return Failed(L"--timeout " + std::to_wstring(m_options.timeoutMs) + L": the device router", hr);
        }
        hr = client.Create(progId);
        if (FAILED(hr)) return Failed(L"CreateObject(\"" + std::wstring(progId) + L"\")", hr);
        ArgList args;
        hr = args.AddString(m_options.netId.c_str());
        if (FAILED(hr)) return Failed(L"ConnectTo", hr);
        args.AddI4(m_options.targetPort);
        hr = client.Call(L"ConnectTo", args, nullptr);
        if (FAILED(hr)) {
            wchar_t port[16];
            std::swprintf(port, 16, L"%ld", static_cast<long>(m_options.targetPort));
            return Failed(L"ConnectTo \"" + m_options.netId + L"\", " + port, hr);
        }
        return kExitOk;
    }

    Options m_options;
    RouterTimeout m_timeout;  // before the objects: it outlives the router they hold
    SyncClient m_sync;
    SyncClient m_list;
};

using Args = std::vector<std::wstring>;

inline void NeedCount(const Args& a, size_t least, size_t most, const wchar_t* command)
{
    if (a.size() < least) throw UsageError{L"too few arguments", command};
    if (a.size() > most) throw UsageError{L"too many arguments", command};
}

}  // namespace dz::cli
