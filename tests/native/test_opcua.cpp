// The OPC UA client core without a network: the built-in types' binary
// encoding against bytes worked out from the standard's rules, every
// truncation of a sound encoding refused, the transport's messages, the
// chunks of a message split within the peer's limits and assembled within
// ours, and response bodies decoded and refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "router/opcua/opcua_binary.h"
#include "router/opcua/opcua_security.h"
#include "router/opcua/opcua_services.h"
#include "router/opcua/opcua_status.h"
#include "router/opcua/opcua_transport.h"

using namespace dz::opcua;
using Bytes8 = std::vector<uint8_t>;

namespace {

// Runs one or more writer calls on a fresh Writer and hands back the bytes, so that a test can
// state the encoding in a single expression.
Bytes8 Encode(const std::function<void(Writer&)>& f)
{
    Writer w;
    f(w);
    return w.bytes();
}

std::string Hex(const Bytes8& b)
{
    std::string out;
    // Two digits and the terminating null need three of the four characters.
    char t[4];
    for (uint8_t v : b) {
        std::snprintf(t, sizeof t, "%02x", v);
        out += t;
    }
    return out;
}

Bytes8 FromHex(const std::string& hex)
{
    Bytes8 out;
    // Takes two digits at a time. A last odd digit would be dropped silently, and std::stoi throws
    // on text that is not a number, so the literals must be whole bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Every proper prefix of `sound` must fail the decoder `read`, and the whole
// must pass it and be read to its end.
void ExpectPrefixesRefused(const Bytes8& sound, const std::function<void(Reader&)>& read)
{
    {
        // The sound encoding is tried first: if it failed, the refusals below would prove nothing.
        Reader r(sound.data(), sound.size());
        read(r);
        EXPECT_TRUE(r.at_end()) << Hex(sound);
    }
    // Starts at 0, so empty input is covered too.
    for (size_t n = 0; n < sound.size(); ++n) {
        // The prefix is copied to a vector of exactly its size. A decoder reading too far then
        // leaves the allocation, where a memory checker can see it, instead of quietly finding the
        // rest of the sound bytes.
        const Bytes8 part(sound.begin(), sound.begin() + static_cast<long>(n));
        Reader r(part.data(), part.size());
        read(r);
        EXPECT_FALSE(r.ok()) << "prefix of " << n << " bytes of " << Hex(sound);
    }
}

// One Guid shared by the binary and the text test. The first three parts are numbers and go out
// low byte first, 0x72962b91 as 91 2b 96 72, while data4 is eight bytes kept in their order.
NodeId GuidNode()
{
    NodeId id;
    id.kind = NodeId::Kind::Guid;
    id.ns = 4;
    id.guid.data1 = 0x72962b91;
    id.guid.data2 = 0xfa75;
    id.guid.data3 = 0x4ae6;
    const uint8_t d4[8] = {0x8d, 0x28, 0xb4, 0x04, 0xdc, 0x7d, 0xaf, 0x63};
    std::memcpy(id.guid.data4, d4, 8);
    return id;
}

}  // namespace

TEST(OpcUaBinary, NodeIdsTakeTheirSmallestFormAndReadBack)
{
    NodeId opaque;
    opaque.kind = NodeId::Kind::Opaque;
    opaque.ns = 1;
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    opaque.text = std::string("\x01\x00\xff", 3);
    // The first byte names the form. Namespace 0 with an id up to 255 takes two bytes. A namespace
    // up to 255 with an id up to 65535 takes four, so 1001 = 0x03e9 becomes 01 01 e9 03. Anything
    // larger takes seven, as 256 does for the namespace or 70000 for the id. Strings, Guids and
    // opaque ids use forms 3, 4 and 5 with a two-byte namespace.
    const struct {
        NodeId id;
        const char* hex;
    } cases[] = {
        {NodeId::Num(0, 85), "0055"},
        {NodeId::Num(0, 255), "00ff"},
        {NodeId::Num(0, 256), "01000001"},
        {NodeId::Num(1, 1001), "0101e903"},
        {NodeId::Num(255, 65535), "01ffffff"},
        {NodeId::Num(256, 1), "02000101000000"},
        {NodeId::Num(2, 70000), "02020070110100"},
        {NodeId::Str(2, "ab"), "030200020000006162"},
        {NodeId::Str(0, ""), "03000000000000"},
        {GuidNode(), "040400912b967275fae64a8d28b404dc7daf63"},
        {opaque, "0501000300000001" "00ff"},
    };
    for (const auto& c : cases) {
        const Bytes8 b = Encode([&](Writer& w) { w.node_id(c.id); });
        EXPECT_EQ(Hex(b), c.hex) << to_text(c.id);
        Reader r(b.data(), b.size());
        // Reading back compares the id itself, so a smaller form must not lose the namespace or
        // the kind.
        EXPECT_EQ(r.node_id(), c.id) << to_text(c.id);
        EXPECT_TRUE(r.at_end());
        ExpectPrefixesRefused(b, [](Reader& r) { r.node_id(); });
    }
    // A NodeId field refuses the ExpandedNodeId's flags and unknown forms.
    for (const char* bad : {"8055", "4055", "06000000", "ff"}) {
        // 0x80 and 0x40 announce a namespace URI and a server index, which only an ExpandedNodeId
        // may carry. Without its flag "8055" would be the sound id 85.
        const Bytes8 b = FromHex(bad);
        Reader r(b.data(), b.size());
        r.node_id();
        EXPECT_FALSE(r.ok()) << bad;
    }
}

TEST(OpcUaBinary, ExpandedNodeIdsCarryNamespaceUriAndServerIndex)
{
    ExpandedNodeId e;
    e.id = NodeId::Num(0, 85);
    e.namespace_uri = Bytes("u");
    e.server_index = 7;
    const Bytes8 b = Encode([&](Writer& w) { w.expanded_node_id(e); });
    // c0 is both flags, 0x80 and 0x40, on top of the two-byte form 00. The id follows first, then
    // the URI with its length, then the server index.
    EXPECT_EQ(Hex(b), "c055" "0100000075" "07000000");
    Reader r(b.data(), b.size());
    const ExpandedNodeId back = r.expanded_node_id();
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(back.id, e.id);
    EXPECT_EQ(back.namespace_uri, e.namespace_uri);
    EXPECT_EQ(back.server_index, 7u);
    ExpectPrefixesRefused(b, [](Reader& r) { r.expanded_node_id(); });
}

TEST(OpcUaBinary, NodeIdTextForms)
{
    // The canonical text leaves out namespace 0, so "ns=0;i=85" comes back as "i=85". The refused
    // rows include the first values that no longer fit: namespace 65536 in 16 bits and id
    // 4294967296 in 32. Base64 needs its full padding at the end, so "AQ==" passes while "AQ=" and
    // "A=Q=" do not.
    const struct {
        const char* text;
        bool ok;
        const char* canonical;
    } cases[] = {
        {"ns=2;s=Line1.speed", true, "ns=2;s=Line1.speed"},
        {"ns=3;i=1001", true, "ns=3;i=1001"},
        {"i=85", true, "i=85"},
        {"ns=0;i=85", true, "i=85"},
        {"s=a;b=c", true, "s=a;b=c"},  // a string id may hold any character
        {"ns=4;g=72962b91-fa75-4ae6-8d28-b404dc7daf63", true, "ns=4;g=72962b91-fa75-4ae6-8d28-b404dc7daf63"},
        {"ns=1;b=AQD/", true, "ns=1;b=AQD/"},
        {"ns=1;b=AQ==", true, "ns=1;b=AQ=="},
        {"ns=65535;i=4294967295", true, "ns=65535;i=4294967295"},
        {"ns=65536;i=1", false, ""},
        {"i=4294967296", false, ""},
        {"ns=1", false, ""},
        {"ns=x;i=1", false, ""},
        {"i=", false, ""},
        {"i=-1", false, ""},
        {"x=1", false, ""},
        {"Line1.speed", false, ""},
        {"ns=1;g=72962b91fa754ae68d28b404dc7daf63", false, ""},
        {"ns=1;b=AQ=", false, ""},
        {"ns=1;b=A=Q=", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        NodeId id;
        EXPECT_EQ(parse_node_id(c.text, id), c.ok) << c.text;
        // A refused text has no canonical form, and the id is not looked at then.
        if (c.ok) {
            EXPECT_EQ(to_text(id), c.canonical) << c.text;
        }
    }
    NodeId guid;
    ASSERT_TRUE(parse_node_id("ns=4;g=72962b91-fa75-4ae6-8d28-b404dc7daf63", guid));
    // The round trip alone would pass if parser and printer swapped the same bytes. Comparing with
    // the Guid built from its fields rules that out.
    EXPECT_EQ(guid, GuidNode());
}

TEST(OpcUaBinary, StringsAndTheirNullForm)
{
    // A null string is written as length -1 and an empty one as length 0. The two have to stay
    // distinct in both directions.
    EXPECT_EQ(Hex(Encode([](Writer& w) { w.string(Bytes()); })), "ffffffff");
    EXPECT_EQ(Hex(Encode([](Writer& w) { w.string(std::string()); })), "00000000");
    EXPECT_EQ(Hex(Encode([](Writer& w) { w.string("Hi"); })), "020000004869");
    const Bytes8 null_string = FromHex("ffffffff");
    Reader r(null_string.data(), null_string.size());
    EXPECT_TRUE(r.string().null);
    EXPECT_TRUE(r.at_end());
    // Any other negative length, or one beyond the bytes, is refused.
    for (const char* bad : {"feffffff", "0000008000", "05000000414243"}) {
        // The lengths here are -2, the most negative 32-bit number, and 5 with only three bytes
        // after it.
        const Bytes8 b = FromHex(bad);
        Reader rb(b.data(), b.size());
        rb.string();
        EXPECT_FALSE(rb.ok()) << bad;
    }
}

TEST(OpcUaBinary, QualifiedNameLocalizedTextExtensionObject)
{
    QualifiedName q;
    q.ns = 1;
    q.name = Bytes("speed");
    const Bytes8 qb = Encode([&](Writer& w) { w.qualified_name(q); });
    // Namespace 1 in two bytes, then the length 5 and the name.
    EXPECT_EQ(Hex(qb), "01000500000073706565" "64");
    ExpectPrefixesRefused(qb, [](Reader& r) { r.qualified_name(); });

    LocalizedText t;
    t.locale = Bytes("en");
    t.text = Bytes("x");
    const Bytes8 tb = Encode([&](Writer& w) { w.localized_text(t); });
    // The leading mask tells which parts follow: 1 for the locale and 2 for the text, hence 3 for
    // both. The empty LocalizedText below is the mask 0 alone.
    EXPECT_EQ(Hex(tb), "03" "02000000656e" "0100000078");
    ExpectPrefixesRefused(tb, [](Reader& r) { r.localized_text(); });
    EXPECT_EQ(Hex(Encode([](Writer& w) { w.localized_text(LocalizedText()); })), "00");

    ExtensionObject e;
    e.type_id = NodeId::Num(0, encoding::AnonymousIdentityToken);
    e.has_body = true;
    e.body = "abc";
    const Bytes8 eb = Encode([&](Writer& w) { w.extension_object(e); });
    // The type id takes the four-byte form with 0x0141 = 321. The next byte, 01, says that a byte
    // string follows as the body, and its length 3 comes before "abc".
    EXPECT_EQ(Hex(eb), "01004101" "01" "03000000616263");
    ExpectPrefixesRefused(eb, [](Reader& r) { r.extension_object(); });
    EXPECT_EQ(Hex(Encode([](Writer& w) { w.extension_object(ExtensionObject()); })), "000000");
    // A null type id followed by the encoding byte 3. The defined values are 0 for no body, 1 for
    // a byte string and 2 for XML.
    const Bytes8 bad_encoding = FromHex("000003");
    Reader r(bad_encoding.data(), bad_encoding.size());
    r.extension_object();
    EXPECT_FALSE(r.ok());
}

TEST(OpcUaBinary, VariantScalarsOfEachNumberType)
{
    float f = 1.5f;
    uint32_t fbits;
    // Copies the bit pattern of the float, because a Scalar carries numbers as raw bits and a
    // conversion would turn 1.5 into 1.
    std::memcpy(&fbits, &f, 4);
    // The first byte of each encoding is the type's number, then comes the value, low byte first,
    // in that type's width. An Int16 of -2 is 04 fe ff on the wire, and reading has to widen it
    // back to 64 bits with the sign: 0xfffffffffffffffe.
    const struct {
        BuiltinType type;
        uint64_t bits;
        const char* hex;
    } cases[] = {
        {BuiltinType::Boolean, 1, "0101"},
        {BuiltinType::SByte, static_cast<uint64_t>(-2), "02fe"},
        {BuiltinType::Byte, 200, "03c8"},
        {BuiltinType::Int16, static_cast<uint64_t>(-2), "04feff"},
        {BuiltinType::UInt16, 0xfedc, "05dcfe"},
        {BuiltinType::Int32, static_cast<uint64_t>(-123456), "06c01dfeff"},
        {BuiltinType::UInt32, 4000000000u, "0700286bee"},
        {BuiltinType::Int64, static_cast<uint64_t>(-1), "08ffffffffffffffff"},
        {BuiltinType::UInt64, 0x0102030405060708ull, "090807060504030201"},
        {BuiltinType::Float, fbits, "0a0000c03f"},
        {BuiltinType::Double, 0x400921fb54442d18ull, "0b182d4454fb210940"},
        {BuiltinType::DateTime, 0x01d9000000000000ull, "0d000000000000d901"},
        {BuiltinType::StatusCode, status::BadNodeIdUnknown, "13000034" "80"},
    };
    for (const auto& c : cases) {
        const Bytes8 b = Encode([&](Writer& w) { w.variant(scalar_variant(c.type, c.bits)); });
        EXPECT_EQ(Hex(b), c.hex) << int(c.type);
        Reader r(b.data(), b.size());
        const Variant v = r.variant();
        // These two checks are ASSERTs because values[0] below would be out of range after a
        // failed read.
        ASSERT_TRUE(r.at_end()) << int(c.type);
        EXPECT_EQ(v.type, c.type);
        EXPECT_FALSE(v.is_array);
        ASSERT_EQ(v.values.size(), 1u);
        EXPECT_EQ(v.values[0].bits, c.bits) << int(c.type);  // the signed ones sign-extended
        ExpectPrefixesRefused(b, [](Reader& r) { r.variant(); });
    }
}

TEST(OpcUaBinary, VariantArraysMatricesAndStrings)
{
    Variant a;
    a.type = BuiltinType::Int16;
    a.is_array = true;
    for (int v : {1, -1, 300}) {
        Scalar s;
        // Goes through int64_t so that -1 is sign-extended to all 64 bits, the form in which the
        // reader returns signed numbers.
        s.bits = static_cast<uint64_t>(static_cast<int64_t>(v));
        a.values.push_back(s);
    }
    const Bytes8 ab = Encode([&](Writer& w) { w.variant(a); });
    // 84 is the array flag 0x80 on type 4, followed by the element count. 300 is 0x012c and so
    // goes out as 2c 01.
    EXPECT_EQ(Hex(ab), "84" "03000000" "0100" "ffff" "2c01");
    ExpectPrefixesRefused(ab, [](Reader& r) { r.variant(); });

    Variant m = a;
    // A fourth element is needed because the dimensions 2 and 2 must multiply to the number of
    // values.
    m.values.push_back(m.values[0]);
    m.dimensions = {2, 2};
    const Bytes8 mb = Encode([&](Writer& w) { w.variant(m); });
    // c4 adds the flag 0x40 for dimensions. The elements are stored flat first, and the dimensions
    // follow them as an array of their own: the count 2, then 2 and 2.
    EXPECT_EQ(Hex(mb), "c4" "04000000" "0100ffff2c010100" "02000000" "02000000" "02000000");
    Reader rm(mb.data(), mb.size());
    const Variant mback = rm.variant();
    EXPECT_TRUE(rm.at_end());
    EXPECT_EQ(mback.dimensions, (std::vector<int32_t>{2, 2}));
    ExpectPrefixesRefused(mb, [](Reader& r) { r.variant(); });

    const Bytes8 sb = Encode([](Writer& w) { w.variant(string_variant("G\xc3\xbc")); });
    // The length counts bytes, not characters: "G" and a two-byte UTF-8 letter make 3.
    EXPECT_EQ(Hex(sb), "0c" "03000000" "47c3bc");
    Reader rs(sb.data(), sb.size());
    EXPECT_EQ(rs.variant().values.at(0).bytes.value, "G\xc3\xbc");

    Variant null_array;
    null_array.type = BuiltinType::Double;
    null_array.is_array = true;
    null_array.null_array = true;
    // A null array is written with the count -1, just as a null string is, and so differs from an
    // array of no elements.
    EXPECT_EQ(Hex(Encode([&](Writer& w) { w.variant(null_array); })), "8b" "ffffffff");
    // A default Variant holds no value and is the single type byte 0.
    EXPECT_EQ(Hex(Encode([](Writer& w) { w.variant(Variant()); })), "00");
}

TEST(OpcUaBinary, VariantsOfOtherTypesReadPastAndKeepTheirBytes)
{
    // A LocalizedText, a NodeId, a Guid, a DataValue holding a Variant of a
    // Variant, an ExtensionObject, a DiagnosticInfo: decoded and re-encoded to
    // the same bytes.
    for (const char* hex : {"15" "0201000000" "41", "11" "0101e903",
                            "0e" "912b967275fae64a8d28b404dc7daf63", "17" "01" "18" "0601000000",
                            "16" "0055" "01" "0100000078", "19" "51" "01000000" "0100000041" "00",
                            "96" "02000000" "000100" "005500"}) {
        // A Variant states no length for its value, so the reader has to walk through the inner
        // structure to find where it ends. The DiagnosticInfo row shows this: mask 51 means a
        // symbolic id, additional info and an inner info, whose own mask 00 ends it.
        const Bytes8 b = FromHex(hex);
        Reader r(b.data(), b.size());
        const Variant v = r.variant();
        ASSERT_TRUE(r.at_end()) << hex;
        // Re-encoding to identical bytes shows that nothing was dropped or normalised on the way.
        EXPECT_EQ(Hex(Encode([&](Writer& w) { w.variant(v); })), hex);
        ExpectPrefixesRefused(b, [](Reader& r) { r.variant(); });
    }
}

TEST(OpcUaBinary, BadVariantsAreRefusedWithoutAllocating)
{
    // Each 0x18 opens one more nested Variant, and the 0x00 at the end is a null that closes the
    // chain. A reader that recursed without a limit would let the input decide how deep the stack
    // grows.
    Bytes8 deep;
    for (int i = 0; i < kMaxNesting + 2; ++i) deep.push_back(0x18);  // a Variant in a Variant in ...
    deep.push_back(0x00);
    // The low six bits of the first byte are the type, 0x80 marks an array and 0x40 its
    // dimensions. Counts come from the sender, so they have to be held against the bytes left
    // before memory is reserved: 2^31 - 1 Int32 values would take nearly 8 GiB.
    const char* bad[] = {
        "1a",                    // type 26 does not exist
        "3f",                    // nor 63
        "40",                    // a null with flags
        "46" "01000000",         // dimensions without an array
        "86" "ffffff7f",         // 2^31-1 Int32 elements in 4 bytes
        "8c" "00000010",         // 2^28 strings
        "86" "feffffff",         // a negative count other than -1
        "c6" "01000000" "01000000" "00000000",  // a matrix without dimensions
        "c6" "01000000" "01000000" "01000000" "ffffffff",  // a negative dimension
    };
    for (const char* hex : bad) {
        const Bytes8 b = FromHex(hex);
        Reader r(b.data(), b.size());
        r.variant();
        EXPECT_FALSE(r.ok()) << hex;
    }
    Reader r(deep.data(), deep.size());
    r.variant();
    EXPECT_FALSE(r.ok());
    // Takes the last kMaxNesting bytes: kMaxNesting - 1 wrappers and the closing null. This depth
    // must still be accepted, so the limit does not cut off sound input.
    Bytes8 shallow(deep.end() - kMaxNesting, deep.end());
    Reader ok(shallow.data(), shallow.size());
    ok.variant();
    EXPECT_TRUE(ok.at_end());
}

TEST(OpcUaBinary, DataValuesWithEachField)
{
    // The values are all different, so two fields written in the wrong order would show in the
    // bytes.
    DataValue v;
    v.has_value = true;
    v.value = scalar_variant(BuiltinType::Byte, 7);
    v.status = status::BadTypeMismatch;
    v.source_timestamp = 1;
    v.source_picoseconds = 2;
    v.server_timestamp = 3;
    v.server_picoseconds = 4;
    const Bytes8 b = Encode([&](Writer& w) { w.data_value(v); });
    // 3f sets the six field bits. The fields do not follow the order of the bits: each timestamp
    // is directly followed by its picoseconds, although both timestamps have lower bits (04 and
    // 08) than the picoseconds (10 and 20).
    EXPECT_EQ(Hex(b), "3f" "0307" "00007480" "0100000000000000" "0200" "0300000000000000" "0400");
    Reader r(b.data(), b.size());
    const DataValue back = r.data_value();
    ASSERT_TRUE(r.at_end());
    EXPECT_EQ(back.status, status::BadTypeMismatch);
    EXPECT_EQ(back.value.values.at(0).bits, 7u);
    EXPECT_EQ(back.source_picoseconds, 2);
    EXPECT_EQ(back.server_timestamp, 3);
    ExpectPrefixesRefused(b, [](Reader& r) { r.data_value(); });
    // A default DataValue is the empty mask alone: a Good status and zero timestamps are left out
    // and not written as zeros.
    EXPECT_EQ(Hex(Encode([](Writer& w) { w.data_value(DataValue()); })), "00");
    // Bit 0x40 stands for no field. The reader could not know what follows it, so it refuses.
    const Bytes8 bad = FromHex("40");
    Reader rb(bad.data(), bad.size());
    rb.data_value();
    EXPECT_FALSE(rb.ok());
}

TEST(OpcUaBinary, DiagnosticInfosAreSkippedToTheirEnd)
{
    // Every field, an inner one with an inner status, and a third level.
    const Bytes8 b = FromHex("7f" "01000000" "02000000" "03000000" "04000000" "0100000041" "00003480"
                             "60" "00003480" "40" "00");
    // Mask 7f has four numbers, a string, a status and an inner info. That one, 60, has a status
    // and another inner info, 40, which holds only the last one, 00. Skipping must land exactly on
    // the end, or whatever follows in a response would be misread.
    ExpectPrefixesRefused(b, [](Reader& r) { r.skip_diagnostic_info(); });
    // 0x40 alone means "only an inner info", so each byte opens one more level, as the nested
    // Variants do above.
    Bytes8 deep;
    for (int i = 0; i < kMaxNesting + 2; ++i) deep.push_back(0x40);
    deep.push_back(0x00);
    Reader r(deep.data(), deep.size());
    r.skip_diagnostic_info();
    EXPECT_FALSE(r.ok());
}

TEST(OpcUaStatus, NamesComeFromTheTable)
{
    EXPECT_EQ(status_name(status::BadNodeIdUnknown), "BadNodeIdUnknown");
    // The name is looked up by the upper 16 bits. 0x0400 lies in the lower half and must not hide
    // it.
    EXPECT_EQ(status_name(0x80340000u | 0x0400), "BadNodeIdUnknown");  // info bits
    EXPECT_EQ(status_name(0), "Good");
    // A code without a name is shown in hex behind its severity, which the top two bits give: 10
    // is Bad and 01 is Uncertain.
    EXPECT_EQ(status_name(0x80ff0000u), "Bad 0x80ff0000");
    EXPECT_EQ(status_name(0x40ff0000u), "Uncertain 0x40ff0000");
}

// ---- transport ----------------------------------------------------------------

TEST(OpcUaTransport, HelloAcknowledgeAndError)
{
    TransportLimits limits{65536, 32768, 1u << 24, 5000};
    const Bytes8 hello = encode_hello(limits, "opc.tcp://h:1");
    // The size 0x2d = 45 is 8 bytes of header, five numbers of 4, the URL's length of 4 and its 13
    // characters. The URL's hex is taken from the output itself, so this line proves nothing about
    // it and the next one compares it as text.
    EXPECT_EQ(Hex(hello), "48454c46" "2d000000" "00000000" "00000100" "00800000" "00000001" "88130000"
                          "0d000000" + Hex(Bytes8(hello.end() - 13, hello.end())));
    EXPECT_EQ(std::string(hello.end() - 13, hello.end()), "opc.tcp://h:1");
    MessageHeader h;
    ASSERT_TRUE(decode_message_header(hello.data(), hello.size(), h));
    EXPECT_EQ(h.type, MessageType::Hello);
    EXPECT_EQ(h.size, hello.size());

    const Bytes8 ack = FromHex("00000000" "00000100" "00200000" "00000001" "00000000");
    // Starts as 9 so that the 0 expected below can only come from the decoder.
    uint32_t version = 9;
    TransportLimits peer;
    // The decoder takes the body without the 8-byte header: exactly five 32-bit numbers, 20 bytes.
    ASSERT_TRUE(decode_acknowledge(ack.data(), ack.size(), version, peer));
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(peer.receive_buffer_size, 65536u);
    EXPECT_EQ(peer.send_buffer_size, 8192u);
    EXPECT_EQ(peer.max_message_size, 1u << 24);
    // 0 means that the peer sets no limit, not that it accepts no chunks.
    EXPECT_EQ(peer.max_chunk_count, 0u);
    // Buffers below the least the protocol allows, and a short or long body.
    for (const char* bad : {"00000000" "ff1f0000" "00200000" "00000000" "00000000",
                            "00000000" "00200000" "ff1f0000" "00000000" "00000000",
                            "00000000" "00200000" "00200000" "00000000" "000000",
                            "00000000" "00200000" "00200000" "00000000" "00000000" "00"}) {
        // 0x1fff is 8191, one below the least buffer of 8192, tried once for each direction. The
        // last two bodies have 19 and 21 bytes.
        const Bytes8 b = FromHex(bad);
        EXPECT_FALSE(decode_acknowledge(b.data(), b.size(), version, peer)) << bad;
    }

    // An error body is a status code followed by the reason as a length-prefixed string.
    const Bytes8 err = FromHex("00007d80" "0400000062757379");
    uint32_t code = 0;
    std::string reason;
    ASSERT_TRUE(decode_error(err.data(), err.size(), code, reason));
    EXPECT_EQ(code, status::BadTcpServerTooBusy);
    EXPECT_EQ(reason, "busy");

    // Headers: unknown types, chunk types a message type cannot have, a size
    // below the header's.
    for (const char* bad : {"58595a46" "08000000", "48454c43" "08000000", "4d534758" "08000000",
                            "4d534746" "07000000", "4d5347"}) {
        // As text these begin XYZF, HELC, MSGX and MSGF. The last MSGF header gives the size 7,
        // less than the 8 bytes it occupies itself, and the final entry ends after three bytes.
        const Bytes8 b = FromHex(bad);
        EXPECT_FALSE(decode_message_header(b.data(), b.size(), h)) << bad;
    }
}

namespace {

// The outcome of split_message, kept together so that a test can look at a refusal and at the
// chunks alike.
struct Split {
    std::vector<Bytes8> chunks;
    bool ok = false;
};

Split SplitBody(const Bytes8& body, const TransportLimits& peer, MessageType type = MessageType::Message,
                uint32_t request_id = 9)
{
    SecurityPolicyNone none;
    // A new counter for each call, so the chunks of one Split are numbered in sequence and owe
    // nothing to an earlier one.
    SequenceCounter sequence;
    // Both kinds of header are filled in because the message type decides which is written: a
    // Message carries the token id, an Open the policy URI.
    SecurityHeader security;
    security.token_id = 3;
    security.policy_uri = Bytes(kSecurityPolicyNoneUri);
    Split s;
    s.ok = split_message(type, 77, security, request_id, body, peer, sequence, none, s.chunks);
    return s;
}

Bytes8 Body(size_t n)
{
    Bytes8 b(n);
    // The values repeat only after 256 bytes, and a full chunk of 8168 bytes is not a multiple of
    // that, so swapped, lost or repeated chunks change the assembled body.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

}  // namespace

TEST(OpcUaChunks, SplitWithinThePeersBufferAndAssembleBack)
{
    SecurityPolicyNone none;
    // The order is receive buffer, send buffer, message size, chunk count. A 0 in the last two
    // means no limit.
    const TransportLimits peer{8192, 8192, 0, 0};
    // The last 8 are the sequence number and the request id. That leaves 8168 bytes of body in a
    // chunk.
    const size_t per_chunk = 8192 - 8 - 4 - 4 - 8;  // header, channel, token, sequence
    // The sizes lie on both sides of a chunk's end: 8168 bytes fit in one chunk and 8169 need two.
    // 100000 bytes need 13.
    for (size_t size : {size_t(0), size_t(1), per_chunk, per_chunk + 1, 3 * per_chunk, size_t(100000)}) {
        const Bytes8 body = Body(size);
        const Split s = SplitBody(body, peer);
        ASSERT_TRUE(s.ok) << size;
        // Rounds up to whole chunks. Size 0 is a case of its own because the formula gives 0,
        // while an empty message still needs one final chunk.
        EXPECT_EQ(s.chunks.size(), size == 0 ? 1 : (size + per_chunk - 1) / per_chunk) << size;
        ChunkAssembler assembler(TransportLimits{8192, 8192, 0, 0});
        for (size_t i = 0; i < s.chunks.size(); ++i) {
            const Bytes8& c = s.chunks[i];
            EXPECT_LE(c.size(), 8192u);
            // The fourth byte of the header is the chunk type: F on the last chunk and C on those
            // before it.
            EXPECT_EQ(c[3], i + 1 == s.chunks.size() ? 'F' : 'C');
            const auto r = assembler.add(c.data(), c.size(), none);
            EXPECT_EQ(r, i + 1 == s.chunks.size() ? ChunkAssembler::Result::Message : ChunkAssembler::Result::NeedMore);
        }
        // The body is read from the assembler after the final chunk, along with the ids and
        // security header that came with it.
        EXPECT_EQ(assembler.body(), body) << size;
        EXPECT_EQ(assembler.request_id(), 9u);
        EXPECT_EQ(assembler.channel_id(), 77u);
        EXPECT_EQ(assembler.security().token_id, 3u);
    }
    // The OPN's asymmetric header goes into each chunk and comes back.
    const Split open = SplitBody(Body(20000), peer, MessageType::Open);
    ASSERT_TRUE(open.ok);
    ChunkAssembler assembler(TransportLimits{8192, 8192, 0, 0});
    // Starts as Error, so a list without chunks could not pass. The loop keeps only the last
    // result, and the body compared afterwards covers the chunks before it.
    ChunkAssembler::Result r = ChunkAssembler::Result::Error;
    for (const Bytes8& c : open.chunks) r = assembler.add(c.data(), c.size(), none);
    EXPECT_EQ(r, ChunkAssembler::Result::Message);
    EXPECT_EQ(assembler.security().policy_uri, Bytes(kSecurityPolicyNoneUri));
    EXPECT_EQ(assembler.body(), Body(20000));
}

TEST(OpcUaChunks, SendingKeepsThePeersMessageAndChunkLimits)
{
    const size_t per_chunk = 8192 - 24;
    // 3 * 8168 = 24504 bytes fill the three allowed chunks to the last byte. One byte more would
    // need a fourth.
    EXPECT_TRUE(SplitBody(Body(3 * per_chunk), TransportLimits{8192, 8192, 0, 3}).ok);
    EXPECT_FALSE(SplitBody(Body(3 * per_chunk + 1), TransportLimits{8192, 8192, 0, 3}).ok);
    // The message limit counts the body alone: 50000 bytes go out in 7 chunks, whose headers add
    // 168 bytes on top, and are still accepted.
    EXPECT_TRUE(SplitBody(Body(50000), TransportLimits{8192, 8192, 50000, 0}).ok);
    EXPECT_FALSE(SplitBody(Body(50001), TransportLimits{8192, 8192, 50000, 0}).ok);
    // A buffer too small for the headers carries nothing.
    EXPECT_FALSE(SplitBody(Body(1), TransportLimits{24, 24, 0, 0}).ok);
    // A Hello is a single frame with its own encoder, so the splitter refuses that type.
    EXPECT_FALSE(SplitBody(Body(1), TransportLimits{8192, 8192, 0, 0}, MessageType::Hello).ok);
}

TEST(OpcUaChunks, ReceivingKeepsOurLimitsAndTheProtocol)
{
    SecurityPolicyNone none;
    const TransportLimits wide{8192, 8192, 0, 0};
    // 40000 bytes make four full chunks and a fifth of 7328 bytes of body.
    const Bytes8 body = Body(40000);
    const Split s = SplitBody(body, wide);
    // The blocks below index chunks up to number 4, so the test must not go on with fewer.
    ASSERT_EQ(s.chunks.size(), 5u);
    using R = ChunkAssembler::Result;

    // Stops at the first error, so that error_status() read afterwards is the one of the chunk
    // that caused it.
    const auto feed = [&](ChunkAssembler& a, const std::vector<Bytes8>& chunks) {
        R r = R::Error;
        for (const Bytes8& c : chunks) {
            r = a.add(c.data(), c.size(), none);
            if (r == R::Error) break;
        }
        return r;
    };
    {  // more chunks than we allow
        // Four chunks are allowed and the message has five.
        ChunkAssembler a(TransportLimits{8192, 8192, 0, 4});
        EXPECT_EQ(feed(a, s.chunks), R::Error);
        EXPECT_EQ(a.error_status(), status::BadEncodingLimitsExceeded);
    }
    {  // a larger body than we allow
        // One byte less than the body has. No chunk header states the total, so the assembler has
        // to add up what it receives.
        ChunkAssembler a(TransportLimits{8192, 8192, 39999, 0});
        EXPECT_EQ(feed(a, s.chunks), R::Error);
        EXPECT_EQ(a.error_status(), status::BadEncodingLimitsExceeded);
    }
    {  // a chunk larger than our buffer
        // The full chunks are 8192 bytes, one more than this buffer takes, so the first is refused
        // already.
        ChunkAssembler a(TransportLimits{8191, 8192, 0, 0});
        EXPECT_EQ(feed(a, s.chunks), R::Error);
        EXPECT_EQ(a.error_status(), status::BadTcpMessageTooLarge);
    }
    {  // a chunk lost: the sequence number jumps
        ChunkAssembler a(wide);
        std::vector<Bytes8> gap = s.chunks;
        // Removes the third chunk. The remaining ones are sound by themselves, and only the jump
        // in the numbering gives the loss away.
        gap.erase(gap.begin() + 2);
        EXPECT_EQ(feed(a, gap), R::Error);
        EXPECT_EQ(a.error_status(), status::BadSecurityChecksFailed);
    }
    {  // a chunk of another request in the middle of a message
        ChunkAssembler a(wide);
        std::vector<Bytes8> mixed = s.chunks;
        // Offset 20 is 8 bytes of header, 4 of channel, 4 of token and 4 of sequence number.
        // Flipping the low bit turns request 9 into 8 and leaves the sequence intact.
        mixed[1][20] ^= 1;  // its request id
        EXPECT_EQ(feed(a, mixed), R::Error);
    }
    {  // a size field that is not the chunk's size
        ChunkAssembler a(wide);
        Bytes8 c = s.chunks[4];
        // The size field keeps its old value, so the chunk is now one byte longer than it claims.
        c.push_back(0);
        EXPECT_EQ(a.add(c.data(), c.size(), none), R::Error);
    }
    {  // an abort ends the message with the sender's status; the next one comes whole
        ChunkAssembler a(wide);
        EXPECT_EQ(a.add(s.chunks[0].data(), s.chunks[0].size(), none), R::NeedMore);
        // Keeps the 24 header bytes of the second chunk, so the sequence number follows the first
        // chunk and the request id matches. Only type, size and body are replaced.
        Bytes8 abort(s.chunks[1].begin(), s.chunks[1].begin() + 24);
        abort[3] = 'A';
        // An abort's body has the layout of an error: status 0x80b90000, then the length 3 and
        // "big".
        const Bytes8 reason = FromHex("0000b980" "03000000626967");
        abort.insert(abort.end(), reason.begin(), reason.end());
        // The new size is 24 + 11 = 35, which fits in the lowest byte. The other three must be
        // cleared, because the full chunk's size, 8192 = 0x2000, had a byte set there.
        abort[4] = static_cast<uint8_t>(abort.size());
        abort[5] = abort[6] = abort[7] = 0;
        EXPECT_EQ(a.add(abort.data(), abort.size(), none), R::Aborted);
        EXPECT_EQ(a.error_status(), status::BadResponseTooLarge);
        EXPECT_EQ(a.reason(), "big");
    }
}

TEST(OpcUaChunks, SequenceNumbersWrapBelow1024)
{
    SequenceCounter c;
    // The first number seen is accepted as the starting point, here one from the range where
    // wrapping is allowed.
    EXPECT_TRUE(c.accept(kSequenceWrapAbove + 1));
    EXPECT_TRUE(c.accept(5));  // wrapped
    EXPECT_TRUE(c.accept(6));
    // After 6 only 7 would do. A gap means that a chunk was lost.
    EXPECT_FALSE(c.accept(8));
    SequenceCounter d;
    EXPECT_TRUE(d.accept(100));
    // The same drop to 5 that passed above is refused after 100: a small number is only a wrap
    // when the counter was near its end, otherwise it is a replay or a mix-up.
    EXPECT_FALSE(d.accept(5));  // no wrap this early
}

// ---- services -------------------------------------------------------------------

namespace {

// A response body as a server would write it: the type id, a response header
// with the given service result, then what `rest` writes.
Bytes8 ResponseBody(uint32_t type, uint32_t service_result, const std::function<void(Writer&)>& rest)
{
    Writer w;
    // The type id comes first and lies outside the response header, so the decoder can choose the
    // body's layout before it reads on.
    w.node_id(NodeId::Num(0, type));
    w.i64(5);   // timestamp
    w.u32(42);  // request handle
    w.u32(service_result);
    w.u8(0);    // diagnostics
    // -1 is a null array: a string table that is absent.
    w.i32(-1);  // string table
    w.extension_object(ExtensionObject());
    rest(w);
    return w.bytes();
}

}  // namespace

TEST(OpcUaServices, RequestsStartWithTheirEncodingAndTheRequestHeader)
{
    RequestHeader h;
    h.authentication_token = NodeId::Num(1, 7);
    h.timestamp = 0x0102;
    h.request_handle = 3;
    h.timeout_hint = 500;
    ReadValueId id;
    id.node = NodeId::Str(1, "x");
    const Bytes8 read = encode_read(h, {id});
    // The header ends with a null additional header, 00 00 00. The node list follows with its
    // count 1: the string id, attribute 0x0d = 13 for Value, which ReadValueId has by default, a
    // null index range and an empty data encoding.
    EXPECT_EQ(Hex(read), "01007702"                    // ReadRequest 631
                         "01010700" "0201000000000000" "03000000" "00000000" "ffffffff" "f4010000" "000000"
                         "0000000000000000" "03000000"  // maxAge 0, Neither
                         "01000000" "0301000100000078" "0d000000" "ffffffff" "0000ffffffff");
    const Bytes8 close = encode_close_secure_channel(h);
    EXPECT_EQ(Hex(Bytes8(close.begin(), close.begin() + 4)), "0100c401");  // 452
    EXPECT_EQ(response_type_for(encoding::ReadRequest), encoding::ReadResponse);
    // 0 means that no response exists for this request, so a caller must not wait for one after
    // closing the channel.
    EXPECT_EQ(response_type_for(encoding::CloseSecureChannelRequest), 0u);
}

TEST(OpcUaServices, ResponsesAreDecodedOrRefused)
{
    // Two results, one with a value and one with only a bad status, then a null array of
    // diagnostics. The bad one shows that a single node's failure leaves the service result at 0.
    const Bytes8 read = ResponseBody(encoding::ReadResponse, 0, [](Writer& w) {
        w.i32(2);
        DataValue a;
        a.has_value = true;
        // The bit pattern of the double 12.5.
        a.value = scalar_variant(BuiltinType::Double, 0x4029000000000000ull);
        w.data_value(a);
        DataValue b;
        b.status = status::BadNodeIdUnknown;
        w.data_value(b);
        w.i32(-1);
    });
    Response r;
    ASSERT_TRUE(decode_response(read.data(), read.size(), encoding::ReadResponse, r));
    EXPECT_EQ(r.type_id, encoding::ReadResponse);
    EXPECT_EQ(r.header.request_handle, 42u);
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_EQ(r.values[0].value.values.at(0).bits, 0x4029000000000000ull);
    EXPECT_EQ(r.values[1].status, status::BadNodeIdUnknown);
    // As an answer to another request, with a byte too many, or cut short.
    EXPECT_FALSE(decode_response(read.data(), read.size(), encoding::WriteResponse, r));
    // Bytes left over mean that the body was not understood as its sender wrote it, so they are
    // refused and not ignored.
    Bytes8 longer = read;
    longer.push_back(0);
    EXPECT_FALSE(decode_response(longer.data(), longer.size(), encoding::ReadResponse, r));
    for (size_t n = 0; n < read.size(); ++n)
        EXPECT_FALSE(decode_response(read.data(), n, encoding::ReadResponse, r)) << n;

    // A server may answer a request with a ServiceFault in place of the expected type. Decoding
    // then succeeds whatever type was asked for, so a caller has to look at type_id or the service
    // result before it uses the values.
    const Bytes8 fault = ResponseBody(encoding::ServiceFault, status::BadSessionIdInvalid, [](Writer&) {});
    ASSERT_TRUE(decode_response(fault.data(), fault.size(), encoding::ReadResponse, r));
    EXPECT_EQ(r.type_id, encoding::ServiceFault);
    EXPECT_EQ(r.header.service_result, status::BadSessionIdInvalid);

    // One result: its status, the continuation point and one reference. The reference is written
    // as type, direction, target, browse name, display name, node class and type definition. The
    // final 0 is an empty list of diagnostics.
    const Bytes8 browse = ResponseBody(encoding::BrowseResponse, 0, [](Writer& w) {
        w.i32(1);
        w.u32(0);
        w.string("cp");
        w.i32(1);
        w.node_id(NodeId::Num(0, node::HasComponent));
        w.boolean(true);
        ExpandedNodeId target;
        target.id = NodeId::Str(1, "Line1.speed");
        w.expanded_node_id(target);
        QualifiedName name;
        name.ns = 1;
        name.name = Bytes("speed");
        w.qualified_name(name);
        LocalizedText display;
        display.text = Bytes("speed");
        w.localized_text(display);
        w.u32(static_cast<uint32_t>(NodeClass::Variable));
        w.expanded_node_id(ExpandedNodeId());
        w.i32(0);
    });
    ASSERT_TRUE(decode_response(browse.data(), browse.size(), encoding::BrowseResponse, r));
    ASSERT_EQ(r.browse_results.size(), 1u);
    EXPECT_EQ(r.browse_results[0].continuation_point, Bytes("cp"));
    ASSERT_EQ(r.browse_results[0].references.size(), 1u);
    // The target is an ExpandedNodeId without URI or server index, so its inner id is all there is
    // to show.
    EXPECT_EQ(to_text(r.browse_results[0].references[0].node.id), "ns=1;s=Line1.speed");
    EXPECT_EQ(r.browse_results[0].references[0].browse_name.name, Bytes("speed"));

    // In order: the server's protocol version, channel id, token id, creation time, lifetime in
    // milliseconds and an empty nonce. 11, 12 and 13 differ so that swapped fields would be
    // noticed.
    const Bytes8 open = ResponseBody(encoding::OpenSecureChannelResponse, 0, [](Writer& w) {
        w.u32(0);
        w.u32(11);
        w.u32(12);
        w.i64(13);
        w.u32(60000);
        w.string(Bytes(std::string()));
    });
    ASSERT_TRUE(decode_response(open.data(), open.size(), encoding::OpenSecureChannelResponse, r));
    EXPECT_EQ(r.security_token.channel_id, 11u);
    EXPECT_EQ(r.security_token.token_id, 12u);
    EXPECT_EQ(r.security_token.revised_lifetime, 60000u);

    // A string-form type id is no response type.
    Writer w;
    w.node_id(NodeId::Str(0, "x"));
    EXPECT_FALSE(decode_response(w.bytes().data(), w.size(), encoding::ReadResponse, r));
}

TEST(OpcUaSecurity, AnonymousTokenNamesThePolicy)
{
    AnonymousIdentity anonymous;
    UserTokenPolicy p;
    p.policy_id = Bytes("anonymous");
    // The second argument is a null byte string. An anonymous user has no secret to prove, so the
    // token names nothing but the policy.
    const ExtensionObject e = anonymous.token(p, Bytes());
    EXPECT_EQ(e.type_id, NodeId::Num(0, encoding::AnonymousIdentityToken));
    EXPECT_TRUE(e.has_body);
    // The body is the policy id as a string, 4 bytes of length and 9 characters, and without the
    // body's own length, which is added when the ExtensionObject is written. The literal is split
    // because the "a" of "anonymous" would otherwise be read as a further digit of \x00, and the
    // explicit 13 keeps the zero bytes.
    EXPECT_EQ(e.body, std::string("\x09\x00\x00\x00" "anonymous", 13));
    EXPECT_EQ(anonymous.token_type(), UserTokenType::Anonymous);
}
