// The binary encoding of the built-in types (see opcua_binary.h).
#include "router/opcua/opcua_binary.h"

#include <cstring>

#include "common/little_endian.h"

namespace dz::opcua {
namespace {

// NodeId encoding bytes: the form in the low six bits, the ExpandedNodeId's
// two flags above them.
constexpr uint8_t kNodeTwoByte = 0x00;
constexpr uint8_t kNodeFourByte = 0x01;
constexpr uint8_t kNodeNumeric = 0x02;
constexpr uint8_t kNodeString = 0x03;
constexpr uint8_t kNodeGuid = 0x04;
constexpr uint8_t kNodeByteString = 0x05;
constexpr uint8_t kExpandedServerIndex = 0x40;
constexpr uint8_t kExpandedNamespaceUri = 0x80;

// LocalizedText's mask: which of its two strings follow.
constexpr uint8_t kLocalizedLocale = 0x01;
constexpr uint8_t kLocalizedText = 0x02;

// ExtensionObject's encoding byte holds one of these values; they are not flags to combine.
constexpr uint8_t kExtensionNoBody = 0x00;
constexpr uint8_t kExtensionBinary = 0x01;
constexpr uint8_t kExtensionXml = 0x02;

// Variant's encoding byte: the element type in the low six bits, the two array flags above them.
constexpr uint8_t kVariantTypeMask = 0x3f;
constexpr uint8_t kVariantDimensions = 0x40;
constexpr uint8_t kVariantArray = 0x80;

// DataValue's mask. The order of the bits is not the order of the fields: the source picoseconds
// (0x10) are encoded before the server timestamp (0x08).
constexpr uint8_t kDataValueValue = 0x01;
constexpr uint8_t kDataValueStatus = 0x02;
constexpr uint8_t kDataValueSourceTime = 0x04;
constexpr uint8_t kDataValueServerTime = 0x08;
constexpr uint8_t kDataValueSourcePico = 0x10;
constexpr uint8_t kDataValueServerPico = 0x20;

// DiagnosticInfo's mask: four Int32 string-table indexes, then the
// additional info, the inner status code and the inner DiagnosticInfo.
constexpr uint8_t kDiagSymbolicId = 0x01;
constexpr uint8_t kDiagNamespaceUri = 0x02;
constexpr uint8_t kDiagLocalizedText = 0x04;
constexpr uint8_t kDiagLocale = 0x08;
constexpr uint8_t kDiagAdditionalInfo = 0x10;
constexpr uint8_t kDiagInnerStatus = 0x20;
constexpr uint8_t kDiagInnerInfo = 0x40;

// The fewest bytes one element of a type takes, for array counts.
size_t min_width(BuiltinType type)
{
    // A lower bound, not a size: it lets a reader refuse a count that the remaining bytes cannot
    // hold before memory is reserved for it.
    const size_t fixed = fixed_width(type);
    if (fixed != 0) return fixed;
    switch (type) {
    case BuiltinType::String:
    case BuiltinType::ByteString:
    // The Int32 length, which a null string has too.
    case BuiltinType::XmlElement: return 4;
    case BuiltinType::NodeId:
    // The two-byte form: the encoding byte and a one-byte identifier.
    case BuiltinType::ExpandedNodeId: return 2;
    // A two-byte namespace index and the length of the name.
    case BuiltinType::QualifiedName: return 6;
    // A two-byte NodeId and the encoding byte of the body.
    case BuiltinType::ExtensionObject: return 3;
    // The remaining structured types start with a mask or encoding byte, which may be all there
    // is.
    default: return 1;
    }
}

// The types encoded as an Int32 length and that many bytes; a Scalar holds them in bytes, not in
// bits.
bool is_bytes_type(BuiltinType t)
{
    return t == BuiltinType::String || t == BuiltinType::ByteString || t == BuiltinType::XmlElement;
}

// Sign-extends a value read as `width` bytes for the signed types.
uint64_t widen(BuiltinType type, uint64_t bits)
{
    // An Int16 read as 0xFFFE becomes 0xFFFFFFFFFFFFFFFE, so that the bits taken as int64_t are
    // -2. Int64 fills the 64 bits already and needs no case.
    switch (type) {
    case BuiltinType::SByte: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(bits)));
    case BuiltinType::Int16: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(bits)));
    case BuiltinType::Int32: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(bits)));
    default: return bits;
    }
}

