// The OPC UA binary encoding of the built-in types that the client uses:
// integers and reals little-endian, strings and byte strings with an Int32
// length (-1 for null), NodeId in each of its six encodings, ExpandedNodeId,
// QualifiedName, LocalizedText, ExtensionObject, Variant (scalars and
// arrays), DataValue, and DiagnosticInfo as far as a reply needs skipping.
//
// The Reader never reads past the bytes it was given: each read checks the
// bytes left first, and the first failure sticks (every later read yields a
// zero value), so a decoder reads a whole structure and looks once at ok()
// at its end. Lengths and counts from the wire are checked against the bytes
// left before anything is allocated for them, and nesting (a Variant in a
// DataValue in a Variant, inner DiagnosticInfos) is bounded. Plain C++17, no
// Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dz::opcua {

// The built-in type ids (the low six bits of a Variant's encoding byte).
enum class BuiltinType : uint8_t {
    Null = 0,
    Boolean = 1,
    SByte = 2,
    Byte = 3,
    Int16 = 4,
    UInt16 = 5,
    Int32 = 6,
    UInt32 = 7,
    Int64 = 8,
    UInt64 = 9,
    Float = 10,
    Double = 11,
    String = 12,
    DateTime = 13,
    Guid = 14,
    ByteString = 15,
    XmlElement = 16,
    NodeId = 17,
    ExpandedNodeId = 18,
    StatusCode = 19,
    QualifiedName = 20,
    LocalizedText = 21,
    ExtensionObject = 22,
    DataValue = 23,
    Variant = 24,
    DiagnosticInfo = 25,
};
inline constexpr uint8_t kLastBuiltinType = 25;

// How deep structures may nest in a message before it is refused.
inline constexpr int kMaxNesting = 16;

// A String or ByteString, which the encoding tells apart from an empty one
// when it is null (length -1).
struct Bytes {
    std::string value;
    bool null = true;

    Bytes() = default;
    Bytes(std::string v) : value(std::move(v)), null(false) {}
    Bytes(const char* v) : value(v), null(false) {}
    bool operator==(const Bytes& o) const { return null == o.null && value == o.value; }
    bool operator!=(const Bytes& o) const { return !(*this == o); }
};

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    bool operator==(const Guid& o) const;
};

// A NodeId of any identifier type. The encoder picks the smallest binary
// form for a numeric id; the decoder reads all six forms.
struct NodeId {
    enum class Kind : uint8_t { Numeric = 0, String = 3, Guid = 4, Opaque = 5 };
    Kind kind = Kind::Numeric;
    uint16_t ns = 0;
    uint32_t numeric = 0;
    std::string text;  // the String id, or the Opaque id's bytes
    Guid guid;

    static NodeId Num(uint16_t ns, uint32_t id)
    {
        NodeId n;
        n.ns = ns;
        n.numeric = id;
        return n;
    }
    static NodeId Str(uint16_t ns, std::string id)
    {
        NodeId n;
        n.kind = Kind::String;
        n.ns = ns;
        n.text = std::move(id);
        return n;
    }
    bool is_null() const { return kind == Kind::Numeric && ns == 0 && numeric == 0; }
    bool operator==(const NodeId& o) const;
    bool operator!=(const NodeId& o) const { return !(*this == o); }
};

// The standard text form: `ns=2;s=Line1.speed`, `i=85`, `ns=3;g=...`,
// `ns=1;b=<base64>`; the namespace part is left out for namespace 0.
std::string to_text(const NodeId& id);
// Parses that form, `ns=` optional. False for anything else.
bool parse_node_id(const std::string& text, NodeId& out);

struct ExpandedNodeId {
    NodeId id;
    Bytes namespace_uri;      // null when absent
    uint32_t server_index = 0;
};

struct QualifiedName {
    uint16_t ns = 0;
    Bytes name;
};

struct LocalizedText {
    Bytes locale;  // null when absent
    Bytes text;    // null when absent
};

// An ExtensionObject: the encoding's NodeId and its body as bytes (a
// binary body, or an XML one when `xml`); no body at all when `has_body` is
// false.
struct ExtensionObject {
    NodeId type_id;
    bool has_body = false;
    bool xml = false;
    std::string body;
};

