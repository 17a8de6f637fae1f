// The symbol service's answerer (see symbol_answerer.h). The order of the
// checks is the service's contract: a request of the wrong kind first, then
// the offset, then the name or the handle, then the lengths.
#include "common/symbol_answerer.h"

#include <cstring>
#include <iterator>

#include "common/little_endian.h"
#include "common/status.h"
#include "common/symbol_browse.h"
#include "common/symbol_protocol.h"

namespace dz::symbol {

// Answers symbol requests against a table of variables and a set of open handles. The request's
// group picks one handler, which checks the request and returns either a refusal, a status without
// bytes, or the reply. A handle has to be opened by name before its value can be read or written,
// and it resolves to a table index until it is released. Browse keeps nothing between calls: it
// rebuilds the sorted children each time, and the continuation carries the position. HandleMap
// hands out numbers upwards, so a closed one does not come back until the count has wrapped round.
bool HandleMap::open(int index, uint32_t* handle)
{
    if (m_handles.size() >= m_limit) return false;
    // Unsigned wrap-around takes 0xFFFFFFFF to 0, which the loop passes over. With m_next at 5 and
    // 5 still open, the caller gets 6 and m_next becomes 7.
    uint32_t h = m_next;
    while (h == 0 || m_handles.count(h)) ++h;
    m_next = h + 1;
    m_handles.emplace(h, index);
    *handle = h;
    return true;
}

int HandleMap::index_of(uint32_t handle) const
{
    const auto it = m_handles.find(handle);
    return it == m_handles.end() ? -1 : it->second;
}

bool HandleMap::close(uint32_t handle)
{
    return m_handles.erase(handle) != 0;
}

std::vector<bool> HandleMap::entries_in_use(size_t entries) const
{
    std::vector<bool> used(entries, false);
    // Several handles may refer to one entry, so this marks entries and does not count handles.
    // Indexes outside the asked range are skipped.
    for (const auto& h : m_handles)
        if (h.second >= 0 && static_cast<size_t>(h.second) < entries) used[static_cast<size_t>(h.second)] = true;
    return used;
}

std::string name_of(const uint8_t* data, uint32_t length)
{
    if (data == nullptr || length == 0) return {};
    // The search stops at length, so a name without a zero byte is taken whole.
    const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, length));
    return std::string(reinterpret_cast<const char*>(data), end ? static_cast<size_t>(end - data) : length);
}