// Uses the low four bits alone, so a caller may pass a whole byte to get its second digit.
char hex_digit(unsigned v) { return "0123456789abcdef"[v & 15]; }

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& in)
{
    std::string out;
    size_t i = 0;
    // Whole groups of three bytes become four characters; the one or two bytes left over are
    // handled below.
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    // One byte left gives two characters and two pads: 0x4D makes v = 0x4D0000, whose top six-bit
    // groups are 19 and 16, so "TQ==".
    if (i + 1 == in.size()) {
        const unsigned v = uint8_t(in[i]) << 16;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The reverse of base64. Empty input gives empty output. On failure, out may hold the groups
// decoded so far, so a caller must not use it then.
bool unbase64(const std::string& in, std::string& out)
{
    if (in.size() % 4 != 0) return false;
    out.clear();
    for (size_t i = 0; i < in.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = in[i + k];
            unsigned d = 0;
            if (c == '=') {
                // Padding may stand only in the third and fourth places of the last group.
                if (i + 4 != in.size() || k < 2) return false;
                ++pad;
            } else {
                // Nothing but more padding may follow a pad.
                if (pad) return false;
                const char* p = std::strchr(kBase64, c);
                // strchr also finds the terminating zero of the table, so a zero byte in the input
                // has to be refused separately.
                if (!p || c == 0) return false;
                d = static_cast<unsigned>(p - kBase64);
            }
            v = (v << 6) | d;
        }
        // Each pad takes away one of the group's three bytes: "TQ==" gives v = 0x4D0000 and the
        // single byte 0x4D.
        out += static_cast<char>(v >> 16);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(v & 0xff);
    }
    return true;
}

bool parse_u32(const std::string& s, uint32_t& out)
{
    // Ten digits are enough for 4294967295 and keep the 64-bit sum from overflowing; the range
    // itself is checked after the loop. Signs and spaces are refused as non-digits.
    if (s.empty() || s.size() > 10) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xffffffffu) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Returns -1 for a character that is not a hex digit.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A GUID's text form, 8-4-4-4-12 hex digits.
bool parse_guid(const std::string& s, Guid& g)
{
    // The fixed length and dash positions keep the loop in bounds: the groups have even lengths,
    // so a pair of digits does not straddle a dash, and the 32 digits fill b exactly.
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    uint8_t b[16];
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        const int hi = hex_value(s[i]);
        const int lo = hex_value(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        b[n++] = static_cast<uint8_t>(hi * 16 + lo);
        ++i;
    }
    // The text has the most significant digits first, so the three numbers are put together from
    // the high byte down. The last eight bytes are kept in text order. g is not touched before
    // this point.
    g.data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    g.data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    g.data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    std::memcpy(g.data4, b + 8, 8);
    return true;
}

std::string guid_text(const Guid& g)
{
    // The reverse of parse_guid. The digits come out in lower case, so a GUID given in capitals
    // does not return as the same text.
    uint8_t b[16] = {uint8_t(g.data1 >> 24), uint8_t(g.data1 >> 16), uint8_t(g.data1 >> 8), uint8_t(g.data1),
                     uint8_t(g.data2 >> 8),  uint8_t(g.data2),       uint8_t(g.data3 >> 8), uint8_t(g.data3)};
    std::memcpy(b + 8, g.data4, 8);
    std::string out;
    for (size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex_digit(b[i] >> 4);
        out += hex_digit(b[i]);
    }
    return out;
}

}  // namespace

