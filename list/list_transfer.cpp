// Moving a list's values: the exchange (one Transfer of the batch interface,
// or one request per item when the port lacks it or its controller refuses
// a Batch), the lookups and releases of symbol handles, ReadAll and
// WriteAll with the invalid-handle retry.
//
// One request per item gives the same results as a Transfer: requests are
// made in the same order, each with its own result, and once one fails as
// an exchange (time-out, lost connection, bad reply, no route) the ones
// after it get that failure without being sent, as a Transfer's
// unanswered requests do.
#include "list/list_object.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "access/array_codec.h"
#include "list/error_info.h"
#include "common/status.h"
#include "symbols/symbol_values.h"
#include "list/unsigned_values.h"
#include "access/value_codec.h"
#include "common/wire_codec.h"

namespace dz {

namespace {

// A write of length 0 still carries an address.
const unsigned char kNoBytes[1] = {0};

DeviceRequest Request(ULONG kind, ULONG group, ULONG offset) noexcept
{
    DeviceRequest r{};
    r.nKind = kind;
    r.nIndexGroup = group;
    r.nIndexOffset = offset;
    return r;
}

DeviceRequest ReadRequest(ULONG group, ULONG offset, ULONG length, unsigned char* buffer) noexcept
{
    DeviceRequest r = Request(DeviceRequestRead, group, offset);
    r.nReadLength = length;
    r.pReadData = buffer;
    return r;
}

DeviceRequest WriteRequest(ULONG group, ULONG offset, ULONG length, const unsigned char* data) noexcept
{
    DeviceRequest r = Request(DeviceRequestWrite, group, offset);
    r.nWriteLength = length;
    r.pWriteData = data ? data : kNoBytes;
    return r;
}

DeviceRequest ByNameRequest(ULONG group, ULONG length, unsigned char* buffer,
                            const std::vector<unsigned char>& name) noexcept
{
    DeviceRequest r = Request(DeviceRequestReadWrite, group, 0);
    r.nReadLength = length;
    r.pReadData = buffer;
    r.nWriteLength = static_cast<ULONG>(name.size());
    r.pWriteData = name.empty() ? kNoBytes : name.data();
    return r;
}

// The information request asks for the record's start only: the size and
// the data-type code are all that is read of it.
constexpr ULONG kInfoLength = symbol::kInfoMinimumLength;

struct LookupReply {
    unsigned char handle[symbol::kHandleSize];
    unsigned char info[kInfoLength];
};

HRESULT AllOk(const ItemList& items) noexcept
{
    for (const auto& item : items) {
        if (FAILED(item->hr)) return S_FALSE;
    }
    return S_OK;
}

}  // namespace

void DaZozozoList::Exchange(DeviceRequest* r, size_t count) noexcept
{
    if (count == 0) return;
    if (m_spBatch) {
        const HRESULT hr = m_spBatch->Transfer(static_cast<ULONG>(count), r);
        // Refused as a whole, every request with the same result: by a
        // controller that does not know Batch (one request at a time on this
        // connection from now on), or by the port before sending anything,
        // for a request it would not send (one too long for a frame). Then
        // each request is made alone, so that it fails only its own item.
        if (hr != wire::kHrUnsupported && hr != E_INVALIDARG) return;
        bool whole = true;
        for (size_t i = 0; whole && i < count; ++i) whole = r[i].hr == hr;
        if (!whole) return;
        if (hr == wire::kHrUnsupported) m_spBatch.Reset();
    }
    DevicePort* port = m_connection.Port();
    HRESULT lost = S_OK;
    for (size_t i = 0; i < count; ++i) {
        DeviceRequest& q = r[i];
        q.nRead = 0;
        if (FAILED(lost)) {
            q.hr = lost;
            continue;
        }
        unsigned long nRead = 0;
        switch (q.nKind) {
        case DeviceRequestRead:
            q.hr = port->Read(q.nIndexGroup, q.nIndexOffset, q.nReadLength, &nRead, q.pReadData);
            break;
        case DeviceRequestWrite:
            q.hr = port->Write(q.nIndexGroup, q.nIndexOffset, q.nWriteLength, q.pWriteData);
            break;
        default:
            q.hr = port->ReadWrite(q.nIndexGroup, q.nIndexOffset, q.nReadLength, &nRead, q.pReadData,
                                   q.nWriteLength, q.pWriteData);
            break;
        }
        q.nRead = nRead;
        if (wire::ends_exchange(q.hr)) lost = q.hr;
    }
}

HRESULT DaZozozoList::LookUp(const std::vector<ListItem*>& items) noexcept
{
    if (items.empty()) return S_OK;
    return com_boundary([&]() -> HRESULT {
        std::vector<LookupReply> replies(items.size());  // zeroed: a failed request leaves zero bytes
        std::vector<DeviceRequest> requests;
        requests.reserve(items.size() * 2);
        for (size_t i = 0; i < items.size(); ++i) {
            requests.push_back(ByNameRequest(symbol::kIndexGroupSymbolHandle, symbol::kHandleSize,
                                             replies[i].handle, items[i]->name));
            requests.push_back(ByNameRequest(symbol::kIndexGroupSymbolInfo, kInfoLength, replies[i].info,
                                             items[i]->name));
        }
        Exchange(requests.data(), requests.size());

        std::vector<ULONG> unused;  // handles taken for variables that cannot be used
        for (size_t i = 0; i < items.size(); ++i) {
            ListItem& item = *items[i];
            const DeviceRequest& handle = requests[2 * i];
            const DeviceRequest& info = requests[2 * i + 1];
            item.lookedUp = false;
            item.hSymbol = 0;
            if (FAILED(handle.hr)) {
                item.hr = handle.hr;
                continue;
            }
            const ULONG hSymbol = decode_le<uint32_t>(replies[i].handle);
            const SymbolType* type = FindSymbolType(decode_le<uint32_t>(replies[i].info + symbol::kInfoDataTypeAt));
            item.hr = FAILED(info.hr) ? info.hr : type ? S_OK : DISP_E_BADVARTYPE;
            if (FAILED(item.hr)) {
                if (hSymbol != 0) unused.push_back(hSymbol);
                continue;
            }
            item.lookedUp = true;
            item.hSymbol = hSymbol;
            item.type = type;
            item.nSize = decode_le<uint32_t>(replies[i].info + symbol::kInfoSizeAt);
        }
        GiveBack(unused);  // their results change nothing
        return S_OK;
    });
}

HRESULT DaZozozoList::LookUpMissing() noexcept
{
    return com_boundary([&]() -> HRESULT {
        std::vector<ListItem*> missing;
        for (const auto& item : m_items) {
            if (item->kind == ItemKind::Var && !item->lookedUp) missing.push_back(item.get());
        }
        return LookUp(missing);
    });
}

void DaZozozoList::GiveBack(const std::vector<ULONG>& handles)
{
    if (handles.empty()) return;
    std::vector<std::array<unsigned char, symbol::kHandleSize>> bytes(handles.size());
    std::vector<DeviceRequest> releases;
    releases.reserve(handles.size());
    for (size_t i = 0; i < handles.size(); ++i) {
        encode_le<uint32_t>(handles[i], bytes[i].data());
        releases.push_back(WriteRequest(symbol::kIndexGroupFreeHandle, 0, symbol::kHandleSize, bytes[i].data()));
    }
    Exchange(releases.data(), releases.size());
}

void DaZozozoList::ReleaseHandles() noexcept
{
    std::vector<ULONG> handles;
    try {
        for (const auto& item : m_items) {
            if (item->kind == ItemKind::Var && item->lookedUp && item->hSymbol != 0) handles.push_back(item->hSymbol);
        }
        if (m_connection.Port()) GiveBack(handles);
    } catch (...) {
        // Out of memory for the batch: one release at a time.
        if (m_connection.Port()) {
            for (const auto& item : m_items) {
                if (item->kind != ItemKind::Var || !item->lookedUp || item->hSymbol == 0) continue;
                unsigned char bytes[symbol::kHandleSize];
                encode_le<uint32_t>(item->hSymbol, bytes);
                (void)m_connection.Port()->Write(symbol::kIndexGroupFreeHandle, 0, sizeof bytes, bytes);
            }
        }
    }
    for (const auto& item : m_items) {
        item->lookedUp = false;
        item->hSymbol = 0;
    }
}

HRESULT DaZozozoList::ReadItems(const std::vector<ListItem*>& all) noexcept
{
    if (all.empty()) return S_OK;
    return com_boundary([&]() -> HRESULT {
        // An item longer than any reply can carry fails alone, before a
        // buffer is taken for it: the others are read all the same.
        std::vector<ListItem*> items;
        items.reserve(all.size());
        for (ListItem* item : all) {
            if (item->ReadLength() <= wire::kMaxReplyData) {
                items.push_back(item);
                continue;
            }
            item->value.Reset();
            item->hr = E_INVALIDARG;
        }
        if (items.empty()) return S_OK;
        std::vector<size_t> at(items.size());
        uint64_t total = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            at[i] = static_cast<size_t>(total);
            total += items[i]->ReadLength();
        }
        RETURN_HR_IF(E_OUTOFMEMORY, total > 0x7FFFFFFFu);
        HeapBlock buffer;
        RETURN_HR_IF(E_OUTOFMEMORY, !buffer.Allocate(static_cast<size_t>(total)));
        // Cleared, so that a reply shorter than asked leaves zero bytes.
        std::memset(buffer.Bytes(), 0, static_cast<size_t>(total));

        std::vector<DeviceRequest> requests;
        requests.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const ListItem& item = *items[i];
            unsigned char* bytes = buffer.Bytes() + at[i];
            requests.push_back(item.kind == ItemKind::Area
                                   ? ReadRequest(item.group, item.offset, item.ReadLength(), bytes)
                                   : ReadRequest(symbol::kIndexGroupSymbolValue, item.hSymbol, item.ReadLength(), bytes));
        }
        Exchange(requests.data(), requests.size());

        for (size_t i = 0; i < items.size(); ++i) {
            ListItem& item = *items[i];
            const unsigned char* bytes = buffer.Bytes() + at[i];
            item.value.Reset();
            item.hr = requests[i].hr;
            if (FAILED(item.hr)) continue;
            if (item.kind == ItemKind::Var) {
                if (item.type->kind == SymbolKind::String) {
                    const HRESULT hr = DecodeSymbolString(bytes, item.nSize, item.value.Get());
                    if (FAILED(hr)) item.hr = hr;
                } else {
                    DecodeListScalar(*item.type, bytes, item.value.Get());
                }
                continue;
            }
            SAFEARRAYBOUND bound{item.count, 0};
            UniqueSafeArray array(SafeArrayCreate(VT_VARIANT, 1, &bound));
            if (!array.Get()) {
                item.hr = E_OUTOFMEMORY;
                continue;
            }
            {
                ScopedArrayAccess access;
                const HRESULT hr = access.Access(array.Get());
                if (FAILED(hr)) {
                    item.hr = hr;
                    continue;
                }
                item.area->fill(bytes, static_cast<VARIANT*>(access.Data()), item.count);
            }
            V_VT(item.value.Get()) = VT_ARRAY | VT_VARIANT;
            V_ARRAY(item.value.Get()) = array.Detach();
        }
        return S_OK;
    });
}

