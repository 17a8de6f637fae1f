// The Modbus port (see modbus_port.h). Requests by address go to the four
// tables through their byte image; the symbol service's index groups are
// answered here from the tag map, each value request becoming reads or
// writes of the tag's registers or bit. Everything that has no Modbus form
// (run state, control, a bare command, ReadWrite by address) and every
// write that a Modbus device cannot take (an input table, a register write
// off a register boundary) is refused before anything is sent.
#include "modbus_port.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "com.h"
#include "config.h"
#include "module.h"
#include "status.h"
#include "symbol_protocol.h"

namespace dz::router {

using modbus::Function;
using modbus::Table;

class ModbusPort::Lock {
public:
    explicit Lock(CRITICAL_SECTION* cs) noexcept : m_cs(cs) { EnterCriticalSection(m_cs); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() { LeaveCriticalSection(m_cs); }

private:
    CRITICAL_SECTION* m_cs;
};

namespace {

constexpr size_t kMaxHandles = 4096;

// The whole file as bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::string* text)
{
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    UniqueHandle file(h);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > 16 * 1024 * 1024) return false;
    text->resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!text->empty() && (!ReadFile(file.Get(), &(*text)[0], static_cast<DWORD>(text->size()), &got, nullptr) ||
                           got != text->size()))
        return false;
    return true;
}

void PutLe16(uint8_t* p, uint16_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t GetLe16(const uint8_t* p) noexcept
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

ModbusPort::ModbusPort(const Endpoint& endpoint, const Settings& settings)
    : m_endpoint(endpoint), m_settings(settings)
{
    InitializeCriticalSection(&m_lock);
    LockModule();
}

ModbusPort::~ModbusPort()
{
    m_connection.Close();
    DeleteCriticalSection(&m_lock);
    UnlockModule();
}

HRESULT ModbusPort::Create(const Endpoint& endpoint, const Settings& settings, DevicePort** ppPort) noexcept
{
    *ppPort = nullptr;
    return com_boundary([&]() -> HRESULT {
        modbus::TagMap tags;
        if (!endpoint.tagMap.empty()) {
            std::string text;
            if (!ReadWholeFile(endpoint.tagMap, &text)) return wire::kHrInvalidData;
            try {
                tags = modbus::parse_tag_map(text);
            } catch (const controller::ConfigError&) {
                return wire::kHrInvalidData;
            }
        }
        ComPtr<DevicePort> port;
        port.Attach(new ModbusPort(endpoint, settings));
        ModbusPort* p = static_cast<ModbusPort*>(port.Get());
        p->m_tags = std::move(tags);
        RETURN_IF_FAILED(p->m_connection.Open(p->m_endpoint, p->m_settings.connectTimeoutMs));
        *ppPort = port.Detach();
        return S_OK;
    });
}

STDMETHODIMP ModbusPort::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_DevicePort)) {
        *ppv = static_cast<DevicePort*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ModbusPort::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_nRefs)); }