bool Guid::operator==(const Guid& o) const
{
    return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 && std::memcmp(data4, o.data4, 8) == 0;
}

bool NodeId::operator==(const NodeId& o) const
{
    // String and Opaque identifiers share the text field, so the comparison of kinds is what keeps
    // "s=" and "b=" identifiers with equal bytes apart.
    if (kind != o.kind || ns != o.ns) return false;
    switch (kind) {
    case Kind::Numeric: return numeric == o.numeric;
    case Kind::Guid: return guid == o.guid;
    default: return text == o.text;
    }
}

std::string to_text(const NodeId& id)
{
    std::string out;
    // Namespace 0 is left out, and parse_node_id likewise leaves the namespace at its default when
    // the prefix is missing.
    if (id.ns != 0) out = "ns=" + std::to_string(id.ns) + ";";
    switch (id.kind) {
    case NodeId::Kind::Numeric: return out + "i=" + std::to_string(id.numeric);
    case NodeId::Kind::String: return out + "s=" + id.text;
    case NodeId::Kind::Guid: return out + "g=" + guid_text(id.guid);
    case NodeId::Kind::Opaque: return out + "b=" + base64(id.text);
    }
    return out;
}

bool parse_node_id(const std::string& text, NodeId& out)
{
    // Built in a local, so that out keeps its old value when the text is refused.
    NodeId id;
    size_t pos = 0;
    if (text.compare(0, 3, "ns=") == 0) {
        // The first semicolon ends the namespace. Later ones belong to the identifier:
        // "ns=2;s=a;b" names the string "a;b".
        const size_t semi = text.find(';');
        if (semi == std::string::npos) return false;
        uint32_t ns = 0;
        if (!parse_u32(text.substr(3, semi - 3), ns) || ns > 0xffff) return false;
        id.ns = static_cast<uint16_t>(ns);
        pos = semi + 1;
    }
    // The value after "=" may be empty here; the number and GUID parsers refuse an empty value,
    // while the string and opaque forms accept it.
    if (text.size() < pos + 2 || text[pos + 1] != '=') return false;
    const std::string value = text.substr(pos + 2);
    switch (text[pos]) {
    case 'i':
        id.kind = NodeId::Kind::Numeric;
        if (!parse_u32(value, id.numeric)) return false;
        break;
    case 's':
        id.kind = NodeId::Kind::String;
        id.text = value;
        break;
    case 'g':
        id.kind = NodeId::Kind::Guid;
        if (!parse_guid(value, id.guid)) return false;
        break;
    case 'b':
        id.kind = NodeId::Kind::Opaque;
        if (!unbase64(value, id.text)) return false;
        break;
    default: return false;
    }
    out = std::move(id);
    return true;
}

// bits is the value's bit pattern, of which Writer::scalar sends the type's low bytes. A Double
// therefore needs its IEEE 754 bits here, not a number converted to an integer.
Variant scalar_variant(BuiltinType type, uint64_t bits)
{
    Variant v;
    v.type = type;
    Scalar s;
    s.bits = bits;
    v.values.push_back(s);
    return v;
}

Variant string_variant(const std::string& text)
{
    Variant v;
    v.type = BuiltinType::String;
    Scalar s;
    s.bytes = Bytes(text);
    v.values.push_back(s);
    return v;
}

// Returns 0 for a type without a fixed width. Guid's 16 bytes do not fit a Scalar's 64 bits, so
// code that works on bits must also test for a width of at most 8.
size_t fixed_width(BuiltinType type)
{
    switch (type) {
    case BuiltinType::Boolean:
    case BuiltinType::SByte:
    case BuiltinType::Byte: return 1;
    case BuiltinType::Int16:
    case BuiltinType::UInt16: return 2;
    case BuiltinType::Int32:
    case BuiltinType::UInt32:
    case BuiltinType::Float:
    case BuiltinType::StatusCode: return 4;
    case BuiltinType::Int64:
    case BuiltinType::UInt64:
    case BuiltinType::Double:
    case BuiltinType::DateTime: return 8;
    case BuiltinType::Guid: return 16;
    default: return 0;
    }
}