HRESULT DaZozozoList::BuildValues(VARIANT* pValues) noexcept
{
    SAFEARRAYBOUND bound{static_cast<ULONG>(m_items.size()), 0};
    UniqueSafeArray array(SafeArrayCreate(VT_VARIANT, 1, &bound));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, array.Get());
    {
        ScopedArrayAccess access;
        RETURN_IF_FAILED(access.Access(array.Get()));
        VARIANT* out = static_cast<VARIANT*>(access.Data());
        for (size_t i = 0; i < m_items.size(); ++i) {
            ListItem& item = *m_items[i];
            if (FAILED(item.hr)) item.value.Reset();
            RETURN_IF_FAILED(VariantCopy(&out[i], item.value.Get()));
        }
    }
    V_VT(pValues) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(pValues) = array.Detach();
    return S_OK;
}

HRESULT DaZozozoList::ReadAll(VARIANT* pValues)
{
    return ReportListError(DoReadAll(pValues), L"ReadAll");
}

HRESULT DaZozozoList::DoReadAll(VARIANT* pValues) noexcept
{
    RETURN_HR_IF_NULL(E_POINTER, pValues);
    RETURN_HR_IF_NULL(E_POINTER, m_connection.Port());
    return com_boundary([&]() -> HRESULT {
        RETURN_IF_FAILED(LookUpMissing());
        std::vector<ListItem*> ready;
        for (const auto& item : m_items) {
            if (item->kind == ItemKind::Area || item->lookedUp) ready.push_back(item.get());
        }
        RETURN_IF_FAILED(ReadItems(ready));

        // Handles the controller no longer knows: taken anew, once.
        std::vector<ListItem*> stale;
        for (ListItem* item : ready) {
            if (item->kind == ItemKind::Var && item->hr == wire::kHrInvalidHandle) stale.push_back(item);
        }
        if (!stale.empty()) {
            RETURN_IF_FAILED(LookUp(stale));
            std::vector<ListItem*> again;
            for (ListItem* item : stale) {
                if (item->lookedUp) again.push_back(item);
            }
            RETURN_IF_FAILED(ReadItems(again));
        }
        RETURN_IF_FAILED(BuildValues(pValues));
        return AllOk(m_items);
    });
}

