// Values between an OPC UA server and the object (see opcua_values.h).
#include <winsock2.h>
#include <windows.h>

#include "router/opcua_values.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/little_endian.h"

namespace dz::router {

namespace ua = opcua;

namespace {

// Converts single values between OPC UA scalars and the object's raw bytes, and finds the type
// both sides share. The TypeOf functions search this one table by node or by code; the pointers
// they return lead into it and stay valid for the life of the program. ElementBytes and ElementOf
// are the two directions for one element: both pass strings through Recode and reduce a Boolean to
// 0 or 1.
constexpr TypeRow kTypes[] = {
    {ua::BuiltinType::Boolean, symbol::DataTypeCode::Bool},   {ua::BuiltinType::SByte, symbol::DataTypeCode::Int8},
    {ua::BuiltinType::Byte, symbol::DataTypeCode::UInt8},     {ua::BuiltinType::Int16, symbol::DataTypeCode::Int16},
    {ua::BuiltinType::UInt16, symbol::DataTypeCode::UInt16},  {ua::BuiltinType::Int32, symbol::DataTypeCode::Int32},
    {ua::BuiltinType::UInt32, symbol::DataTypeCode::UInt32},  {ua::BuiltinType::Float, symbol::DataTypeCode::Real32},
    {ua::BuiltinType::Double, symbol::DataTypeCode::Real64},  {ua::BuiltinType::String, symbol::DataTypeCode::String},
};

// Text between UTF-8 (the server's) and the ANSI code page (the object's).
std::string Recode(const std::string& text, UINT from, UINT to)
{
    // The conversion call fails on a length of 0, so empty text is returned before it.
    if (text.empty()) return text;
    const int units = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) return std::string();
    // The lengths passed are explicit, so neither buffer counts a terminating zero.
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    const int bytes = WideCharToMultiByte(to, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(to, 0, wide.data(), units, &out[0], bytes, nullptr, nullptr);
    return out;
}

}  // namespace

const TypeRow* TypeOfDataType(const ua::NodeId& dataType)
{
    // The same number in another namespace names a different node, so only namespace 0 may match.
    if (dataType.kind != ua::NodeId::Kind::Numeric || dataType.ns != 0) return nullptr;
    for (const TypeRow& t : kTypes)
        if (static_cast<uint32_t>(t.type) == dataType.numeric) return &t;
    return nullptr;
}

const TypeRow* TypeOfDataTypeValue(const ua::Variant& value)
{
    if (value.type != ua::BuiltinType::NodeId || value.is_array || value.values.empty()) return nullptr;
    // The NodeId arrives as its own encoding: read it back.
    const std::string& bytes = value.values[0].bytes.value;
    ua::Reader r(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const ua::NodeId type = r.node_id();
    // Bytes left over after the NodeId make the value no match.
    return r.at_end() ? TypeOfDataType(type) : nullptr;
}

const TypeRow* TypeOfCode(uint32_t code)
{
    for (const TypeRow& t : kTypes)
        if (static_cast<uint32_t>(t.code) == code) return &t;
    return nullptr;
}

uint32_t ElementSize(const symbol::DataType& t)
{
    return t.kind == symbol::TypeKind::String ? kStringSize : t.width;
}

void ElementBytes(const symbol::DataType& t, const ua::Scalar& s, uint8_t* out, uint32_t size)
{
    switch (t.kind) {
    case symbol::TypeKind::String: {
        const std::string text = Recode(s.bytes.value, CP_UTF8, CP_ACP);
        // size must be at least 1, or size - 1 wraps. With 256, a text of 300 bytes is cut to 255
        // and the zero byte goes to out[255]. Bytes after the zero are not written.
        const size_t n = std::min<size_t>(text.size(), size - 1);
        std::memcpy(out, text.data(), n);
        out[n] = 0;
        break;
    }
    case symbol::TypeKind::Bool: out[0] = s.bits != 0 ? 1 : 0; break;
    default: encode_le_low_bytes(s.bits, out, t.width); break;
    }
}

ua::Scalar ElementOf(const symbol::DataType& t, const uint8_t* data, uint32_t length)
{
    ua::Scalar s;
    if (t.kind == symbol::TypeKind::String) {
        const void* zero = std::memchr(data, 0, length);
        // Without a zero byte the whole length is text.
        const size_t n = zero ? static_cast<const uint8_t*>(zero) - data : length;
        s.bytes = ua::Bytes(Recode(std::string(reinterpret_cast<const char*>(data), n), CP_ACP, CP_UTF8));
        return s;
    }
    // Low byte first: 0x34, 0x12 in a two-byte type gives 0x1234. There is no sign extension:
    // Int16 -1 sets just the low 16 bits. length is not checked here, so data must hold t.width
    // bytes. The cast comes before the shift because an int is too narrow for shifts of up to 56.
    for (uint32_t i = 0; i < t.width; ++i) s.bits |= static_cast<uint64_t>(data[i]) << (8 * i);
    if (t.kind == symbol::TypeKind::Bool) s.bits = s.bits != 0 ? 1 : 0;
    return s;
}

}  // namespace dz::router