// A DateTime counts steps of 100 ns from 1601, 10000 to the millisecond: Unix time 0 becomes
// 116444736000000000.
int64_t date_time_from_unix_ms(int64_t unix_ms)
{
    // 1601-01-01 to 1970-01-01: 11644473600 s.
    return (unix_ms + 11644473600000LL) * 10000;
}

// ---- Writer -----------------------------------------------------------------

void Writer::u16(uint16_t v)
{
    // Numbers travel in little-endian order: 0x1234 goes out as 34 12.
    uint8_t b[2];
    encode_le(v, b);
    raw(b, 2);
}

void Writer::u32(uint32_t v)
{
    uint8_t b[4];
    encode_le(v, b);
    raw(b, 4);
}

void Writer::u64(uint64_t v)
{
    uint8_t b[8];
    encode_le(v, b);
    raw(b, 8);
}

void Writer::f64(double v)
{
    uint8_t b[8];
    store_le(&v, b);
    raw(b, 8);
}

void Writer::raw(const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_out.insert(m_out.end(), p, p + size);
}

void Writer::string(const Bytes& s)
{
    // A null string is the length -1 with no bytes after it, which differs from an empty string's
    // length 0.
    if (s.null) {
        i32(-1);
        return;
    }
    i32(static_cast<int32_t>(s.value.size()));
    raw(s.value.data(), s.value.size());
}

void Writer::guid(const Guid& g)
{
    // The first three fields are little-endian numbers and the last eight bytes go out as they
    // stand, so the encoding is not in the order of the text form: a GUID starting 00112233 begins
    // with 33 22 11 00.
    u32(g.data1);
    u16(g.data2);
    u16(g.data3);
    raw(g.data4, 8);
}

void Writer::node_id(const NodeId& id)
{
    switch (id.kind) {
    case NodeId::Kind::Numeric:
        // The shortest form that holds the identifier is used: ns 0, i=85 becomes 00 55; ns 2,
        // i=1001 becomes 01 02 E9 03; i=70000 needs the seven-byte form.
        if (id.ns == 0 && id.numeric <= 0xff) {
            u8(kNodeTwoByte);
            u8(static_cast<uint8_t>(id.numeric));
        } else if (id.ns <= 0xff && id.numeric <= 0xffff) {
            u8(kNodeFourByte);
            u8(static_cast<uint8_t>(id.ns));
            u16(static_cast<uint16_t>(id.numeric));
        } else {
            u8(kNodeNumeric);
            u16(id.ns);
            u32(id.numeric);
        }
        return;
    case NodeId::Kind::String:
        u8(kNodeString);
        u16(id.ns);
        string(id.text);
        return;
    case NodeId::Kind::Guid:
        u8(kNodeGuid);
        u16(id.ns);
        guid(id.guid);
        return;
    case NodeId::Kind::Opaque:
        u8(kNodeByteString);
        u16(id.ns);
        string(id.text);
        return;
    }
}

void Writer::expanded_node_id(const ExpandedNodeId& id)
{
    // The two flags belong in the encoding byte that node_id writes, so its position is kept and
    // the flags are added afterwards.
    const size_t flags_at = size();
    node_id(id.id);
    uint8_t flags = 0;
    if (!id.namespace_uri.null) flags |= kExpandedNamespaceUri;
    if (id.server_index != 0) flags |= kExpandedServerIndex;
    m_out[flags_at] |= flags;
    // The URI goes before the server index, the order in which Reader::expanded_node_id takes
    // them.
    if (!id.namespace_uri.null) string(id.namespace_uri);
    if (id.server_index != 0) u32(id.server_index);
}

