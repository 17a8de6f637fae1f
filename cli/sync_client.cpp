// The automation object through IDispatch (see sync_client.h).
#include "cli/sync_client.h"

namespace dz::cli {

// Late-bound calls on an automation object: ArgList owns the VARIANT arguments, and SyncClient
// holds the object and turns a method name into a DISPID, then an Invoke. Arguments are added in
// declared order and reversed only for the call. Create has to succeed first, or Call returns
// E_POINTER.
constexpr wchar_t kProgId[] = L"DaZozozo.DaZozozoSync";

ArgList::~ArgList()
{
    for (VARIANT& v : m_args) VariantClear(&v);
}

void ArgList::AddI4(LONG n)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = n;
    m_args.push_back(v);
}

HRESULT ArgList::AddString(const wchar_t* s)
{
    UniqueBstr text(SysAllocString(s));
    if (!text.Get()) return E_OUTOFMEMORY;
    VARIANT v;
    VariantInit(&v);
    m_args.reserve(m_args.size() + 1);  // may throw; the string is still held
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = text.Detach();
    m_args.push_back(v);
    return S_OK;
}

void ArgList::AddVariant(VARIANT* v)
{
    // The list takes a plain copy of the struct, so the source is then emptied without being
    // cleared; if push_back throws, the value is freed here, so the caller owns nothing either
    // way.
    try {
        m_args.push_back(*v);
    } catch (...) {
        VariantClear(v);
        throw;
    }
    VariantInit(v);
}

VARIANT* ArgList::Reversed() noexcept
{
    // Shallow copies that must not be cleared, since m_args owns the contents: adding 1, 2, 3
    // gives 3, 2, 1.
    m_reversed.assign(m_args.rbegin(), m_args.rend());
    return m_reversed.empty() ? nullptr : m_reversed.data();
}

HRESULT SyncClient::Create() noexcept
{
    return Create(kProgId);
}

HRESULT SyncClient::Create(const wchar_t* progId) noexcept
{
    CLSID clsid;
    RETURN_IF_FAILED(CLSIDFromProgID(progId, &clsid));
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, m_sync.PutVoid());
}

HRESULT SyncClient::Call(const wchar_t* method, ArgList& args, VARIANT* result) noexcept
{
    if (!m_sync) return E_POINTER;
    return com_boundary([&]() -> HRESULT {
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR name = const_cast<LPOLESTR>(method);
        RETURN_IF_FAILED(m_sync->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id));
        DISPPARAMS params = {args.Reversed(), nullptr, static_cast<UINT>(args.Count()), 0};
        EXCEPINFO info = {};
        UINT badArg = 0;
        HRESULT hr = m_sync->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, &info,
                                    &badArg);
        if (hr == DISP_E_EXCEPTION) {
            // The deferred callback may supply scode, so it runs before scode is read; with scode
            // 0 the result stays DISP_E_EXCEPTION.
            if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
            if (info.scode != 0) hr = info.scode;
            SysFreeString(info.bstrSource);
            SysFreeString(info.bstrDescription);
            SysFreeString(info.bstrHelpFile);
        }
        return hr;
    });
}

}  // namespace dz::cli
