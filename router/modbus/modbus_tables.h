// The four Modbus tables as index groups of a Modbus route, and the byte
// image through which an index offset addresses them: register k occupies
// bytes 2k (its low byte) and 2k+1 (its high byte), so a 32-bit value at
// offset 2k takes registers k (low word) and k+1; coil or input k occupies
// byte k, 0 or 1. Plain C++17, no Windows header.
#pragma once

#include <cstdint>

#include "modbus_codec.h"

namespace dz::modbus {

inline constexpr uint32_t kIndexGroupHoldingRegisters = 0x3000;
inline constexpr uint32_t kIndexGroupInputRegisters = 0x3001;
inline constexpr uint32_t kIndexGroupCoils = 0x3002;
inline constexpr uint32_t kIndexGroupDiscreteInputs = 0x3003;

enum class TableKind { HoldingRegisters, InputRegisters, Coils, DiscreteInputs };

struct Table {
    TableKind kind;
    uint32_t group;
    const char* name;       // as a tag map names it
    bool registers;         // 16-bit words, else bits
    bool writable;
    Function read;
    Function write_one;     // 0 when not writable
    Function write_many;
    uint16_t most_read;     // per transaction
    uint16_t most_written;
};

inline constexpr Table kTables[] = {
    {TableKind::HoldingRegisters, kIndexGroupHoldingRegisters, "holding", true, true,
     Function::ReadHoldingRegisters, Function::WriteSingleRegister, Function::WriteMultipleRegisters,
     kMaxReadRegisters, kMaxWriteRegisters},
    {TableKind::InputRegisters, kIndexGroupInputRegisters, "input", true, false,
     Function::ReadInputRegisters, Function::ReadInputRegisters, Function::ReadInputRegisters,
     kMaxReadRegisters, 0},
    {TableKind::Coils, kIndexGroupCoils, "coil", false, true,
     Function::ReadCoils, Function::WriteSingleCoil, Function::WriteMultipleCoils, kMaxReadBits, kMaxWriteCoils},
    {TableKind::DiscreteInputs, kIndexGroupDiscreteInputs, "discrete", false, false,
     Function::ReadDiscreteInputs, Function::ReadDiscreteInputs, Function::ReadDiscreteInputs, kMaxReadBits, 0},
};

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