void Writer::qualified_name(const QualifiedName& q)
{
    u16(q.ns);
    string(q.name);
}

void Writer::localized_text(const LocalizedText& t)
{
    // A null part is left out altogether, with its bit clear, instead of being written with length
    // -1.
    u8(static_cast<uint8_t>((t.locale.null ? 0 : kLocalizedLocale) | (t.text.null ? 0 : kLocalizedText)));
    if (!t.locale.null) string(t.locale);
    if (!t.text.null) string(t.text);
}

void Writer::extension_object(const ExtensionObject& e)
{
    node_id(e.type_id);
    if (!e.has_body) {
        u8(kExtensionNoBody);
        return;
    }
    u8(e.xml ? kExtensionXml : kExtensionBinary);
    // The length in front of the body lets a reader step over it without knowing the type.
    string(e.body);
}

void Writer::scalar(BuiltinType type, const Scalar& s)
{
    // A Scalar is held in one of three ways, chosen by type: string-like types in bytes, with a
    // length added here; values of up to eight bytes in bits; the rest in bytes as a finished
    // encoding.
    if (is_bytes_type(type)) {
        string(s.bytes);
        return;
    }
    const size_t width = fixed_width(type);
    if (width != 0 && width <= 8) {
        uint8_t b[8];
        // The low bytes alone go out, which drops the sign extension that widen added: an Int16 of
        // -2 is written as FE FF.
        encode_le_low_bytes(s.bits, b, width);
        raw(b, width);
        return;
    }
    // Held as its own encoding (Guid and the structured types).
    raw(s.bytes.value.data(), s.bytes.value.size());
}

void Writer::variant(const Variant& v)
{
    uint8_t mask = static_cast<uint8_t>(v.type) & kVariantTypeMask;
    if (v.is_array) mask |= kVariantArray;
    // Dimensions are flagged for arrays only; Reader::variant refuses the flag on a scalar.
    if (v.is_array && !v.dimensions.empty()) mask |= kVariantDimensions;
    u8(mask);
    // The null Variant ends with its encoding byte.
    if (v.type == BuiltinType::Null) return;
    if (!v.is_array) {
        if (!v.values.empty()) scalar(v.type, v.values[0]);
        else scalar(v.type, Scalar());
        return;
    }
    // A null array has the count -1, an empty one the count 0.
    if (v.null_array) {
        i32(-1);
    } else {
        i32(static_cast<int32_t>(v.values.size()));
        for (const Scalar& s : v.values) scalar(v.type, s);
    }
    // Must agree with the test that set kVariantDimensions above; otherwise a reader would take
    // the dimensions for the next field, or the reverse.
    if (!v.dimensions.empty()) {
        i32(static_cast<int32_t>(v.dimensions.size()));
        for (int32_t d : v.dimensions) i32(d);
    }
}

void Writer::data_value(const DataValue& v)
{
    // Apart from the value, a field equal to zero is left out and its bit stays clear, so a status
    // of 0 costs no bytes.
    uint8_t mask = 0;
    if (v.has_value) mask |= kDataValueValue;
    if (v.status != 0) mask |= kDataValueStatus;
    if (v.source_timestamp != 0) mask |= kDataValueSourceTime;
    if (v.server_timestamp != 0) mask |= kDataValueServerTime;
    if (v.source_picoseconds != 0) mask |= kDataValueSourcePico;
    if (v.server_picoseconds != 0) mask |= kDataValueServerPico;
    u8(mask);
    if (mask & kDataValueValue) variant(v.value);
    if (mask & kDataValueStatus) u32(v.status);
    if (mask & kDataValueSourceTime) i64(v.source_timestamp);
    // Each picoseconds field follows its own timestamp, so these lines must not be rearranged into
    // the order of the mask bits.
    if (mask & kDataValueSourcePico) u16(v.source_picoseconds);
    if (mask & kDataValueServerTime) i64(v.server_timestamp);
    if (mask & kDataValueServerPico) u16(v.server_picoseconds);
}

