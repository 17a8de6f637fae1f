// The browse request of the symbol service: what a device has, one level of
// its tree at a time. Names with dots form the tree: `Line1.speed` is the
// child `speed` of `Line1`, and the root (the empty name) has `Line1`.
//
// The request is a ReadWrite at kIndexGroupBrowse (symbol_protocol.h),
// index offset 0. Its write bytes are the parent's name (empty: the root),
// then, on every page after the first, a zero byte and the continuation
// that the previous page's reply gave back. The read length is the most
// bytes one page may have; the device puts in as many whole entries as fit.
//
// The reply (little-endian):
//   0..3    the reply's length in bytes (all of it)
//   4..7    the number of entries n
//   8..9    the continuation's length c; 0 on the last page
//   10..    the continuation, c bytes (at most kBrowseMaxContinuation), for
//           the device alone to read; then the n entries, each:
//     0..3  the data-type code of the entry's value; 0 for an entry with no
//           value of its own (a folder, an object)
//     4..5  flags: bit 0 set when the entry has children of its own
//     6..7  the length of its name, 8..9 the length of its full name
//     10..  the name (the child's own: `speed`), then the full name, the one
//           that the handle, information and browse requests take
//           (`Line1.speed`; on a device whose names are not paths, such as
//           a node identifier, whatever that device takes)
// Plain C++17, no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dz::symbol {

inline constexpr uint32_t kBrowseLengthAt = 0;
inline constexpr uint32_t kBrowseCountAt = 4;
inline constexpr uint32_t kBrowseContinuationLengthAt = 8;
inline constexpr uint32_t kBrowseContinuationAt = 10;
// A reply without a continuation or entries: the shortest one.
inline constexpr uint32_t kBrowseHeaderLength = kBrowseContinuationAt;
inline constexpr uint32_t kBrowseMaxContinuation = 64;

// Where the fields of an entry are, from the entry's start.
inline constexpr uint32_t kBrowseEntryTypeAt = 0;
inline constexpr uint32_t kBrowseEntryFlagsAt = 4;
inline constexpr uint32_t kBrowseEntryNameLengthAt = 6;
inline constexpr uint32_t kBrowseEntryFullNameLengthAt = 8;
inline constexpr uint32_t kBrowseEntryNameAt = 10;
inline constexpr uint16_t kBrowseHasChildren = 0x0001;

// Bytes a client asks for per page.
inline constexpr uint32_t kBrowsePageLength = 65536;
// Pages one browse takes at most before a client gives up on a device
// that keeps handing out continuations.
inline constexpr uint32_t kBrowseMaxPages = 4096;

struct BrowseEntry {
    std::string name;       // the child's own name
    std::string full_name;  // what the by-name requests take
    uint32_t data_type = 0; // 0: no value of its own
    bool has_children = false;
};

struct BrowsePage {
    std::vector<BrowseEntry> entries;
    std::vector<uint8_t> continuation;  // empty on the last page
};

// The request's write bytes. May throw std::bad_alloc.
std::vector<uint8_t> encode_browse_request(const std::string& name, const std::vector<uint8_t>& continuation);
// Its two parts: the name (the bytes up to the first zero byte) and what
// follows that zero byte. False when the continuation is longer than
// kBrowseMaxContinuation. May throw std::bad_alloc.
bool decode_browse_request(const uint8_t* data, uint32_t length, std::string* name,
                           std::vector<uint8_t>* continuation);

// The bytes one entry takes in a reply (names of at most 65535 bytes).
size_t browse_entry_size(const BrowseEntry& entry) noexcept;
// A reply: the entries, then the continuation (at most
// kBrowseMaxContinuation bytes; names cut at 65535 bytes). May throw
// std::bad_alloc.
std::vector<uint8_t> encode_browse_page(const BrowseEntry* entries, size_t count,
                                        const std::vector<uint8_t>& continuation);
// A reply as it came: false unless its length field is `length`, the
// continuation is within its limit and the entries fill the rest exactly.
// May throw std::bad_alloc.
bool decode_browse_page(const uint8_t* data, size_t length, BrowsePage* page);

}  // namespace dz::symbol
