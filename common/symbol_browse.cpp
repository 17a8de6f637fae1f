// The browse request's codec (see symbol_browse.h).
#include "common/symbol_browse.h"

#include <cstring>
#include <utility>

#include "common/little_endian.h"

namespace dz::symbol {

namespace {

// Packs browse requests and pages into bytes and unpacks them again. A request is the name, then a
// zero byte and the continuation if there is one; a page is a header, the continuation and the
// entries, each with fixed fields followed by its two names. This clamp serves both the size
// calculation and the encoder, so the two agree even for a name longer than a 16-bit length can
// tell. The decoders check each length against the bytes left before using it.
uint16_t clamp16(size_t n) noexcept
{
    return static_cast<uint16_t>(n < 0xFFFF ? n : 0xFFFF);
}

}  // namespace

std::vector<uint8_t> encode_browse_request(const std::string& name, const std::vector<uint8_t>& continuation)
{
    std::vector<uint8_t> r(name.begin(), name.end());
    if (!continuation.empty()) {
        // The zero marks where the name ends, so an empty name with a continuation starts with it.
        // The name itself must hold no zero byte, or the decoder would split it there.
        r.push_back(0);
        r.insert(r.end(), continuation.begin(), continuation.end());
    }
    return r;
}

bool decode_browse_request(const uint8_t* data, uint32_t length, std::string* name,
                           std::vector<uint8_t>* continuation)
{
    name->clear();
    continuation->clear();
    if (data == nullptr || length == 0) return true;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, length));
    const size_t n = zero ? static_cast<size_t>(zero - data) : length;
    name->assign(reinterpret_cast<const char*>(data), n);
    if (!zero) return true;
    // For "a.b", a zero and 4 more bytes, length is 8 and n is 3, which leaves 4. A zero at the
    // very end leaves 0, the same as no continuation.
    const size_t rest = length - n - 1;
    if (rest > kBrowseMaxContinuation) return false;
    continuation->assign(zero + 1, zero + 1 + rest);
    return true;
}

size_t browse_entry_size(const BrowseEntry& entry) noexcept
{
    return kBrowseEntryNameAt + clamp16(entry.name.size()) + clamp16(entry.full_name.size());
}

std::vector<uint8_t> encode_browse_page(const BrowseEntry* entries, size_t count,
                                        const std::vector<uint8_t>& continuation)
{
    // A longer continuation is cut to the limit that the decoder accepts.
    const size_t c = continuation.size() < kBrowseMaxContinuation ? continuation.size() : kBrowseMaxContinuation;
    size_t total = kBrowseHeaderLength + c;
    for (size_t i = 0; i < count; ++i) total += browse_entry_size(entries[i]);
    std::vector<uint8_t> r(total, 0);
    put_u32(&r[kBrowseLengthAt], static_cast<uint32_t>(total));
    put_u32(&r[kBrowseCountAt], static_cast<uint32_t>(count));
    put_u16(&r[kBrowseContinuationLengthAt], static_cast<uint16_t>(c));
    if (c) std::memcpy(&r[kBrowseContinuationAt], continuation.data(), c);
    size_t at = kBrowseContinuationAt + c;
    for (size_t i = 0; i < count; ++i) {
        const BrowseEntry& e = entries[i];
        const uint16_t n = clamp16(e.name.size()), m = clamp16(e.full_name.size());
        put_u32(&r[at + kBrowseEntryTypeAt], e.data_type);
        put_u16(&r[at + kBrowseEntryFlagsAt], e.has_children ? kBrowseHasChildren : 0);
        put_u16(&r[at + kBrowseEntryNameLengthAt], n);
        put_u16(&r[at + kBrowseEntryFullNameLengthAt], m);
        at += kBrowseEntryNameAt;
        // An entry with empty names at the end of the page leaves at equal to r.size(), where
        // r[at] must not be touched; hence the checks on n and m.
        if (n) std::memcpy(&r[at], e.name.data(), n);
        at += n;
        if (m) std::memcpy(&r[at], e.full_name.data(), m);
        at += m;
    }
    return r;
}

bool decode_browse_page(const uint8_t* data, size_t length, BrowsePage* page)
{
    page->entries.clear();
    page->continuation.clear();
    // Decoded into a local page and moved out at the end, so a refusal halfway leaves the caller's
    // page empty, not partly filled.
    BrowsePage p;
    if (data == nullptr || length < kBrowseHeaderLength) return false;
    if (get_u32(data + kBrowseLengthAt) != length) return false;
    const uint32_t count = get_u32(data + kBrowseCountAt);
    const size_t c = get_u16(data + kBrowseContinuationLengthAt);
    // Also keeps at within length, so that the subtractions below cannot wrap.
    if (c > kBrowseMaxContinuation || kBrowseContinuationAt + c > length) return false;
    size_t at = kBrowseContinuationAt + c;
    // Every entry takes at least its fixed fields: a count that the bytes
    // cannot hold is refused before anything is reserved for it.
    if (count > (length - at) / kBrowseEntryNameAt) return false;
    p.continuation.assign(data + kBrowseContinuationAt, data + kBrowseContinuationAt + c);
    p.entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Needed in spite of the count check, since names of earlier entries may have used up the
        // room.
        if (length - at < kBrowseEntryNameAt) return false;
        const uint8_t* e = data + at;
        const size_t n = get_u16(e + kBrowseEntryNameLengthAt), m = get_u16(e + kBrowseEntryFullNameLengthAt);
        if (length - at - kBrowseEntryNameAt < n + m) return false;
        BrowseEntry entry;
        entry.data_type = get_u32(e + kBrowseEntryTypeAt);
        entry.has_children = (get_u16(e + kBrowseEntryFlagsAt) & kBrowseHasChildren) != 0;
        const char* names = reinterpret_cast<const char*>(e + kBrowseEntryNameAt);
        entry.name.assign(names, n);
        entry.full_name.assign(names + n, m);
        p.entries.push_back(std::move(entry));
        at += kBrowseEntryNameAt + n + m;
    }
    // Bytes left over after the last entry mean that the count and the length disagree, so the
    // page is refused.
    if (at != length) return false;
    *page = std::move(p);
    return true;
}

}  // namespace dz::symbol