// Overwrites four bytes that were already written, for a number known only later. Does nothing if
// they do not lie wholly within the output.
void Writer::patch_u32(size_t offset, uint32_t v)
{
    if (offset + 4 <= m_out.size()) encode_le(v, m_out.data() + offset);
}

// ---- Reader -----------------------------------------------------------------

const uint8_t* Reader::take(size_t size)
{
    // Failure is sticky: after one failed read the later ones fail too and yield zeros or empty
    // values. A caller can therefore read several fields in a row and check once at the end.
    if (!m_ok || left() < size) {
        fail();
        return nullptr;
    }
    // The pointer leads into the input itself; nothing is copied here.
    const uint8_t* p = m_p;
    m_p += size;
    return p;
}

uint8_t Reader::u8()
{
    const uint8_t* p = take(1);
    return p ? *p : 0;
}

uint16_t Reader::u16()
{
    const uint8_t* p = take(2);
    return p ? decode_le<uint16_t>(p) : 0;
}

uint32_t Reader::u32()
{
    const uint8_t* p = take(4);
    return p ? decode_le<uint32_t>(p) : 0;
}

uint64_t Reader::u64()
{
    const uint8_t* p = take(8);
    return p ? decode_le<uint64_t>(p) : 0;
}

double Reader::f64()
{
    double v = 0;
    const uint8_t* p = take(8);
    if (p) load_le(p, &v);
    return v;
}

Bytes Reader::string()
{
    const int32_t length = i32();
    if (!m_ok) return Bytes();
    // -1 marks a null string; other negative lengths are malformed.
    if (length == -1) return Bytes();
    if (length < 0) {
        fail();
        return Bytes();
    }
    // The length is checked against the remaining input before a string of that size is built, so
    // a huge length in a short message costs no memory.
    const uint8_t* p = take(static_cast<size_t>(length));
    if (!p) return Bytes();
    return Bytes(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(length)));
}

Guid Reader::guid()
{
    Guid g;
    g.data1 = u32();
    g.data2 = u16();
    g.data3 = u16();
    const uint8_t* p = take(8);
    // After a failed read the last eight bytes keep their initial value; the reader's failed state
    // tells the caller not to use the result.
    if (p) std::memcpy(g.data4, p, 8);
    return g;
}

namespace {

// Reads the rest of a NodeId after its encoding byte (flags masked off).
NodeId read_node_body(Reader& r, uint8_t form)
{
    NodeId id;
    switch (form) {
    case kNodeTwoByte: id.numeric = r.u8(); break;
    case kNodeFourByte:
        id.ns = r.u8();
        id.numeric = r.u16();
        break;
    case kNodeNumeric:
        id.ns = r.u16();
        id.numeric = r.u32();
        break;
    case kNodeString: {
        id.kind = NodeId::Kind::String;
        id.ns = r.u16();
        Bytes s = r.string();
        id.text = std::move(s.value);
        break;
    }
    case kNodeGuid:
        id.kind = NodeId::Kind::Guid;
        id.ns = r.u16();
        id.guid = r.guid();
        break;
    case kNodeByteString: {
        id.kind = NodeId::Kind::Opaque;
        id.ns = r.u16();
        Bytes s = r.string();
        id.text = std::move(s.value);
        break;
    }
    // An unknown form has no known length, so reading cannot go on after it.
    default: r.fail();
    }
    return id;
}

}  // namespace

NodeId Reader::node_id()
{
    const uint8_t form = u8();
    if (!m_ok) return NodeId();
    // The flags are meaningful in an ExpandedNodeId only. Ignoring them here would leave the URI
    // or server index unread, and the following fields would be read from the wrong place.
    if (form & (kExpandedNamespaceUri | kExpandedServerIndex)) {
        fail();
        return NodeId();
    }
    return read_node_body(*this, form);
}

