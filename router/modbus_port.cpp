// The Modbus port (see modbus_port.h). Requests by address go to the four
// tables through their byte image; the symbol service's index groups are
// answered here from the tag map, each value request becoming reads or
// writes of the tag's registers or bit. Everything that has no Modbus form
// (run state, control, a bare command, ReadWrite by address) and every
// write that a Modbus device cannot take (an input table, a register write
// off a register boundary) is refused before anything is sent.
//
// A Transfer merges reads only: a run of reads with no other request
// between them is a snapshot of the device whatever order its transactions
// take, so reads of adjacent or overlapping ranges of one table share one
// transaction as far as the limit of a transaction allows, and a read that
// cannot share one does not part its neighbours. Writes go one by
// one, as their single requests would (merging them would change the
// functions a device sees and leave a failed merge half written). A merged
// read that draws an exception is read again request by request, so that
// each gets the result it would have had alone.
#include "router/modbus_port.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "com/com.h"
#include "router/batch.h"
#include "common/little_endian.h"
#include "module/module_state.h"
#include "common/status.h"
#include "common/symbol_protocol.h"
#include "router/map_file.h"

namespace dz::router {

using modbus::Function;
using modbus::Table;

ModbusPort::ModbusPort(const Endpoint& endpoint, const Settings& settings)
    : m_endpoint(endpoint), m_settings(settings), m_handles(symbol::kDefaultMaxHandles)
{
}

ModbusPort::~ModbusPort()
{
    m_connection.Close();
}

HRESULT ModbusPort::Create(const Endpoint& endpoint, const Settings& settings, DevicePort** ppPort) noexcept
{
    *ppPort = nullptr;
    return com_boundary([&]() -> HRESULT {
        modbus::TagMap tags;
        if (!endpoint.tagMap.empty()) RETURN_IF_FAILED(LoadMapFile(endpoint.tagMap, modbus::parse_tag_map, &tags));
        ComPtr<DevicePort> port;
        port.Attach(new ModbusPort(endpoint, settings));
        ModbusPort* p = static_cast<ModbusPort*>(port.Get());
        p->m_tags = std::move(tags);
        RETURN_IF_FAILED(p->m_connection.Open(p->m_endpoint, p->m_settings.connectTimeoutMs));
        *ppPort = port.Detach();
        return S_OK;
    });
}

ModbusPort::CallScope::CallScope(ModbusPort& port) noexcept : m_lock(port.m_lock), m_port(port)
{
    port.m_call.emplace(port.TimeoutMs());
}

ModbusPort::CallScope::~CallScope()
{
    m_port.m_call.reset();
}

HRESULT ModbusPort::Transact(const modbus::Request& request, modbus::Reply* reply)
{
    CallDeadline& call = *m_call;
    HRESULT hr = S_OK;
    if (call.Expired()) {
        // The call's time is up: this transaction is not sent.
        hr = wire::kHrTimeout;
    } else if (!m_connection.IsReadyForRequest()) {
        // Nothing of this request has left yet, so a new connection is safe.
        hr = m_connection.Open(m_endpoint, call.Within(m_settings.connectTimeoutMs));
    }
    if (SUCCEEDED(hr)) hr = m_connection.Exchange(m_endpoint.unit, request, call.Start(), reply);
    if (FAILED(hr)) {
        ++m_nFailedExchanges;
        return hr;
    }
    return reply->is_exception() ? wire::hresult_from_modbus_exception(reply->exception) : S_OK;
}

HRESULT ModbusPort::ReadImage(const Table& table, uint32_t offset, uint32_t length, uint8_t* out)
{
    uint32_t first = 0, count = 0;
    if (!modbus::entries_of(table, offset, length, &first, &count)) return wire::kHrOutOfRange;
    std::vector<uint8_t> image;
    uint8_t* target = out;
    if (table.registers) {
        image.resize(2u * count);
        target = image.data();
    }
    std::vector<uint16_t> registers(table.registers ? table.most_read() : 0);
    for (uint32_t done = 0; done < count;) {
        const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(count - done, table.most_read()));
        const modbus::Request request{table.read, static_cast<uint16_t>(first + done), n};
        modbus::Reply reply;
        RETURN_IF_FAILED(Transact(request, &reply));
        if (table.registers) {
            modbus::read_registers(reply, n, registers.data());
            for (uint16_t i = 0; i < n; ++i) put_u16(target + 2u * (done + i), registers[i]);
        } else {
            modbus::read_bits(reply, n, target + done);
        }
        done += n;
    }
    if (table.registers) std::memcpy(out, image.data() + (offset - 2u * first), length);
    return S_OK;
}

