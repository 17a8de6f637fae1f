// The words of dzcli's command line: the element types and their methods,
// addresses by index group and offset or by Modbus table (hr:3), values as
// a script would pass them, and the texts that name an address, a call, a
// value or a failure. A word that does not parse is a UsageError.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>

#include "common/net_address.h"

namespace dz::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInternal = 3;

constexpr LONG kDefaultTargetPort = 7000;

// The element types and the methods of each: one table for reads, writes,
// array reads and array writes. The unsigned types use the methods of their
// width and show the bit pattern as an unsigned number; their writes are
// checked against the type's range here, since the methods take signed
// values (int8 is the controller's byte, 0 to 255, as the object hands it
// out).
struct ElementType {
    const wchar_t* word;
    const wchar_t* read;
    const wchar_t* write;
    const wchar_t* readArray;
    const wchar_t* writeArray;
    unsigned width;  // bytes per element, for the addresses printed
    bool isUnsigned;
};

const ElementType* FindType(const std::wstring& word);
bool IsBool(const ElementType& t);

// The four tables of a Modbus route, addressed by register or bit number
// (hr:3, co:7) instead of index group and byte offset.
struct ModbusTable {
    const wchar_t* prefix;
    uint32_t group;
    bool registers;  // 16-bit registers at byte offset 2k, else bits at byte k
};

// Where a read or write goes: an index group and byte offset, and, when it
// was given as hr:3 and the like, its table and register or bit number.
struct Place {
    LONG group = 0, offset = 0;
    const ModbusTable* table = nullptr;
    unsigned long number = 0;  // the register or bit
};

struct Options {
    std::wstring netId = dz::format_net_address(dz::kBuiltInNetId);
    LONG targetPort = kDefaultTargetPort;
    bool json = false;
    bool csv = false;      // read and watch: comma-separated values
    bool hex = false;      // integers shown in hex
    ULONG timeoutMs = 0;   // the request time-out of this run; 0: the router's
};

// A command line that cannot be run: the message goes to standard error.
struct UsageError {
    std::wstring message;
    std::wstring command;  // whose help to point at, or empty
};

// Decimal or 0x hex, from -2^31 to 2^32-1; the bit pattern as a LONG, as
// scripts pass index groups from 0x80000000 up.
bool ParseLong(const std::wstring& text, LONG* out);
bool ParseReal(const std::wstring& text, double* out);
bool ParseBool(const std::wstring& text, bool* out);
// A value as a script's literal would give it: a decimal number in the
// signed 32-bit range, or any 0x hex number up to 32 bits (its bit pattern),
// as VT_I4; any other number as VT_R8. False when the text is no number.
bool NumberVariant(const std::wstring& text, VARIANT* out);
bool BoolVariant(const std::wstring& text, VARIANT* out);
// The value of a write of an element type (a usage error if it is none).
void ElementVariant(const std::wstring& text, const ElementType& type, VARIANT* out);
LONG NeedLong(const std::wstring& text, const wchar_t* what, const wchar_t* command);
const ElementType& NeedType(const std::wstring& word, const wchar_t* command);
std::wstring Address(LONG group, LONG offset);

// The table of hr:3, co:7 and the like, or null for any other text.
const ModbusTable* FindModbusTable(const std::wstring& text);
// hr:3 as a place: register 3 is byte offset 6 of index group 0x3000.
Place ModbusPlace(const ModbusTable& m, const std::wstring& text, const wchar_t* command);
// The element types a table holds: registers 16 bits or more, bits as bool.
void CheckModbusType(const Place& p, const ElementType& type, const wchar_t* command);
// The default type of a table: uint16 for registers, bool for bits.
const ElementType& ModbusDefaultType(const ModbusTable& m);

// The place of element i of a run of `type` from p, as the user counts:
// "hr:5", or "0x2000:4".
std::wstring PlaceText(const Place& p, const ElementType& type, unsigned long i);
// The call as an error line names it: "ReadInt16 0x2000:4", and for hr:3
// "ReadInt16 hr:3 (0x3000:6)".
std::wstring CallText(const wchar_t* method, const Place& p, const ElementType& type);
// An integer read as an unsigned type: the same bits as an unsigned number.
void MakeUnsigned(VARIANT* v);
// A value as the output shows it: integers in hex with --hex ("0x9C40",
// every digit of the width), anything else as ValueText.
std::wstring ShownText(const VARIANT& v, bool hex);
// A field of comma-separated values, quoted where it must be.
std::wstring CsvField(const std::wstring& s);
// A value as a field: text bare (not quoted as ValueText quotes it).
std::wstring CsvValue(const VARIANT& v, bool hex);
// The local time with its date, for the time column: "2026-12-25 14:30:01.123".
std::wstring LocalDateTimeText();
std::wstring ErrorJson(const std::wstring& call, HRESULT hr);
// "0x80040802 DZ_E_OUT_OF_RANGE: The index offset ..."
std::wstring ErrorText(HRESULT hr);

}  // namespace dz::cli