namespace {

Answer refuse(int32_t status)
{
    Answer a;
    a.status = status;
    return a;
}

Answer by_name(SymbolTable& table, HandleSet& handles, const Request& req)
{
    if (req.op != Op::ReadWrite) return refuse(wire::kHrUnsupported);
    if (req.offset != 0) return refuse(wire::kHrOutOfRange);
    const int index = table.find(name_of(req.data, req.data_length));
    if (index < 0) return refuse(wire::kHrUnknownSymbol);

    Answer a;
    if (req.group == kIndexGroupSymbolHandle) {
        // Checked before open, so that a reply too short to carry the handle does not leave one
        // open that the caller never learns of.
        if (req.read_length < kHandleSize) return refuse(wire::kHrOutOfRange);
        uint32_t handle = 0;
        if (!handles.open(index, &handle)) return refuse(wire::kHrTooManyHandles);
        a.bytes.resize(kHandleSize);
        put_u32(a.bytes.data(), handle);
        return a;
    }
    if (req.read_length < kInfoMinimumLength) return refuse(wire::kHrOutOfRange);
    const Entry e = table.describe(index);
    a.bytes = encode_info_record(std::string(e.name), e.group, e.offset, e.size, e.data_type, e.count);
    // A shorter read takes the record's start.
    if (a.bytes.size() > req.read_length) a.bytes.resize(req.read_length);
    return a;
}

Answer by_handle(SymbolTable& table, HandleSet& handles, const Request& req)
{
    if (req.op == Op::ReadWrite) return refuse(wire::kHrUnsupported);
    // For a value request the offset field carries the handle.
    const int index = handles.index_of(req.offset);
    if (index < 0) return refuse(wire::kHrInvalidHandle);
    const uint32_t length = req.op == Op::Read ? req.read_length : req.data_length;
    // One limit serves both directions: a 4-byte variable takes a request of 0 to 4 bytes, and 5
    // is refused before the table is called.
    if (length > table.describe(index).size) return refuse(wire::kHrOutOfRange);

    Answer a;
    if (req.op == Op::Write) {
        a.status = table.write(index, length, req.data);
        return a;
    }
    // The table's read expects at least one byte, so an empty read succeeds here without calling
    // it. An empty write does reach the table.
    if (length == 0) return a;
    a.bytes.resize(length);
    a.status = table.read(index, length, a.bytes.data());
    // Only a negative status is a failure; the buffer is dropped then, since a failed answer
    // carries no bytes.
    if (a.status < 0) a.bytes.clear();
    return a;
}

Answer release(HandleSet& handles, const Request& req)
{
    if (req.op != Op::Write) return refuse(wire::kHrUnsupported);
    // The length has to be checked before get_u32 reads the handle from the data.
    if (req.offset != 0 || req.data_length != kHandleSize) return refuse(wire::kHrOutOfRange);
    if (!handles.close(get_u32(req.data))) return refuse(wire::kHrInvalidHandle);
    return {};
}

// The children of `parent` (folded), keyed by their folded names so that
// pages come in one order; false when no entry is the parent or under it.
bool children_of(const SymbolTable& table, const std::string& parent, std::map<std::string, BrowseEntry>* out)
{
    // The dot belongs to the prefix, so parent "a" matches "a.b" but not "ab". The root has an
    // empty prefix, matches every name and is always found, even in an empty table.
    const std::string prefix = parent.empty() ? std::string() : parent + ".";
    bool found = parent.empty();
    const int n = table.size();
    for (int i = 0; i < n; ++i) {
        const std::string full(table.describe(i).name);
        const std::string key = fold_name(full);  // folding keeps every byte where it was
        if (key.empty()) continue;
        if (!parent.empty() && key == parent) {
            found = true;
            continue;
        }
        // A name that is the prefix alone would give a child without a name, so it is passed over.
        if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
        found = true;
        const size_t dot = key.find('.', prefix.size());
        // The child ends at the next dot. For parent "a" and entry "a.b.c" the key is "a.b", the
        // name "b" and the full name "a.b".
        const size_t end = dot == std::string::npos ? key.size() : dot;
        auto inserted = out->try_emplace(key.substr(0, end));
        BrowseEntry& child = inserted.first->second;
        // Names that share a child reach it in table order; the first one sets the spelling shown,
        // the later ones only add to it.
        if (inserted.second) {
            child.name = full.substr(prefix.size(), end - prefix.size());
            child.full_name = full.substr(0, end);
        }
        // An entry ending here is the variable itself, a longer one only proves a level below.
        // With both "a.b" and "a.b.c" in the table, child "a.b" gets a data type and has_children.
        if (dot == std::string::npos)
            child.data_type = table.describe(i).data_type;
        else
            child.has_children = true;
    }
    return found;
}

// One page of the parent's children, from the position that the
// continuation (a u32, absent on the first page) gives.
Answer browse(const SymbolTable& table, const Request& req)
{
    if (req.op != Op::ReadWrite) return refuse(wire::kHrUnsupported);
    if (req.offset != 0) return refuse(wire::kHrOutOfRange);
    std::string name;
    std::vector<uint8_t> continuation;
    if (!decode_browse_request(req.data, req.data_length, &name, &continuation)) return refuse(wire::kHrOutOfRange);
    std::map<std::string, BrowseEntry> children;
    if (!children_of(table, fold_name(name), &children)) return refuse(wire::kHrUnknownSymbol);

    size_t position = 0;
    if (!continuation.empty()) {
        if (continuation.size() != 4) return refuse(wire::kHrOutOfRange);
        position = get_u32(continuation.data());
        // Position 0 is never handed out, because a page with a continuation holds at least one
        // child. The upper bound keeps std::advance inside the map.
        if (position == 0 || position >= children.size()) return refuse(wire::kHrOutOfRange);
    }
    if (req.read_length < kBrowseHeaderLength) return refuse(wire::kHrOutOfRange);

    std::vector<BrowseEntry> page;
    auto it = children.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(position));
    // Room for a continuation is kept unless the page takes every child left.
    size_t used = kBrowseHeaderLength;
    for (; it != children.end(); ++it) {
        const size_t size = browse_entry_size(it->second);
        const bool last = std::next(it) == children.end();
        // With 50 bytes left, a 48-byte entry fits only if it is the last child; otherwise the 4
        // continuation bytes bring it to 52 and it waits for the next page.
        if (used + size + (last ? 0 : 4) > req.read_length) break;
        used += size;
        page.push_back(std::move(it->second));
    }
    // An empty page with a continuation would send the caller back to the same position for ever.
    // A parent without children still gets a valid empty page.
    if (page.empty() && it != children.end()) return refuse(wire::kHrOutOfRange);  // not even one fits
    std::vector<uint8_t> next;
    if (it != children.end()) {
        next.resize(4);
        // The position counts from the first child, not from this page: 10 children already passed
        // plus 5 on this page gives 15.
        put_u32(next.data(), static_cast<uint32_t>(position + page.size()));
    }
    Answer a;
    a.bytes = encode_browse_page(page.data(), page.size(), next);
    return a;
}

}  // namespace

Answer answer(SymbolTable& table, HandleSet& handles, const Request& request)
{
    switch (request.group) {
    case kIndexGroupSymbolHandle:
    case kIndexGroupSymbolInfo: return by_name(table, handles, request);
    case kIndexGroupSymbolValue: return by_handle(table, handles, request);
    case kIndexGroupFreeHandle: return release(handles, request);
    case kIndexGroupBrowse: return browse(table, request);
    default: return refuse(wire::kHrUnknownIndexGroup);
    }
}

// Repeats none of the checks on kind, offset or read length, so a request that answer refuses may
// still name an entry here. Browse requests give -1.
int entry_of(const SymbolTable& table, const HandleSet& handles, const Request& request)
{
    switch (request.group) {
    case kIndexGroupSymbolHandle:
    case kIndexGroupSymbolInfo: return table.find(name_of(request.data, request.data_length));
    case kIndexGroupSymbolValue: return handles.index_of(request.offset);
    case kIndexGroupFreeHandle:
        return request.data_length == kHandleSize ? handles.index_of(get_u32(request.data)) : -1;
    default: return -1;
    }
}

}  // namespace dz::symbol