ExpandedNodeId Reader::expanded_node_id()
{
    ExpandedNodeId out;
    const uint8_t form = u8();
    if (!m_ok) return out;
    // The mask strips the two flags, leaving the form in the low six bits.
    out.id = read_node_body(*this, form & 0x3f);
    if (form & kExpandedNamespaceUri) out.namespace_uri = string();
    if (form & kExpandedServerIndex) out.server_index = u32();
    return out;
}

QualifiedName Reader::qualified_name()
{
    QualifiedName q;
    q.ns = u16();
    q.name = string();
    return q;
}

LocalizedText Reader::localized_text()
{
    LocalizedText t;
    const uint8_t mask = u8();
    // An unknown bit could stand for a field that is not read here, which would shift whatever
    // follows.
    if (mask & ~(kLocalizedLocale | kLocalizedText)) fail();
    if (mask & kLocalizedLocale) t.locale = string();
    if (mask & kLocalizedText) t.text = string();
    return t;
}

ExtensionObject Reader::extension_object()
{
    ExtensionObject e;
    e.type_id = node_id();
    const uint8_t encoding = u8();
    if (!m_ok) return e;
    switch (encoding) {
    case kExtensionNoBody: break;
    case kExtensionBinary:
    case kExtensionXml: {
        // The body is kept as raw bytes; decoding it by type_id is left to the caller.
        Bytes body = string();
        e.has_body = true;
        e.xml = encoding == kExtensionXml;
        e.body = std::move(body.value);
        break;
    }
    default: fail();
    }
    return e;
}

// Reads an array's count and checks it against the input left: 100 elements of at least 4 bytes
// with 40 bytes left fail, as 100 > 10. A null array (-1) reads as 0, and a min_element_size of 0
// turns the check off.
uint32_t Reader::array_count(size_t min_element_size)
{
    const int32_t n = i32();
    if (!m_ok || n == -1) return 0;
    if (n < 0 || (min_element_size != 0 && static_cast<size_t>(n) > left() / min_element_size)) {
        fail();
        return 0;
    }
    return static_cast<uint32_t>(n);
}