// Converts each item's value and writes the items whose value converted.
// A refused value sets that item's result; with `allOrNothing` the first
// refusal is returned and nothing is written.
HRESULT DaZozozoList::WriteItems(const std::vector<ListItem*>& items, const std::vector<const VARIANT*>& values,
                                 bool allOrNothing) noexcept
{
    if (items.empty()) return S_OK;
    return com_boundary([&]() -> HRESULT {
        std::vector<EncodedValue> encoded(items.size());
        std::vector<HeapBlock> runs(items.size());
        std::vector<DeviceRequest> requests;
        std::vector<ListItem*> sent;
        requests.reserve(items.size());
        sent.reserve(items.size());
        HRESULT refused = S_OK;
        for (size_t i = 0; i < items.size(); ++i) {
            ListItem& item = *items[i];
            HRESULT hr = S_OK;
            if (item.kind == ItemKind::Var) {
                hr = EncodeListValue(*item.type, item.nSize, *values[i], &encoded[i]);
                if (SUCCEEDED(hr)) {
                    requests.push_back(WriteRequest(symbol::kIndexGroupSymbolValue, item.hSymbol, encoded[i].length,
                                                    encoded[i].data));
                }
            } else {
                hr = PackArea(item, *values[i], &runs[i]);
                if (SUCCEEDED(hr)) {
                    requests.push_back(WriteRequest(item.group, item.offset, item.ReadLength(), runs[i].Bytes()));
                }
            }
            if (FAILED(hr)) {
                item.hr = hr;
                if (SUCCEEDED(refused)) refused = hr;
            } else {
                sent.push_back(&item);
            }
        }
        if (allOrNothing && FAILED(refused)) return refused;
        Exchange(requests.data(), requests.size());
        for (size_t i = 0; i < sent.size(); ++i) sent[i]->hr = requests[i].hr;
        return S_OK;
    });
}