HRESULT ModbusPort::WriteImage(const Table& table, uint32_t offset, uint32_t length, const uint8_t* data)
{
    if (!table.writable()) return wire::kHrReadOnlyTable;
    if (table.registers && (offset % 2 != 0 || length % 2 != 0)) return wire::kHrOddRegisterWrite;
    uint32_t first = 0, count = 0;
    if (!modbus::entries_of(table, offset, length, &first, &count)) return wire::kHrOutOfRange;
    std::vector<uint16_t> registers(table.registers ? table.most_written() : 0);
    for (uint32_t done = 0; done < count;) {
        const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(count - done, table.most_written()));
        modbus::Request request{n == 1 ? table.write_one : table.write_many, static_cast<uint16_t>(first + done), n};
        if (table.registers) {
            for (uint16_t i = 0; i < n; ++i) registers[i] = get_u16(data + 2u * (done + i));
            request.registers = registers.data();
        } else {
            request.bits = data + done;
        }
        modbus::Reply reply;
        RETURN_IF_FAILED(Transact(request, &reply));
        done += n;
    }
    return S_OK;
}

STDMETHODIMP ModbusPort::Write(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, const BYTE* pData)
{
    if (!pData && nLength) return E_POINTER;
    return com_boundary([&]() -> HRESULT {
        CallScope call(*this);
        return WriteLocked(nIndexGroup, nIndexOffset, nLength, pData);
    });
}

HRESULT ModbusPort::WriteLocked(ULONG group, ULONG offset, ULONG length, const BYTE* pData)
{
    if (symbol::is_symbol_group(group))
        return AnswerSymbol(symbol::Op::Write, group, offset, 0, nullptr, nullptr, length, pData);
    const Table* table = modbus::find_table_by_group(group);
    if (!table) return wire::kHrUnknownIndexGroup;
    if (length == 0) return wire::kHrNoModbusForm;  // a bare command
    return WriteImage(*table, offset, length, pData);
}

STDMETHODIMP ModbusPort::Read(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, ULONG* pnRead, BYTE* pData)
{
    if (!pnRead) return E_POINTER;
    *pnRead = 0;
    if (!pData && nLength) return E_POINTER;
    return com_boundary([&]() -> HRESULT {
        CallScope call(*this);
        return ReadLocked(nIndexGroup, nIndexOffset, nLength, pnRead, pData);
    });
}

HRESULT ModbusPort::ReadLocked(ULONG group, ULONG offset, ULONG length, ULONG* pnRead, BYTE* pData)
{
    if (symbol::is_symbol_group(group))
        return AnswerSymbol(symbol::Op::Read, group, offset, length, pnRead, pData, 0, nullptr);
    const Table* table = modbus::find_table_by_group(group);
    if (!table) return wire::kHrUnknownIndexGroup;
    if (length == 0) return S_OK;
    RETURN_IF_FAILED(ReadImage(*table, offset, length, pData));
    *pnRead = length;
    return S_OK;
}