Scalar Reader::scalar(BuiltinType type)
{
    Scalar s;
    if (is_bytes_type(type)) {
        s.bytes = string();
        return s;
    }
    const size_t width = fixed_width(type);
    if (width != 0 && width <= 8) {
        const uint8_t* p = take(width);
        if (!p) return s;
        uint64_t bits = 0;
        // The first byte is the lowest: 34 12 gives 0x1234.
        for (size_t i = 0; i < width; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
        s.bits = widen(type, bits);
        return s;
    }
    // Any other type: read past it and keep its bytes.
    const uint8_t* start = m_p;
    // These calls serve to find where the value ends; their results are dropped. The bytes passed
    // over are kept, in the form Writer::scalar writes back unchanged.
    switch (type) {
    case BuiltinType::Guid: skip(16); break;
    case BuiltinType::NodeId: node_id(); break;
    case BuiltinType::ExpandedNodeId: expanded_node_id(); break;
    case BuiltinType::QualifiedName: qualified_name(); break;
    case BuiltinType::LocalizedText: localized_text(); break;
    case BuiltinType::ExtensionObject: extension_object(); break;
    case BuiltinType::DataValue: data_value(); break;
    // Recursion: a Variant may hold Variants, directly or through a DataValue. The depth count in
    // variant() bounds both ways.
    case BuiltinType::Variant: variant(); break;
    case BuiltinType::DiagnosticInfo: skip_diagnostic_info(); break;
    default: fail();
    }
    if (m_ok) s.bytes = Bytes(std::string(reinterpret_cast<const char*>(start), static_cast<size_t>(m_p - start)));
    return s;
}

Variant Reader::variant()
{
    Variant v;
    // Each way out of the method takes this increment back. Past the limit the failed state leads
    // straight into the return below, so the nesting goes no deeper.
    if (++m_depth > kMaxNesting) fail();
    const uint8_t mask = u8();
    const uint8_t type = mask & kVariantTypeMask;
    // Six bits can express more types than are defined, so the number is checked before it is cast
    // to the enum.
    if (!m_ok || type > kLastBuiltinType) {
        fail();
        --m_depth;
        return Variant();
    }
    v.type = static_cast<BuiltinType>(type);
    if (v.type == BuiltinType::Null) {
        // A null Variant carries nothing, whatever its flags say; no flags are
        // accepted with it.
        if (mask != 0) fail();
        --m_depth;
        return v;
    }
    if (!(mask & kVariantArray)) {
        // Dimensions describe an array and are refused on a scalar.
        if (mask & kVariantDimensions) fail();
        v.values.push_back(scalar(v.type));
    } else {
        v.is_array = true;
        // Read here and not with array_count, which returns 0 for a null array as well as for an
        // empty one; null_array needs the difference.
        const int32_t raw_count = i32();
        if (raw_count == -1) {
            v.null_array = true;
        } else if (raw_count < 0 || static_cast<size_t>(raw_count) > left() / min_width(v.type)) {
            fail();
        } else {
            // The check above has bounded the count by the bytes left, so this cannot reserve for
            // more elements than the input could hold.
            v.values.reserve(static_cast<size_t>(raw_count));
            for (int32_t i = 0; i < raw_count && m_ok; ++i) v.values.push_back(scalar(v.type));
        }
        if (mask & kVariantDimensions) {
            // Each dimension is an Int32, hence four bytes.
            const uint32_t n = array_count(4);
            // A matrix has at least one dimension; each is at least 0.
            if (n == 0) fail();
            for (uint32_t i = 0; i < n && m_ok; ++i) {
                const int32_t d = i32();
                if (d < 0) fail();
                v.dimensions.push_back(d);
            }
        }
    }
    --m_depth;
    // A failure part way gives back an empty Variant, not the values read so far.
    if (!m_ok) return Variant();
    return v;
}

DataValue Reader::data_value()
{
    DataValue v;
    const uint8_t mask = u8();
    // The two high bits have no field assigned, so what would follow them is unknown.
    if (mask & 0xc0) fail();
    if (mask & kDataValueValue) {
        v.has_value = true;
        v.value = variant();
    }
    if (mask & kDataValueStatus) v.status = u32();
    // The order of the fields, as in Writer::data_value, not that of the mask bits.
    if (mask & kDataValueSourceTime) v.source_timestamp = i64();
    if (mask & kDataValueSourcePico) v.source_picoseconds = u16();
    if (mask & kDataValueServerTime) v.server_timestamp = i64();
    if (mask & kDataValueServerPico) v.server_picoseconds = u16();
    return v;
}

void Reader::skip_diagnostic_info()
{
    // An inner DiagnosticInfo nests; loop instead of recursing, with the
    // same bound on depth.
    for (int depth = 0; m_ok; ++depth) {
        // Depth 0 is the outermost one, so up to kMaxNesting inner levels are accepted.
        if (depth > kMaxNesting) {
            fail();
            return;
        }
        const uint8_t mask = u8();
        if (mask & 0x80) fail();
        if (mask & kDiagSymbolicId) skip(4);
        if (mask & kDiagNamespaceUri) skip(4);
        if (mask & kDiagLocale) skip(4);
        if (mask & kDiagLocalizedText) skip(4);
        // Read for its length alone; the text is dropped.
        if (mask & kDiagAdditionalInfo) string();
        if (mask & kDiagInnerStatus) skip(4);
        // The inner DiagnosticInfo is the last field, so nothing of the outer one remains to be
        // read after it and the loop needs no stack.
        if (!(mask & kDiagInnerInfo)) return;
    }
}

}  // namespace dz::opcua
