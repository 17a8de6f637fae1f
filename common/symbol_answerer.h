// The answering end of the symbol service: the handle, information, value,
// release and browse requests at the service's five index groups
// (symbol_protocol.h, symbol_browse.h), answered once for every device that offers
// variables by name: the soft controller, the router's Modbus port (from
// its tag map), the coming OPC UA port, and the test fakes.
//
// An answerer needs two things of its owner, each a small interface:
//
//   SymbolTable  the variables: how many there are, find a name, describe
//                an entry (its data type, size and where it lives), read
//                and write the first bytes of its value. Reads and writes may fail with any
//                status; the answerer passes it on unchanged.
//   HandleSet    the handles handed out: open one for an entry, look one
//                up, close one. HandleMap is a ready one for handles that
//                belong to one client; the soft controller keeps its own,
//                unique across its connections.
//
// What the answerer settles itself, the same for every device: which
// request kinds each group takes, the name as the bytes up to the first
// zero byte, the offset of a by-name request being 0, the read lengths
// that can hold a handle or the record's start, a value length within the
// variable's size, a release being exactly the handle's bytes at offset 0,
// and the result code of each refusal; and the tree that browse lists,
// from the entries' names (dots part a name into its levels; a name is
// both a variable and a parent when others start with it and a dot).
//
// Statuses are HRESULT values as 32-bit signed numbers, 0 for success
// (status.h): a device that speaks the wire protocol turns them back into
// result codes with result_code_of. Plain C++17, no Windows header.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dz::symbol {

// An entry of a SymbolTable as the information record reports it.
struct Entry {
    std::string_view name;  // as the table knows it; valid while the table is unchanged
    uint32_t group = 0;     // where the value lives: index group and offset
    uint32_t offset = 0;
    uint32_t size = 0;       // bytes of the value
    uint32_t data_type = 0;  // the data-type code (symbol_protocol.h)
    uint32_t count = 1;      // elements
};

// The variables behind a symbol service. An index is the table's own
// number for an entry, 0 or more.
class SymbolTable {
public:
    // Entries are numbered 0 to size() - 1.
    virtual int size() const = 0;
    // The entry of this name (the table decides how names compare), or -1.
    virtual int find(const std::string& name) const = 0;
    virtual Entry describe(int index) const = 0;
    // The first `length` bytes of the value (1 to its size) into `out`.
    virtual int32_t read(int index, uint32_t length, uint8_t* out) = 0;
    // The first `length` bytes of the value (0 to its size) from `data`.
    virtual int32_t write(int index, uint32_t length, const uint8_t* data) = 0;

protected:
    ~SymbolTable() = default;
};

// The handles of a symbol service.
class HandleSet {
public:
    // A new handle for the entry into `handle`; false when no more may be
    // open.
    virtual bool open(int index, uint32_t* handle) = 0;
    // The entry of an open handle, or -1.
    virtual int index_of(uint32_t handle) const = 0;
    // False when the handle is not open.
    virtual bool close(uint32_t handle) = 0;

protected:
    ~HandleSet() = default;
};

// Handles of one client: numbered upwards from `first`, passing over 0 and
// those still open, at most `limit` open at once.
class HandleMap final : public HandleSet {
public:
    HandleMap(size_t limit, uint32_t first = 1) : m_limit(limit), m_next(first) {}

    bool open(int index, uint32_t* handle) override;
    int index_of(uint32_t handle) const override;
    bool close(uint32_t handle) override;

    size_t size() const noexcept { return m_handles.size(); }
    // For each entry below `entries`, whether an open handle refers to it.
    std::vector<bool> entries_in_use(size_t entries) const;
    // Every handle closed at once, as a device's restart does.
    void clear() noexcept { m_handles.clear(); }

private:
    size_t m_limit;
    uint32_t m_next;
    std::map<uint32_t, int> m_handles;  // handle -> entry
};

enum class Op { Read, Write, ReadWrite };

// One request at a symbol group, as a port or the wire hands it over.
struct Request {
    Op op = Op::Read;
    uint32_t group = 0;
    uint32_t offset = 0;
    uint32_t read_length = 0;        // Read and ReadWrite: bytes the caller takes
    const uint8_t* data = nullptr;   // Write and ReadWrite: the bytes sent
    uint32_t data_length = 0;
};

struct Answer {
    int32_t status = 0;
    std::vector<uint8_t> bytes;  // the reply: at most read_length bytes, none on failure
};

// Answers one request. A group outside the service gets the
// unknown-index-group status. May throw std::bad_alloc.
Answer answer(SymbolTable& table, HandleSet& handles, const Request& request);

// The entry a request names, by its name bytes or by its handle, or -1;
// for matching a request to a variable without answering it.
int entry_of(const SymbolTable& table, const HandleSet& handles, const Request& request);

// The name a by-name request carries: its bytes up to the first zero byte.
std::string name_of(const uint8_t* data, uint32_t length);

}  // namespace dz::symbol
