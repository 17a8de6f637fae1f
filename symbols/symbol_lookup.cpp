// The symbol service requests: the data-type table, the name bytes, the
// handle request and its release, and GetSymbolInfo, the information
// request that ReadVar and WriteVar share.
//
// The information reply is trusted only as far as the port says it wrote:
// a reply shorter than 20 bytes is refused with kSymbolInfoTooShort rather
// than read from a buffer whose content is not the controller's.
#include "DaZozozoSync.h"

#include <cwchar>

#include "symbol_service.h"
#include "value_codec.h"

namespace dz {

namespace {

const SymbolType kSymbolTypes[] = {
    {SymbolDataType::Int16, SymbolKind::Integer, 2, VT_I2},
    {SymbolDataType::Int32, SymbolKind::Integer, 4, VT_I4},
    {SymbolDataType::Real32, SymbolKind::Real, 4, VT_R4},
    {SymbolDataType::Real64, SymbolKind::Real, 8, VT_R8},
    {SymbolDataType::Int8, SymbolKind::Integer, 1, VT_UI1},
    {SymbolDataType::UInt8, SymbolKind::Integer, 1, VT_UI1},
    {SymbolDataType::UInt16, SymbolKind::Integer, 2, VT_I2},
    {SymbolDataType::UInt32, SymbolKind::Integer, 4, VT_I4},
    {SymbolDataType::String, SymbolKind::String, 0, VT_BSTR},
    {SymbolDataType::Bool, SymbolKind::Bool, 1, VT_BOOL},
};

}  // namespace

const SymbolType* FindSymbolType(ULONG nDataType) noexcept
{
    for (const SymbolType& type : kSymbolTypes) {
        if (static_cast<ULONG>(type.code) == nDataType) return &type;
    }
    return nullptr;
}

HRESULT LastErrorHr() noexcept
{
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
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
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return LastErrorHr();
        const int needed = WideCharToMultiByte(CP_ACP, 0, sVarName, chars, nullptr, 0, nullptr, nullptr);
        if (needed <= 0) return LastErrorHr();
        if (!m_heap.Allocate(static_cast<size_t>(needed))) return E_OUTOFMEMORY;
        written = WideCharToMultiByte(CP_ACP, 0, sVarName, chars, reinterpret_cast<char*>(m_heap.Bytes()),
                                      needed, nullptr, nullptr);
        if (written <= 0) return LastErrorHr();
    }
    m_length = static_cast<ULONG>(written);
    return S_OK;
}

HRESULT SymbolHandle::Request(const SymbolName& name) noexcept
{
    unsigned char reply[4] = {};
    ULONG nRead = 0;
    const HRESULT hr = m_pPort->ReadWrite(IndexGroupSymbolHandle, 0, sizeof reply, &nRead, reply,
                                          name.Length(), name.Bytes());
    m_hSymbol = decode_le<uint32_t>(reply);
    return hr;
}

void SymbolHandle::Release() noexcept
{
    if (m_hSymbol == 0) return;
    unsigned char bytes[4];
    encode_le<uint32_t>(m_hSymbol, bytes);
    m_hSymbol = 0;
    (void)m_pPort->Write(IndexGroupFreeHandle, 0, sizeof bytes, bytes);
}

HRESULT DaZozozoSync::GetSymbolInfo(BSTR sVarName, ULONG* pnDataType, ULONG* pnSize) noexcept
{
    SymbolName name;
    RETURN_IF_FAILED(name.Assign(sVarName));
    HeapBlock reply;
    RETURN_HR_IF(E_OUTOFMEMORY, !reply.Allocate(kSymbolInfoReplyLength));
    RETURN_HR_IF_NULL(E_POINTER, m_spPort.Get());

    ULONG nRead = 0;
    const HRESULT hr = m_spPort->ReadWrite(IndexGroupSymbolInfo, 0, kSymbolInfoReplyLength, &nRead,
                                           reply.Bytes(), name.Length(), name.Bytes());
    RETURN_IF_FAILED(hr);
    RETURN_HR_IF(kSymbolInfoTooShort, nRead < kSymbolInfoMinimumLength);
    *pnDataType = decode_le<uint32_t>(reply.Bytes() + kSymbolInfoDataTypeAt);
    *pnSize = decode_le<uint32_t>(reply.Bytes() + kSymbolInfoSizeAt);
    return hr;
}

HRESULT DaZozozoSync::LookUpSymbol(BSTR sVarName, const SymbolName& name, SymbolHandle* pHandle,
                                   const SymbolType** ppType, ULONG* pnSize) noexcept
{
    RETURN_IF_FAILED(pHandle->Request(name));
    ULONG nDataType = 0;
    RETURN_IF_FAILED(GetSymbolInfo(sVarName, &nDataType, pnSize));
    *ppType = FindSymbolType(nDataType);
    RETURN_HR_IF_NULL(DISP_E_BADVARTYPE, *ppType);
    return S_OK;
}

}  // namespace dz