// An area's value as the array writes take theirs: a VT_ARRAY|VT_VARIANT
// (or by reference) of exactly the area's count of elements, each of a
// type the element accepts; E_INVALIDARG otherwise, DISP_E_OVERFLOW for a
// NaN given to an integer element.
HRESULT DaZozozoList::PackArea(const ListItem& item, const VARIANT& value, HeapBlock* out) noexcept
{
    SAFEARRAY* psa = nullptr;
    RETURN_IF_FAILED(FindArray(value, &psa));
    ULONG count = 0;
    RETURN_IF_FAILED(VariantRun(psa, &count));
    RETURN_HR_IF(E_INVALIDARG, count != item.count);
    ScopedArrayLock lock;
    RETURN_IF_FAILED(lock.Lock(psa));
    RETURN_HR_IF(E_INVALIDARG, count != 0 && psa->pvData == nullptr);
    RETURN_HR_IF(E_OUTOFMEMORY, !out->Allocate(item.ReadLength()));
    RETURN_IF_FAILED(item.area->pack(static_cast<const VARIANT*>(psa->pvData), count, out->Bytes()));
    return S_OK;
}

HRESULT DaZozozoList::WriteAll(VARIANT* pValues)
{
    const HRESULT hr = DoWriteAll(pValues);
    if (hr == wire::kHrItemsNotWritten) return WriteOutcome();  // it sets its own description
    return ReportListError(hr, L"WriteAll");
}

