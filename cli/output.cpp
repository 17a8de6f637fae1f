// Printing values and failures (see output.h).
#include "cli/output.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "com/com.h"
#include "common/status.h"

namespace dz::cli {
namespace {

// Turns VARIANTs and HRESULTs into text or JSON and writes text to the standard handles. ValueText
// and ValueJson share ScalarText for single values and ForEachElement for arrays, and call
// themselves for each element; both take strings out first, as each format quotes them in its own
// way. Write asks whether the handle is a console, which gets UTF-16, while a file or pipe gets
// UTF-8; it reports no failure to its caller. No state is kept between calls.
void Write(DWORD which, const std::wstring& text)
{
    const HANDLE h = GetStdHandle(which);
    // GetStdHandle gives null for a process without that stream. Empty text stops here too,
    // because WideCharToMultiByte fails on a length of 0.
    if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    DWORD written = 0;
    // Succeeds only on a console, which makes it the test for redirected output; the mode itself
    // is not used.
    if (GetConsoleMode(h, &mode)) {
        WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    // This call only measures. With the length given, no terminating null is counted or written.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return;
    std::vector<char> bytes(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr,
                        nullptr);
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// One byte becomes one character, so the text has to be ASCII; null gives an empty string. Without
// the step through unsigned char, bytes from 0x80 up could be sign-extended.
std::wstring Widen(const char* s)
{
    std::wstring w;
    while (s && *s) w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*s++)));
    return w;
}

// The shortest of the given precisions that reads back as the same value.
template <class Real>
std::wstring RealText(Real f, int from, int to)
{
    wchar_t text[64];
    // The text is compared in the type Real: for 0.1f, six digits give "0.1", which as a float is
    // f again, while compared as a double it would differ and run on to 0.100000001. The last
    // precision, 9 for a float and 17 for a double, is enough for any finite value; NaN equals
    // nothing, so it also ends there.
    for (int p = from; p <= to; ++p) {
        std::swprintf(text, 64, L"%.*g", p, static_cast<double>(f));
        if (static_cast<Real>(std::wcstod(text, nullptr)) == f) break;
    }
    return text;
}

// A scalar VARIANT as bare text: numbers, booleans, strings unquoted.
bool ScalarText(const VARIANT& v, std::wstring* out)
{
    wchar_t text[32];
    switch (V_VT(&v)) {
    case VT_BOOL: *out = V_BOOL(&v) ? L"true" : L"false"; return true;
    case VT_UI1: std::swprintf(text, 32, L"%u", V_UI1(&v)); break;
    case VT_I1: std::swprintf(text, 32, L"%d", V_I1(&v)); break;
    case VT_I2: std::swprintf(text, 32, L"%d", V_I2(&v)); break;
    case VT_UI2: std::swprintf(text, 32, L"%u", V_UI2(&v)); break;
    case VT_I4: std::swprintf(text, 32, L"%ld", static_cast<long>(V_I4(&v))); break;
    case VT_UI4: std::swprintf(text, 32, L"%lu", static_cast<unsigned long>(V_UI4(&v))); break;
    case VT_INT: std::swprintf(text, 32, L"%d", V_INT(&v)); break;
    case VT_UINT: std::swprintf(text, 32, L"%u", V_UINT(&v)); break;
    case VT_R4: *out = RealText(V_R4(&v), 6, 9); return true;
    case VT_R8: *out = RealText(V_R8(&v), 15, 17); return true;
    // A null BSTR is an empty string. The length comes from the BSTR, so a null character inside
    // is kept.
    case VT_BSTR: out->assign(V_BSTR(&v) ? V_BSTR(&v) : L"", SysStringLen(V_BSTR(&v))); return true;
    case VT_EMPTY: *out = L""; return true;
    default: return false;
    }
    *out = text;
    return true;
}

// Calls f for each element of a one-dimensional array of VARIANTs.
template <class F>
bool ForEachElement(const VARIANT& v, F&& f)
{
    if (V_VT(&v) != (VT_ARRAY | VT_VARIANT) || !V_ARRAY(&v) || SafeArrayGetDim(V_ARRAY(&v)) != 1) return false;
    SAFEARRAY* psa = V_ARRAY(&v);
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(psa, 1, &lower)) || FAILED(SafeArrayGetUBound(psa, 1, &upper))) return false;
    ScopedArrayAccess access;
    if (FAILED(access.Access(psa))) return false;
    const VARIANT* items = static_cast<const VARIANT*>(access.Data());
    // The data starts at the lower bound, so i counts from 0 whatever that bound is. Bounds 0 and
    // -1, an empty array, give no call but still true.
    for (LONG i = 0; i <= upper - lower; ++i) f(items[i]);
    return true;
}

}  // namespace

