// DaZozozoList::Browse: one level of the controller's tree of names, page
// by page through the symbol service's browse request (symbol_browse.h),
// handed back as a two-dimensional array with a row per child:
//   (i, 0) the child's own name       (i, 1) its data-type code, 0 if none
//   (i, 2) whether it has children    (i, 3) its full name, as AddVar, the
//                                             object's ReadVar and Browse take it
// VBScript indexes it as rows(i, 0) with UBound(rows, 1); JScript through
// new VBArray(rows), getItem(i, 0) and ubound(1). A controller without a
// child there gives an array of no rows (UBound -1).
#include "list/list_object.h"

#include <climits>
#include <string>
#include <vector>

#include "list/error_info.h"
#include "common/status.h"
#include "common/symbol_browse.h"
#include "symbols/symbol_service.h"
#include "symbols/symbol_values.h"

namespace dz {

namespace {

constexpr LONG kBrowseColumns = 4;

HRESULT PutCell(SAFEARRAY* psa, LONG row, LONG column, VARIANT* value) noexcept
{
    LONG at[2] = {row, column};
    return SafeArrayPutElement(psa, at, value);
}

HRESULT PutText(SAFEARRAY* psa, LONG row, LONG column, const std::string& text) noexcept
{
    UniqueVariant v;
    RETURN_IF_FAILED(DecodeSymbolString(reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<ULONG>(text.size()), v.Get()));
    return PutCell(psa, row, column, v.Get());
}

HRESULT BuildRows(const std::vector<symbol::BrowseEntry>& entries, VARIANT* pRows) noexcept
{
    RETURN_HR_IF(E_OUTOFMEMORY, entries.size() > static_cast<size_t>(LONG_MAX));
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(entries.size()), 0}, {kBrowseColumns, 0}};
    UniqueSafeArray rows(SafeArrayCreate(VT_VARIANT, 2, bounds));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, rows.Get());
    for (size_t i = 0; i < entries.size(); ++i) {
        const symbol::BrowseEntry& e = entries[i];
        const LONG row = static_cast<LONG>(i);
        RETURN_IF_FAILED(PutText(rows.Get(), row, 0, e.name));
        VARIANT code;
        VariantInit(&code);
        V_VT(&code) = VT_I4;
        V_I4(&code) = static_cast<LONG>(e.data_type);
        RETURN_IF_FAILED(PutCell(rows.Get(), row, 1, &code));
        VARIANT children;
        VariantInit(&children);
        V_VT(&children) = VT_BOOL;
        V_BOOL(&children) = e.has_children ? VARIANT_TRUE : VARIANT_FALSE;
        RETURN_IF_FAILED(PutCell(rows.Get(), row, 2, &children));
        RETURN_IF_FAILED(PutText(rows.Get(), row, 3, e.full_name));
    }
    V_VT(pRows) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(pRows) = rows.Detach();
    return S_OK;
}

}  // namespace

// Every page is asked for until the controller says it was the last; a
// failing page fails the whole call, with nothing handed back. A reply
// that breaks the layout, or a page with a continuation but no entry, or
// more pages than kBrowseMaxPages, is DZ_E_BAD_REPLY. A failure leaves
// its error object, as the list's other methods do.
HRESULT DaZozozoList::Browse(BSTR sName, VARIANT* pRows)
{
    return ReportListError(DoBrowse(sName, pRows), L"Browse");
}

HRESULT DaZozozoList::DoBrowse(BSTR sName, VARIANT* pRows) noexcept
{
    RETURN_HR_IF_NULL(E_POINTER, pRows);
    VariantInit(pRows);
    return com_boundary([&]() -> HRESULT {
        SymbolName name;
        RETURN_IF_FAILED(name.Assign(sName));
        RETURN_HR_IF_NULL(E_POINTER, m_connection.Port());
        const std::string parent(reinterpret_cast<const char*>(name.Bytes()), name.Length());
        std::vector<uint8_t> reply(symbol::kBrowsePageLength);
        std::vector<symbol::BrowseEntry> entries;
        std::vector<uint8_t> next;
        for (uint32_t pages = 1;; ++pages) {
            const std::vector<uint8_t> request = symbol::encode_browse_request(parent, next);
            ULONG nRead = 0;
            RETURN_IF_FAILED(m_connection.Port()->ReadWrite(symbol::kIndexGroupBrowse, 0, symbol::kBrowsePageLength, &nRead,
                                                 reply.data(), static_cast<ULONG>(request.size()),
                                                 request.empty() ? nullptr : request.data()));
            symbol::BrowsePage page;
            RETURN_HR_IF(wire::kHrBadReply,
                         nRead > reply.size() || !symbol::decode_browse_page(reply.data(), nRead, &page));
            if (page.continuation.empty()) {
                entries.insert(entries.end(), page.entries.begin(), page.entries.end());
                break;
            }
            RETURN_HR_IF(wire::kHrBadReply, page.entries.empty() || pages == symbol::kBrowseMaxPages);
            entries.insert(entries.end(), page.entries.begin(), page.entries.end());
            next = std::move(page.continuation);
        }
        return BuildRows(entries, pRows);
    });
}

}  // namespace dz