STDMETHODIMP_(ULONG) ModbusPort::Release()
{
    const LONG n = InterlockedDecrement(&m_nRefs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

DWORD ModbusPort::TimeoutMs() const noexcept
{
    return m_nTimeoutMs != 0 ? m_nTimeoutMs : m_settings.timeoutMs;
}

HRESULT ModbusPort::Transact(const modbus::Request& request, modbus::Reply* reply)
{
    if (!m_connection.IsReadyForRequest()) {
        // Nothing of this request has left yet, so a new connection is safe.
        RETURN_IF_FAILED(m_connection.Open(m_endpoint, m_settings.connectTimeoutMs));
    }
    RETURN_IF_FAILED(m_connection.Exchange(m_endpoint.unit, request, TimeoutMs(), reply));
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
    std::vector<uint16_t> registers(table.registers ? table.most_read : 0);
    for (uint32_t done = 0; done < count;) {
        const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(count - done, table.most_read));
        const modbus::Request request{table.read, static_cast<uint16_t>(first + done), n};
        modbus::Reply reply;
        RETURN_IF_FAILED(Transact(request, &reply));
        if (table.registers) {
            modbus::read_registers(reply, n, registers.data());
            for (uint16_t i = 0; i < n; ++i) PutLe16(target + 2u * (done + i), registers[i]);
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
    if (!table.writable) return wire::kHrReadOnlyTable;
    if (table.registers && (offset % 2 != 0 || length % 2 != 0)) return wire::kHrOddRegisterWrite;
    uint32_t first = 0, count = 0;
    if (!modbus::entries_of(table, offset, length, &first, &count)) return wire::kHrOutOfRange;
    std::vector<uint16_t> registers(table.registers ? table.most_written : 0);
    for (uint32_t done = 0; done < count;) {
        const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(count - done, table.most_written));
        modbus::Request request{n == 1 ? table.write_one : table.write_many, static_cast<uint16_t>(first + done), n};
        if (table.registers) {
            for (uint16_t i = 0; i < n; ++i) registers[i] = GetLe16(data + 2u * (done + i));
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
        Lock lock(&m_lock);
        if (nIndexGroup == symbol::kIndexGroupSymbolValue) return WriteTag(nIndexOffset, nLength, pData);
        if (nIndexGroup == symbol::kIndexGroupFreeHandle) return FreeHandle(nIndexOffset, nLength, pData);
        if (symbol::is_symbol_group(nIndexGroup)) return wire::kHrUnsupported;
        const Table* table = modbus::find_table_by_group(nIndexGroup);
        if (!table) return wire::kHrUnknownIndexGroup;
        if (nLength == 0) return wire::kHrNoModbusForm;  // a bare command
        return WriteImage(*table, nIndexOffset, nLength, pData);
    });
}

STDMETHODIMP ModbusPort::Read(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, ULONG* pnRead, BYTE* pData)
{
    if (!pnRead) return E_POINTER;
    *pnRead = 0;
    if (!pData && nLength) return E_POINTER;
    return com_boundary([&]() -> HRESULT {
        Lock lock(&m_lock);
        if (nIndexGroup == symbol::kIndexGroupSymbolValue) return ReadTag(nIndexOffset, nLength, pnRead, pData);
        if (symbol::is_symbol_group(nIndexGroup)) return wire::kHrUnsupported;
        const Table* table = modbus::find_table_by_group(nIndexGroup);
        if (!table) return wire::kHrUnknownIndexGroup;
        if (nLength == 0) return S_OK;
        RETURN_IF_FAILED(ReadImage(*table, nIndexOffset, nLength, pData));
        *pnRead = nLength;
        return S_OK;
    });
}

STDMETHODIMP ModbusPort::ReadWrite(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nReadLength, ULONG* pnRead,
                                   BYTE* pReadData, ULONG nWriteLength, const BYTE* pWriteData)
{
    if (!pnRead) return E_POINTER;
    *pnRead = 0;
    if ((!pReadData && nReadLength) || (!pWriteData && nWriteLength)) return E_POINTER;
    return com_boundary([&]() -> HRESULT {
        Lock lock(&m_lock);
        if (nIndexGroup == symbol::kIndexGroupSymbolHandle || nIndexGroup == symbol::kIndexGroupSymbolInfo)
            return SymbolByName(nIndexGroup, nIndexOffset, nReadLength, pnRead, pReadData, nWriteLength, pWriteData);
        if (symbol::is_symbol_group(nIndexGroup)) return wire::kHrUnsupported;
        if (!modbus::find_table_by_group(nIndexGroup)) return wire::kHrUnknownIndexGroup;
        return wire::kHrNoModbusForm;
    });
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

STDMETHODIMP ModbusPort::SetTimeout(ULONG nMilliseconds)
{
    Lock lock(&m_lock);
    m_nTimeoutMs = nMilliseconds;
    return S_OK;
}

STDMETHODIMP ModbusPort::GetTimeout(ULONG* pnMilliseconds)
{
    if (!pnMilliseconds) return E_POINTER;
    Lock lock(&m_lock);
    *pnMilliseconds = TimeoutMs();
    return S_OK;
}

STDMETHODIMP ModbusPort::Reset()
{
    Lock lock(&m_lock);
    m_connection.Close();
    return S_OK;
}

// ---- the symbol service ------------------------------------------------------

const modbus::Tag* ModbusPort::TagOfHandle(uint32_t handle) const
{
    const auto it = m_handles.find(handle);
    return it == m_handles.end() ? nullptr : &m_tags.tags[it->second];
}

HRESULT ModbusPort::SymbolByName(ULONG group, ULONG offset, ULONG readLength, ULONG* pnRead, BYTE* pReadData,
                                 ULONG writeLength, const BYTE* pWriteData)
{
    if (offset != 0) return wire::kHrOutOfRange;
    // The name: the bytes up to the first zero byte.
    const BYTE* end = writeLength ? static_cast<const BYTE*>(std::memchr(pWriteData, 0, writeLength)) : nullptr;
    const std::string name(reinterpret_cast<const char*>(pWriteData),
                           end ? static_cast<size_t>(end - pWriteData) : writeLength);
    const int index = m_tags.find(name);
    if (index < 0) return wire::kHrUnknownSymbol;
    const modbus::Tag& tag = m_tags.tags[static_cast<size_t>(index)];

    if (group == symbol::kIndexGroupSymbolHandle) {
        if (readLength < 4) return wire::kHrOutOfRange;
        if (m_handles.size() >= kMaxHandles) return wire::kHrTooManyHandles;
        uint32_t handle = m_nextHandle;
        while (handle == 0 || m_handles.count(handle)) ++handle;
        m_nextHandle = handle + 1;
        m_handles.emplace(handle, static_cast<size_t>(index));
        put_u32(pReadData, handle);
        *pnRead = 4;
        return S_OK;
    }
    if (readLength < symbol::kInfoMinimumLength) return wire::kHrOutOfRange;
    const std::vector<uint8_t> record = symbol::encode_info_record(
        tag.name, tag.table->group, tag.image_offset(), tag.size, tag.type->code, 1);
    const ULONG n = std::min<ULONG>(readLength, static_cast<ULONG>(record.size()));
    std::memcpy(pReadData, record.data(), n);
    *pnRead = n;
    return S_OK;
}

HRESULT ModbusPort::ReadTag(ULONG handle, ULONG length, ULONG* pnRead, BYTE* pData)
{
    const modbus::Tag* tag = TagOfHandle(handle);
    if (!tag) return wire::kHrInvalidHandle;
    if (length > tag->size) return wire::kHrOutOfRange;
    if (length == 0) return S_OK;
    std::vector<uint8_t> image(tag->table->registers ? 2u * tag->entries() : 1u);
    RETURN_IF_FAILED(ReadImage(*tag->table, tag->image_offset(), static_cast<uint32_t>(image.size()), image.data()));
    std::vector<uint8_t> value(std::max<size_t>(tag->size, image.size()));
    modbus::value_from_image(*tag, image.data(), value.data());
    std::memcpy(pData, value.data(), length);
    *pnRead = length;
    return S_OK;
}

HRESULT ModbusPort::WriteTag(ULONG handle, ULONG length, const BYTE* pData)
{
    const modbus::Tag* tag = TagOfHandle(handle);
    if (!tag) return wire::kHrInvalidHandle;
    if (length > tag->size) return wire::kHrOutOfRange;
    if (length == 0) return wire::kHrNoModbusForm;
    if (!tag->table->writable) return wire::kHrReadOnlyTable;
    const bool numeric = tag->type->kind != symbol::TypeKind::String;
    if (numeric && length != tag->size) return wire::kHrOutOfRange;
    // Whole registers: a string shorter than its field, or a one-byte value,
    // is padded with zero bytes to the next register boundary.
    const uint32_t bytes = tag->table->registers ? (length + 1u) & ~1u : 1u;
    std::vector<uint8_t> value(std::max<size_t>(bytes, tag->size), 0);
    std::memcpy(value.data(), pData, length);
    std::vector<uint8_t> image(value.size(), 0);
    if (numeric) modbus::image_from_value(*tag, value.data(), image.data());
    else image = value;
    return WriteImage(*tag->table, tag->image_offset(), bytes, image.data());
}

HRESULT ModbusPort::FreeHandle(ULONG offset, ULONG length, const BYTE* pData)
{
    if (offset != 0 || length != 4) return wire::kHrOutOfRange;
    if (m_handles.erase(get_u32(pData)) == 0) return wire::kHrInvalidHandle;
    return S_OK;
}

}  // namespace dz::router
