// The four Modbus tables as index groups of a Modbus route, and the byte
// image through which an index offset addresses them: register k occupies
// bytes 2k (its low byte) and 2k+1 (its high byte), so a 32-bit value at
// offset 2k takes registers k (low word) and k+1; coil or input k occupies
// byte k, 0 or 1. Plain C++17, no Windows header.
#pragma once

#include <cstdint>

#include "router/modbus/modbus_codec.h"

namespace dz::modbus {

inline constexpr uint32_t kIndexGroupHoldingRegisters = 0x3000;
inline constexpr uint32_t kIndexGroupInputRegisters = 0x3001;
inline constexpr uint32_t kIndexGroupCoils = 0x3002;
inline constexpr uint32_t kIndexGroupDiscreteInputs = 0x3003;

enum class TableKind { HoldingRegisters, InputRegisters, Coils, DiscreteInputs };

// A table's functions; its limits per transaction are theirs (kFunctions).
struct Table {
    TableKind kind;
    uint32_t group;
    const char* name;       // as a tag map names it
    bool registers;         // 16-bit words, else bits
    Function read;
    Function write_one;     // Function::None for a table that cannot be written
    Function write_many;

    constexpr bool writable() const noexcept { return write_many != Function::None; }
    constexpr uint16_t most_read() const noexcept { return max_count(read); }
    constexpr uint16_t most_written() const noexcept { return max_count(write_many); }  // 0: not writable
};

inline constexpr Table kTables[] = {
    {TableKind::HoldingRegisters, kIndexGroupHoldingRegisters, "holding", true, Function::ReadHoldingRegisters,
     Function::WriteSingleRegister, Function::WriteMultipleRegisters},
    {TableKind::InputRegisters, kIndexGroupInputRegisters, "input", true, Function::ReadInputRegisters,
     Function::None, Function::None},
    {TableKind::Coils, kIndexGroupCoils, "coil", false, Function::ReadCoils, Function::WriteSingleCoil,
     Function::WriteMultipleCoils},
    {TableKind::DiscreteInputs, kIndexGroupDiscreteInputs, "discrete", false, Function::ReadDiscreteInputs,
     Function::None, Function::None},
};

// Each table's functions move what the table holds, in the forms their
// places say.
constexpr bool tables_agree_with_their_functions() noexcept
{
    for (const Table& t : kTables) {
        const FunctionFacts* read = find_function(t.read);
        if (!read || read->form != FunctionForm::Read || read->bits == t.registers) return false;
        if (t.writable()) {
            const FunctionFacts* one = find_function(t.write_one);
            const FunctionFacts* many = find_function(t.write_many);
            if (!one || one->form != FunctionForm::WriteOne || one->bits == t.registers) return false;
            if (!many || many->form != FunctionForm::WriteMany || many->bits == t.registers) return false;
        } else if (t.write_one != Function::None) {
            return false;
        }
    }
    return true;
}
static_assert(tables_agree_with_their_functions(), "a table's functions do not fit it");

inline const Table* find_table_by_group(uint32_t group) noexcept
{
    for (const Table& t : kTables)
        if (t.group == group) return &t;
    return nullptr;
}

// The span of registers or bits that a byte range of a table's image
// touches: `first` and `count` entries. False when the range is empty or
// reaches past entry 65535.
inline bool entries_of(const Table& t, uint32_t offset, uint32_t length, uint32_t* first, uint32_t* count) noexcept
{
    if (length == 0) return false;
    const uint64_t last_byte = static_cast<uint64_t>(offset) + length - 1;
    const uint64_t a = t.registers ? offset / 2u : offset;
    const uint64_t b = t.registers ? last_byte / 2u : last_byte;
    if (b > 0xFFFF) return false;
    *first = static_cast<uint32_t>(a);
    *count = static_cast<uint32_t>(b - a + 1);
    return true;
}

}  // namespace dz::modbus