void WriteOut(const std::wstring& text) { Write(STD_OUTPUT_HANDLE, text); }
void WriteErr(const std::wstring& text) { Write(STD_ERROR_HANDLE, text); }

std::wstring HexHr(HRESULT hr)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::wstring HrName(HRESULT hr)
{
    return Widen(wire::hresult_name(hr));
}

std::wstring HrMessage(HRESULT hr)
{
    // The status table's meaning and advice (status_text.h), as the status
    // object's Describe and the list's error descriptions give them.
    const wire::StatusText t = wire::find_status_text(hr);
    if (t.name) {
        std::string text = t.message;
        if (t.advice && *t.advice) text += std::string(" What to do: ") + t.advice;
        return Widen(text.c_str());
    }
    return SystemMessageLine(hr);
}

std::wstring TypeWord(VARTYPE vt)
{
    switch (vt) {
    case VT_BOOL: return L"bool";
    // The object hands out the controller's int8 as an unsigned byte, so VT_UI1 takes that word
    // and the signed VT_I1 needs another.
    case VT_UI1: return L"int8";
    case VT_I1: return L"sint8";
    case VT_I2: return L"int16";
    case VT_UI2: return L"uint16";
    case VT_I4: return L"int32";
    case VT_UI4: return L"uint32";
    case VT_R4: return L"real32";
    case VT_R8: return L"real64";
    case VT_BSTR: return L"string";
    case VT_EMPTY: return L"empty";
    case VT_ARRAY | VT_VARIANT: return L"array";
    default: {
        wchar_t text[16];
        std::swprintf(text, 16, L"vt%u", vt);
        return text;
    }
    }
}

std::wstring ValueText(const VARIANT& v)
{
    std::wstring out;
    if (V_VT(&v) == VT_BSTR) {
        ScalarText(v, &out);
        std::wstring quoted = L"\"";
        for (wchar_t c : out) {
            if (c == L'"' || c == L'\\') quoted.push_back(L'\\');
            quoted.push_back(c);
        }
        return quoted + L"\"";
    }
    if (ScalarText(v, &out)) return out;
    std::wstring list;
    if (ForEachElement(v, [&](const VARIANT& item) {
            if (!list.empty()) list += L" ";
            list += ValueText(item);
        }))
        return list;
    // Reached by other types and by arrays that ForEachElement refuses: a VT_DATE prints as (vt7).
    return L"(" + TypeWord(V_VT(&v)) + L")";
}

std::wstring JsonString(const std::wstring& s)
{
    std::wstring out = L"\"";
    for (wchar_t c : s) {
        switch (c) {
        case L'"': out += L"\\\""; break;
        case L'\\': out += L"\\\\"; break;
        case L'\n': out += L"\\n"; break;
        case L'\r': out += L"\\r"; break;
        case L'\t': out += L"\\t"; break;
        default:
            if (c < 0x20) {
                wchar_t esc[8];
                std::swprintf(esc, 8, L"\\u%04x", static_cast<unsigned>(c));
                out += esc;
            } else {
                out.push_back(c);
            }
        }
    }
    return out + L"\"";
}

std::wstring ValueJson(const VARIANT& v)
{
    std::wstring out;
    if (V_VT(&v) == VT_BSTR) {
        ScalarText(v, &out);
        return JsonString(out);
    }
    // Must come before ScalarText, which succeeds with empty text here and would leave no JSON
    // value.
    if (V_VT(&v) == VT_EMPTY) return L"null";
    if (ScalarText(v, &out)) {
        // JSON has no NaN or infinity.
        if (out.find_first_of(L"ni") != std::wstring::npos && V_VT(&v) != VT_BOOL) return JsonString(out);
        return out;
    }
    std::wstring list;
    if (ForEachElement(v, [&](const VARIANT& item) {
            if (!list.empty()) list += L",";
            list += ValueJson(item);
        }))
        return L"[" + list + L"]";
    // Keeps the output valid JSON where ValueText would name the type it cannot show.
    return L"null";
}

}  // namespace dz::cli