STDMETHODIMP ModbusPort::ReadWrite(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nReadLength, ULONG* pnRead,
                                   BYTE* pReadData, ULONG nWriteLength, const BYTE* pWriteData)
{
    if (!pnRead) return E_POINTER;
    *pnRead = 0;
    if ((!pReadData && nReadLength) || (!pWriteData && nWriteLength)) return E_POINTER;
    return com_boundary([&]() -> HRESULT {
        CallScope call(*this);
        return ReadWriteLocked(nIndexGroup, nIndexOffset, nReadLength, pnRead, pReadData, nWriteLength, pWriteData);
    });
}

HRESULT ModbusPort::ReadWriteLocked(ULONG group, ULONG offset, ULONG readLength, ULONG* pnRead, BYTE* pReadData,
                                    ULONG writeLength, const BYTE* pWriteData)
{
    if (symbol::is_symbol_group(group))
        return AnswerSymbol(symbol::Op::ReadWrite, group, offset, readLength, pnRead, pReadData, writeLength,
                            pWriteData);
    if (!modbus::find_table_by_group(group)) return wire::kHrUnknownIndexGroup;
    return wire::kHrNoModbusForm;
}

STDMETHODIMP ModbusPort::WriteControl(ULONG, ULONG, ULONG nLength, const BYTE* pData)
{
    if (!pData && nLength) return E_POINTER;
    return wire::kHrNoModbusForm;
}

STDMETHODIMP ModbusPort::ReadState(ULONG* pnRunState, ULONG* pnDeviceState)
{
    if (!pnRunState || !pnDeviceState) return E_POINTER;
    return wire::kHrNoModbusForm;
}

// ---- the batch ---------------------------------------------------------------

// A read of a Transfer that can share a transaction: the request, and the
// span of its table that it reads (a tag's whole registers or bit).
struct ModbusPort::Piece {
    size_t index = 0;
    const Table* table = nullptr;
    const modbus::Tag* tag = nullptr;  // a value by handle, else bytes of the image
    uint32_t offset = 0, length = 0;   // the byte range of the table's image
    uint32_t first = 0, count = 0;     // the registers or bits it touches
};

bool ModbusPort::PieceOf(const DeviceRequest& r, size_t index, Piece* piece) const
{
    if (r.nKind != DeviceRequestRead || r.nReadLength == 0) return false;
    Piece p;
    p.index = index;
    if (r.nIndexGroup == symbol::kIndexGroupSymbolValue) {
        p.tag = TagOfHandle(r.nIndexOffset);
        if (!p.tag || r.nReadLength > p.tag->size) return false;
        p.table = p.tag->table;
        p.offset = p.tag->image_offset();
        p.length = p.table->registers ? 2u * p.tag->entries() : 1u;
    } else {
        p.table = modbus::find_table_by_group(r.nIndexGroup);
        if (!p.table) return false;
        p.offset = r.nIndexOffset;
        p.length = r.nReadLength;
    }
    // A read that needs more than one transaction of its own goes alone.
    if (!modbus::entries_of(*p.table, p.offset, p.length, &p.first, &p.count) || p.count > p.table->most_read())
        return false;
    *piece = p;
    return true;
}

HRESULT ModbusPort::TransferAlone(DeviceRequest& r)
{
    const uint64_t failures = m_nFailedExchanges;
    ULONG got = 0;
    HRESULT hr = S_OK;
    switch (r.nKind) {
    case DeviceRequestRead:
        hr = ReadLocked(r.nIndexGroup, r.nIndexOffset, r.nReadLength, &got, r.pReadData);
        break;
    case DeviceRequestWrite:
        hr = WriteLocked(r.nIndexGroup, r.nIndexOffset, r.nWriteLength, r.pWriteData);
        break;
    default:
        hr = ReadWriteLocked(r.nIndexGroup, r.nIndexOffset, r.nReadLength, &got, r.pReadData, r.nWriteLength,
                             r.pWriteData);
        break;
    }
    if (m_nFailedExchanges != failures) return hr;
    r.hr = hr;
    r.nRead = SUCCEEDED(hr) ? got : 0;
    return S_OK;
}

