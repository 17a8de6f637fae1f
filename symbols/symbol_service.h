// The controller's symbol service as ReadVar and WriteVar use it: the
// automation type of each data-type code (one table for both directions),
// the name bytes that the handle and information requests carry, and the
// symbol handle that every call gives back. The service's own facts (index
// groups, codes and widths, the information record) are in
// common/symbol_protocol.h.
//
// The design point: a handle is held by a SymbolHandle for exactly one call,
// so "released exactly once when not 0" holds on every path by construction;
// the release is the last device request of the call because everything
// else that talks to the port is done before the holder goes out of scope.
#pragma once

#include "com/com.h"
#include "DeviceRouter.h"
#include "common/status.h"
#include "common/symbol_protocol.h"

namespace dz {

// Bytes asked for by the information request.
const ULONG kSymbolInfoReplyLength = 65535;

// A string variable of size 0 has no room even for its terminating zero
// byte: WriteVar writes nothing and fails with kHrInsufficientBuffer
// (common/status.h).
using wire::kHrInsufficientBuffer;

// How a code's value is carried between controller bytes and automation.
enum class SymbolKind { Integer, Real, Bool, String };

struct SymbolType {
    symbol::DataTypeCode code;
    SymbolKind kind;
    ULONG bytes;  // bytes moved; 0 for strings, whose size is the variable's nSize
    VARTYPE vt;   // automation type in both directions
};

// The table entry for `nDataType`, or null for a code outside the table.
const SymbolType* FindSymbolType(ULONG nDataType) noexcept;

// The name as a request carries it: the text of sVarName up to its first
// zero character, in the ANSI code page (flags 0, no default character, so
// a character the code page lacks becomes its default character), with no
// terminating zero byte. Length() is the number of converted bytes: the
// number of characters in a single-byte code page, and the whole converted
// name in a double-byte one, so that no character is cut in half.
//
// A name whose bytes fit in the holder's own buffer (nearly every name) is
// converted once, straight into it, with no heap block; a longer one is
// measured first and converted into a heap block of its size.
class SymbolName {
public:
    // E_OUTOFMEMORY when the bytes cannot be held.
    HRESULT Assign(BSTR sVarName) noexcept;
    const unsigned char* Bytes() const noexcept { return m_heap.Bytes() ? m_heap.Bytes() : m_inline; }
    ULONG Length() const noexcept { return m_length; }

private:
    static constexpr int kInlineBytes = 128;
    unsigned char m_inline[kInlineBytes];
    HeapBlock m_heap;
    ULONG m_length = 0;
};

// A symbol handle for one call. Request() asks the controller for it; the
// destructor gives it back once if it is not 0, whatever happened between,
// and does not look at the result of the release.
class SymbolHandle {
public:
    explicit SymbolHandle(DevicePort* pPort) noexcept : m_pPort(pPort) {}
    ~SymbolHandle() { Release(); }
    SymbolHandle(const SymbolHandle&) = delete;
    SymbolHandle& operator=(const SymbolHandle&) = delete;

    // The handle request; the reply lands in the handle even when the
    // request fails, so that a handle the port wrote is still released.
    HRESULT Request(const SymbolName& name) noexcept;
    ULONG Get() const noexcept { return m_hSymbol; }

private:
    void Release() noexcept;

    DevicePort* m_pPort;
    ULONG m_hSymbol = 0;
};

// The opening of ReadVar and WriteVar: the name converted once, then on
// pPort the handle request and the information request; E_POINTER for a
// null pPort once the name is converted, and a data-type code outside the
// table is DISP_E_BADVARTYPE.
HRESULT LookUpSymbol(DevicePort* pPort, BSTR sVarName, SymbolHandle* pHandle, const SymbolType** ppType,
                     ULONG* pnSize) noexcept;

}  // namespace dz
