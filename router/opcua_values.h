// Values between an OPC UA server and the object, shared by the OPC UA
// port's requests by name and by address: the ten types of the symbol
// service as the built-in types of node DataTypes, and one element's bytes
// each way. Numbers move as the bytes of their data-type code (reals as
// their bits), a Boolean as one byte, strings in the ANSI code page as the
// object expects them (UTF-8 on the server), each in a field of its own
// size: its text and a zero byte.
#pragma once

#include <cstdint>

#include "router/opcua/opcua_binary.h"
#include "common/symbol_protocol.h"

namespace dz::router {

// The bytes of a String node for the symbol service (each element of a
// String array): its text in the ANSI code page and a zero byte.
constexpr uint32_t kStringSize = 256;

// One of the ten types: a node's DataType (the built-in type's own node in
// namespace 0) and its data-type code.
struct TypeRow {
    opcua::BuiltinType type;
    symbol::DataTypeCode code;
};

// The row of a DataType node, of a DataType attribute's value (a NodeId in
// its own encoding), of a data-type code; nullptr for any other.
const TypeRow* TypeOfDataType(const opcua::NodeId& dataType);
const TypeRow* TypeOfDataTypeValue(const opcua::Variant& value);
const TypeRow* TypeOfCode(uint32_t code);

// The element size of a node's values for the symbol service.
uint32_t ElementSize(const symbol::DataType& t);

// One element's bytes from the server's value, in a field of `size` bytes
// for a string.
void ElementBytes(const symbol::DataType& t, const opcua::Scalar& s, uint8_t* out, uint32_t size = kStringSize);

// One element from the object's bytes: `length` of them (a string's up to
// its first zero byte).
opcua::Scalar ElementOf(const symbol::DataType& t, const uint8_t* data, uint32_t length);

}  // namespace dz::router