HRESULT ModbusPort::ReadPieces(DeviceRequest* pRequests, std::vector<Piece>& pieces)
{
    // Table by table, in address order; a span grows by every piece that
    // touches or overlaps it while the whole stays within one transaction.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        if (a.table != b.table) return a.table < b.table;
        return a.first < b.first;
    });
    std::vector<uint16_t> registers;
    std::vector<uint8_t> image;
    for (size_t at = 0; at < pieces.size();) {
        const Table& table = *pieces[at].table;
        const uint32_t first = pieces[at].first;
        uint32_t end = first + pieces[at].count;
        size_t last = at + 1;
        while (last < pieces.size() && pieces[last].table == &table && pieces[last].first <= end &&
               std::max(end, pieces[last].first + pieces[last].count) - first <= table.most_read()) {
            end = std::max(end, pieces[last].first + pieces[last].count);
            ++last;
        }
        const uint16_t count = static_cast<uint16_t>(end - first);
        const modbus::Request request{table.read, static_cast<uint16_t>(first), count};
        modbus::Reply reply;
        const uint64_t failures = m_nFailedExchanges;
        const HRESULT hr = Transact(request, &reply);
        if (m_nFailedExchanges != failures) return hr;
        if (FAILED(hr) && last - at == 1) {
            // The transaction was the request's own: the exception is its result.
            FailRequests(pRequests, pieces[at].index, pieces[at].index + 1, hr);
            ++at;
            continue;
        }
        if (FAILED(hr)) {
            // The device's exception to a merged read: each request again on
            // its own, so that one bad address does not fail its neighbours.
            for (size_t i = at; i < last; ++i) RETURN_IF_FAILED(TransferAlone(pRequests[pieces[i].index]));
            at = last;
            continue;
        }
        if (table.registers) {
            registers.resize(count);
            image.resize(2u * count);
            modbus::read_registers(reply, count, registers.data());
            for (uint16_t i = 0; i < count; ++i) put_u16(image.data() + 2u * i, registers[i]);
        } else {
            image.resize(count);
            modbus::read_bits(reply, count, image.data());
        }
        const uint32_t base = table.registers ? 2u * first : first;
        for (size_t i = at; i < last; ++i) {
            const Piece& p = pieces[i];
            DeviceRequest& r = pRequests[p.index];
            if (p.tag) TagValue(*p.tag, image.data() + (p.offset - base), r.nReadLength, r.pReadData);
            else std::memcpy(r.pReadData, image.data() + (p.offset - base), p.length);
            r.nRead = r.nReadLength;
            r.hr = S_OK;
        }
        at = last;
    }
    return S_OK;
}

STDMETHODIMP ModbusPort::Transfer(ULONG nCount, DeviceRequest* pRequests)
{
    return RunTransfer(nCount, pRequests, CheckRequestShape, [&](size_t n) -> HRESULT {
        CallScope call(*this);
        std::vector<Piece> pieces;
        std::vector<size_t> alone;
        for (size_t at = 0; at < n;) {
            // A run of reads, up to the next request that is not a read:
            // those that can share transactions share them, the others
            // (a read larger than one transaction, one refused) go alone.
            // Reads change nothing, so their order within the run does not
            // matter.
            pieces.clear();
            alone.clear();
            Piece piece;
            for (; at < n && pRequests[at].nKind == DeviceRequestRead; ++at) {
                if (PieceOf(pRequests[at], at, &piece)) pieces.push_back(piece);
                else alone.push_back(at);
            }
            if (!pieces.empty()) RETURN_IF_FAILED(ReadPieces(pRequests, pieces));
            for (size_t i : alone) RETURN_IF_FAILED(TransferAlone(pRequests[i]));
            if (at < n) RETURN_IF_FAILED(TransferAlone(pRequests[at++]));
        }
        return S_OK;
    });
}

