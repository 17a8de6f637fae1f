// The symbol service requests: the data-type table, the name bytes, the
// handle request and its release, and the lookup (handle and information
// requests) that ReadVar and WriteVar share. Free functions over the port:
// the class knows nothing of symbols.
//
// The count of bytes that a port reports is never examined: any router
// with these operations will do, also one that leaves the count alone.
// Receive buffers are cleared before each request instead, so that a reply
// shorter than asked reads as zero bytes, never as what the buffer held
// before: a short information reply gives data-type code 0, which is
// outside the table.
#include "symbols/symbol_service.h"

#include <cstring>
#include <cwchar>

#include "access/value_codec.h"

namespace dz {

namespace {

using symbol::DataTypeCode;

constexpr SymbolKind KindOf(symbol::TypeKind kind) noexcept
{
    switch (kind) {
    case symbol::TypeKind::Signed:
    case symbol::TypeKind::Unsigned: return SymbolKind::Integer;
    case symbol::TypeKind::Real: return SymbolKind::Real;
    case symbol::TypeKind::String: return SymbolKind::String;
    case symbol::TypeKind::Bool: return SymbolKind::Bool;
    }
    return SymbolKind::Integer;
}

// A row of the object's table: the code's automation type, its width and
// kind as the symbol service's table gives them.
constexpr SymbolType Row(DataTypeCode code, VARTYPE vt) noexcept
{
    const symbol::DataType* type = symbol::find_data_type(static_cast<uint32_t>(code));
    return SymbolType{code, KindOf(type->kind), type->width, vt};
}

constexpr SymbolType kSymbolTypes[] = {
    Row(DataTypeCode::Int16, VT_I2),
    Row(DataTypeCode::Int32, VT_I4),
    Row(DataTypeCode::Real32, VT_R4),
    Row(DataTypeCode::Real64, VT_R8),
    Row(DataTypeCode::Int8, VT_UI1),
    Row(DataTypeCode::UInt8, VT_UI1),
    Row(DataTypeCode::UInt16, VT_I2),
    Row(DataTypeCode::UInt32, VT_I4),
    Row(DataTypeCode::String, VT_BSTR),
    Row(DataTypeCode::Bool, VT_BOOL),
};
static_assert(sizeof kSymbolTypes / sizeof kSymbolTypes[0] ==
                  sizeof symbol::kDataTypes / sizeof symbol::kDataTypes[0],
              "an automation type for every data-type code");

}  // namespace

const SymbolType* FindSymbolType(ULONG nDataType) noexcept
{
    for (const SymbolType& type : kSymbolTypes) {
        if (static_cast<ULONG>(type.code) == nDataType) return &type;
    }
    return nullptr;
}

HRESULT SymbolName::Assign(BSTR sVarName) noexcept
{
    const UINT stored = sVarName ? SysStringLen(sVarName) : 0;
    const wchar_t* zero = stored ? std::wmemchr(sVarName, L'\0', stored) : nullptr;
    const int chars = static_cast<int>(zero ? zero - sVarName : stored);

    m_length = 0;
    m_heap.Reset();
    if (chars == 0) return S_OK;  // an empty name travels with L = 0
    int written = WideCharToMultiByte(CP_ACP, 0, sVarName, chars, reinterpret_cast<char*>(m_inline),
                                      kInlineBytes, nullptr, nullptr);
    if (written <= 0) {
        RETURN_LAST_ERROR_IF(GetLastError() != ERROR_INSUFFICIENT_BUFFER);
        const int needed = WideCharToMultiByte(CP_ACP, 0, sVarName, chars, nullptr, 0, nullptr, nullptr);
        RETURN_LAST_ERROR_IF(needed <= 0);
        if (!m_heap.Allocate(static_cast<size_t>(needed))) return E_OUTOFMEMORY;
        written = WideCharToMultiByte(CP_ACP, 0, sVarName, chars, reinterpret_cast<char*>(m_heap.Bytes()),
                                      needed, nullptr, nullptr);
        RETURN_LAST_ERROR_IF(written <= 0);
    }
    m_length = static_cast<ULONG>(written);
    return S_OK;
}

HRESULT SymbolHandle::Request(const SymbolName& name) noexcept
{
    unsigned char reply[symbol::kHandleSize] = {};
    ULONG nRead = 0;
    const HRESULT hr = m_pPort->ReadWrite(symbol::kIndexGroupSymbolHandle, 0, sizeof reply, &nRead, reply,
                                          name.Length(), name.Bytes());
    m_hSymbol = decode_le<uint32_t>(reply);
    return hr;
}

void SymbolHandle::Release() noexcept
{
    if (m_hSymbol == 0) return;
    unsigned char bytes[symbol::kHandleSize];
    encode_le<uint32_t>(m_hSymbol, bytes);
    m_hSymbol = 0;
    (void)m_pPort->Write(symbol::kIndexGroupFreeHandle, 0, sizeof bytes, bytes);
}

namespace {

// The information request: the variable's data-type code and size.
HRESULT GetSymbolInfo(DevicePort* pPort, const SymbolName& name, ULONG* pnDataType, ULONG* pnSize) noexcept
{
    HeapBlock reply;
    RETURN_HR_IF(E_OUTOFMEMORY, !reply.Allocate(kSymbolInfoReplyLength));
    std::memset(reply.Bytes(), 0, symbol::kInfoMinimumLength);  // the only bytes read below

    ULONG nRead = 0;
    const HRESULT hr = pPort->ReadWrite(symbol::kIndexGroupSymbolInfo, 0, kSymbolInfoReplyLength, &nRead,
                                        reply.Bytes(), name.Length(), name.Bytes());
    RETURN_IF_FAILED(hr);
    *pnDataType = decode_le<uint32_t>(reply.Bytes() + symbol::kInfoDataTypeAt);
    *pnSize = decode_le<uint32_t>(reply.Bytes() + symbol::kInfoSizeAt);
    return hr;
}

}  // namespace

HRESULT LookUpSymbol(DevicePort* pPort, BSTR sVarName, SymbolHandle* pHandle, const SymbolType** ppType,
                     ULONG* pnSize) noexcept
{
    SymbolName name;
    RETURN_IF_FAILED(name.Assign(sVarName));
    RETURN_HR_IF_NULL(E_POINTER, pPort);
    RETURN_IF_FAILED(pHandle->Request(name));
    ULONG nDataType = 0;
    RETURN_IF_FAILED(GetSymbolInfo(pPort, name, &nDataType, pnSize));
    *ppType = FindSymbolType(nDataType);
    RETURN_HR_IF_NULL(DISP_E_BADVARTYPE, *ppType);
    return S_OK;
}

}  // namespace dz