// One Variant element. Numbers, Boolean, StatusCode and DateTime are held
// as their bits in `bits` (reals as their IEEE bit patterns, signed numbers
// sign-extended); String, ByteString and XmlElement in `bytes`; any other
// type as its own encoded bytes in `bytes.value`, so that a value of a type
// the client does not use still decodes, re-encodes and compares.
struct Scalar {
    uint64_t bits = 0;
    Bytes bytes;
    bool operator==(const Scalar& o) const { return bits == o.bits && bytes == o.bytes; }
};

struct Variant {
    BuiltinType type = BuiltinType::Null;
    bool is_array = false;
    bool null_array = false;          // an array of length -1
    std::vector<Scalar> values;       // one for a scalar (none for Null)
    std::vector<int32_t> dimensions;  // a matrix's; empty for a plain array

    bool is_empty() const { return type == BuiltinType::Null; }
};

// A Variant of one number (bits as Scalar holds them) or one string.
Variant scalar_variant(BuiltinType type, uint64_t bits);
Variant string_variant(const std::string& text);

struct DataValue {
    bool has_value = false;
    Variant value;
    uint32_t status = 0;  // Good when absent
    int64_t source_timestamp = 0;
    int64_t server_timestamp = 0;
    uint16_t source_picoseconds = 0;
    uint16_t server_picoseconds = 0;
};

// ---- encoding ---------------------------------------------------------------
// Appends to a byte vector. May throw std::bad_alloc.
class Writer {
public:
    std::vector<uint8_t>& bytes() { return m_out; }
    size_t size() const { return m_out.size(); }

    void u8(uint8_t v) { m_out.push_back(v); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void f64(double v);
    void raw(const void* data, size_t size);
    void string(const Bytes& s);
    void string(const std::string& s) { string(Bytes(s)); }
    void string(const char* s) { string(Bytes(s)); }
    void null_string() { i32(-1); }
    void guid(const Guid& g);
    void node_id(const NodeId& id);
    void expanded_node_id(const ExpandedNodeId& id);
    void qualified_name(const QualifiedName& q);
    void localized_text(const LocalizedText& t);
    void extension_object(const ExtensionObject& e);
    void variant(const Variant& v);
    void data_value(const DataValue& v);
    // Stores a UInt32 at `offset`, over bytes written earlier.
    void patch_u32(size_t offset, uint32_t v);

private:
    void scalar(BuiltinType type, const Scalar& s);
    std::vector<uint8_t> m_out;
};

// ---- decoding ---------------------------------------------------------------
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}

    bool ok() const { return m_ok; }
    void fail() { m_ok = false; m_p = m_end; }
    size_t left() const { return static_cast<size_t>(m_end - m_p); }
    const uint8_t* position() const { return m_p; }
    bool at_end() const { return m_ok && m_p == m_end; }

    uint8_t u8();
    bool boolean() { return u8() != 0; }
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    double f64();
    // `size` bytes at the current position, or null (and failed) when fewer
    // are left.
    const uint8_t* take(size_t size);
    void skip(size_t size) { take(size); }

    Bytes string();
    Guid guid();
    NodeId node_id();
    ExpandedNodeId expanded_node_id();
    QualifiedName qualified_name();
    LocalizedText localized_text();
    ExtensionObject extension_object();
    Variant variant();
    DataValue data_value();
    // Reads past one DiagnosticInfo.
    void skip_diagnostic_info();

    // The count of an array that follows: -1 (null) reads as 0. A count
    // larger than the bytes left could hold at `min_element_size` bytes
    // per element fails the reader.
    uint32_t array_count(size_t min_element_size);

private:
    Scalar scalar(BuiltinType type);
    int m_depth = 0;
    const uint8_t* m_p;
    const uint8_t* m_end;
    bool m_ok = true;
};

// The width in bytes of a fixed-size built-in type, 0 for the others.
size_t fixed_width(BuiltinType type);

// DateTime: 100 ns ticks since 1601-01-01 UTC.
int64_t date_time_from_unix_ms(int64_t unix_ms);

}  // namespace dz::opcua