// "2 of 3 items were not written; the first, item 1: DZ_E_UNREACHABLE ..."
HRESULT DaZozozoList::WriteOutcome() noexcept
{
    size_t failed = 0;
    size_t first = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (!FAILED(m_items[i]->hr)) continue;
        if (failed++ == 0) first = i;
    }
    std::string detail;
    try {
        detail = std::to_string(failed) + " of " + std::to_string(m_items.size()) +
                 " items were not written (Result(i) tells which); the first, item " + std::to_string(first) +
                 ": " + DescribeHr(m_items[first]->hr);
    } catch (...) {
        detail.clear();  // the table's own text, then
    }
    return ReportListError(wire::kHrItemsNotWritten, L"WriteAll", detail);
}

HRESULT DaZozozoList::DoWriteAll(VARIANT* pValues) noexcept
{
    RETURN_HR_IF_NULL(E_POINTER, pValues);
    SAFEARRAY* psa = nullptr;
    RETURN_IF_FAILED(FindArray(*pValues, &psa));
    ULONG count = 0;
    RETURN_IF_FAILED(VariantRun(psa, &count));
    RETURN_HR_IF(E_INVALIDARG, count != m_items.size());
    ScopedArrayLock lock;
    RETURN_IF_FAILED(lock.Lock(psa));
    RETURN_HR_IF(E_INVALIDARG, count != 0 && psa->pvData == nullptr);
    const VARIANT* elements = static_cast<const VARIANT*>(psa->pvData);
    RETURN_HR_IF_NULL(E_POINTER, m_connection.Port());

    return com_boundary([&]() -> HRESULT {
        RETURN_IF_FAILED(LookUpMissing());
        std::vector<ListItem*> ready;
        std::vector<const VARIANT*> values;
        for (size_t i = 0; i < m_items.size(); ++i) {
            ListItem* item = m_items[i].get();
            if (item->kind == ItemKind::Area || item->lookedUp) {
                ready.push_back(item);
                values.push_back(&elements[i]);
            }
        }
        RETURN_IF_FAILED(WriteItems(ready, values, true));

        // Handles the controller no longer knows: taken anew, once.
        std::vector<ListItem*> stale;
        std::vector<ListItem*> again;
        std::vector<const VARIANT*> againValues;
        for (size_t i = 0; i < ready.size(); ++i) {
            if (ready[i]->kind == ItemKind::Var && ready[i]->hr == wire::kHrInvalidHandle) stale.push_back(ready[i]);
        }
        if (!stale.empty()) {
            RETURN_IF_FAILED(LookUp(stale));
            for (size_t i = 0; i < ready.size(); ++i) {
                if (ready[i]->kind == ItemKind::Var && ready[i]->lookedUp &&
                    std::find(stale.begin(), stale.end(), ready[i]) != stale.end()) {
                    again.push_back(ready[i]);
                    againValues.push_back(values[i]);
                }
            }
            (void)WriteItems(again, againValues, false);  // a refusal now is that item's own result
        }
        return AllOk(m_items) == S_OK ? S_OK : wire::kHrItemsNotWritten;
    });
}

}  // namespace dz