// ---- the symbol service ------------------------------------------------------

// The tag map as the answerer's table: a tag's value is read and written
// through the image of its registers or bit.
class ModbusPort::Tags final : public symbol::SymbolTable {
public:
    explicit Tags(ModbusPort& port) : m_port(port) {}

    int size() const override { return static_cast<int>(m_port.m_tags.tags.size()); }
    int find(const std::string& name) const override { return m_port.m_tags.find(name); }

    symbol::Entry describe(int index) const override
    {
        const modbus::Tag& tag = m_port.m_tags.tags[static_cast<size_t>(index)];
        return {tag.name, tag.table->group, tag.image_offset(), tag.size, tag.type->code, 1};
    }

    int32_t read(int index, uint32_t length, uint8_t* out) override
    {
        return m_port.ReadTag(m_port.m_tags.tags[static_cast<size_t>(index)], length, out);
    }

    int32_t write(int index, uint32_t length, const uint8_t* data) override
    {
        return m_port.WriteTag(m_port.m_tags.tags[static_cast<size_t>(index)], length, data);
    }

private:
    ModbusPort& m_port;
};

HRESULT ModbusPort::AnswerSymbol(symbol::Op op, ULONG group, ULONG offset, ULONG readLength, ULONG* pnRead,
                                 BYTE* pReadData, ULONG writeLength, const BYTE* pWriteData)
{
    Tags tags(*this);
    const symbol::Answer a =
        symbol::answer(tags, m_handles, {op, group, offset, readLength, pWriteData, writeLength});
    if (pReadData && !a.bytes.empty()) std::memcpy(pReadData, a.bytes.data(), a.bytes.size());
    if (pnRead) *pnRead = static_cast<ULONG>(a.bytes.size());
    return a.status;
}

const modbus::Tag* ModbusPort::TagOfHandle(uint32_t handle) const
{
    const int index = m_handles.index_of(handle);
    return index < 0 ? nullptr : &m_tags.tags[static_cast<size_t>(index)];
}

HRESULT ModbusPort::ReadTag(const modbus::Tag& tag, ULONG length, BYTE* pData)
{
    std::vector<uint8_t> image(tag.table->registers ? 2u * tag.entries() : 1u);
    RETURN_IF_FAILED(ReadImage(*tag.table, tag.image_offset(), static_cast<uint32_t>(image.size()), image.data()));
    TagValue(tag, image.data(), length, pData);
    return S_OK;
}

void ModbusPort::TagValue(const modbus::Tag& tag, const uint8_t* image, ULONG length, BYTE* pData)
{
    std::vector<uint8_t> value(std::max<size_t>(tag.size, tag.table->registers ? 2u * tag.entries() : 1u));
    modbus::value_from_image(tag, image, value.data());
    std::memcpy(pData, value.data(), length);
}

HRESULT ModbusPort::WriteTag(const modbus::Tag& tag, ULONG length, const BYTE* pData)
{
    if (length == 0) return wire::kHrNoModbusForm;
    if (!tag.table->writable()) return wire::kHrReadOnlyTable;
    const bool numeric = tag.type->kind != symbol::TypeKind::String;
    if (numeric && length != tag.size) return wire::kHrOutOfRange;
    // Whole registers: a string shorter than its field, or a one-byte value,
    // is padded with zero bytes to the next register boundary.
    const uint32_t bytes = tag.table->registers ? (length + 1u) & ~1u : 1u;
    std::vector<uint8_t> value(pData, pData + length);
    value.resize(std::max<size_t>(bytes, tag.size), 0);
    std::vector<uint8_t> image(value.size(), 0);
    if (numeric) modbus::image_from_value(tag, value.data(), image.data());
    else image = value;
    return WriteImage(*tag.table, tag.image_offset(), bytes, image.data());
}

}  // namespace dz::router
