// The shared JSON reader (see json_reader.h).
#include "json/json_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace dz::json_reader {

// Leaves the Error's line at its default 0, which marks an error of meaning; syntax errors go
// through refuse_at, which sets the line.
[[noreturn]] void fail(const std::string& where, const std::string& why)
{
    throw Error(where + ": " + why);
}

std::string hex(uint32_t v)
{
    // The longest result, "0xFFFFFFFF", takes 11 bytes with its terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

void check_keys(const json& obj, std::initializer_list<const char*> allowed,
                const std::string& where)
{
    // The explicit vector picks the other overload; passing `allowed` on as it is would call this
    // function again without end.
    check_keys(obj, std::vector<const char*>(allowed), where);
}

void check_keys(const json& obj, const std::vector<const char*>& allowed, const std::string& where)
{
    if (!obj.is_object())
        fail(where, "must be an object");
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (it.key() == "comment")
            continue;
        bool known = false;
        // it.key() is a std::string, so this compares the characters, not the pointers.
        for (const char* a : allowed)
            known = known || it.key() == a;
        if (!known)
            fail(where, "unknown key \"" + it.key() + "\"");
    }
}

// A 32-bit unsigned number, written as a JSON number or as text ("0x2000",
// "8192"), since JSON has no hexadecimal numbers.
uint32_t to_u32(const json& v, const std::string& where, const char* key)
{
    const std::string what = std::string("\"") + key + "\"";
    // Negative numbers and fractions, even 5.0, match neither branch and reach the fail at the
    // end, as does 4294967296, which enters here but exceeds the range check.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
        const uint64_t n = v.get<uint64_t>();
        if (n <= 0xFFFFFFFFull)
            return static_cast<uint32_t>(n);
    } else if (v.is_string()) {
        const std::string s = v.get<std::string>();
        // A bare "0x" has only two characters, so it counts as decimal and is refused at its 'x'.
        const bool is_hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const std::string digits = is_hex ? s.substr(2) : s;
        // The digit caps keep std::stoull from throwing for overflow: ten decimal digits reach at
        // most 9999999999, which fits 64 bits and is then held to the 32-bit range. Leading zeros
        // count too, so "0x000002000" is refused.
        bool ok = !digits.empty() && digits.size() <= (is_hex ? 8u : 10u);
        // Checking each character refuses the signs and spaces that std::stoull would accept. The
        // cast is needed because a negative char is undefined for isxdigit and isdigit.
        for (char c : digits)
            ok = ok && (is_hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                               : std::isdigit(static_cast<unsigned char>(c)) != 0);
        if (ok) {
            const uint64_t n = std::stoull(digits, nullptr, is_hex ? 16 : 10);
            if (n <= 0xFFFFFFFFull)
                return static_cast<uint32_t>(n);
        }
    }
    fail(where, what + " must be a number from 0 to 4294967295 (or a text such as \"0x2000\")");
}

uint32_t required_u32(const json& obj, const char* key, const std::string& where)
{
    if (!obj.contains(key))
        fail(where, std::string("\"") + key + "\" is missing");
    return to_u32(obj.at(key), where, key);
}

uint32_t optional_u32(const json& obj, const char* key, uint32_t fallback,
                      const std::string& where)
{
    // The fallback stands in for an absent key only; a value that is present but wrong, null
    // included, still fails.
    return obj.contains(key) ? to_u32(obj.at(key), where, key) : fallback;
}

std::string required_string(const json& obj, const char* key, const std::string& where)
{
    if (!obj.contains(key) || !obj.at(key).is_string())
        fail(where, std::string("\"") + key + "\" must be a text");
    return obj.at(key).get<std::string>();
}

// The result refers into `root`, so the caller must keep that document alive while using the list.
const json& only_list(const json& root, const char* key, const std::string& where)
{
    check_keys(root, {key}, where);
    if (!root.contains(key) || !root.at(key).is_array())
        fail(where, std::string("\"") + key + "\" must be a list");
    return root.at(key);
}

namespace {

std::string reason_of(const json::parse_error& e)
{
    // The parser's text reads "[json.exception.parse_error.N] parse error at
    // line L, column C: reason"; keep the reason.
    const std::string what = e.what();
    // Searching from "column " skips any earlier ": " in the prefix. Without a column the first ":
    // " counts, and without one at all the whole text is returned.
    const size_t col = what.find("column ");
    const size_t colon = what.find(": ", col == std::string::npos ? 0 : col);
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

}  // namespace

namespace {

[[noreturn]] void refuse_at(const std::string& text, size_t at, const std::string& why)
{
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    throw Error("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + why, line);
}

// The limits of parse_json, by one pass over the text that allocates
// nothing: brackets and commas outside strings.
void check_limits(const std::string& text)
{
    size_t depth = 0, items = 0;
    bool in_string = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            // The 33rd open level is refused. The bracket then falls through to count as an item,
            // standing for the first element, with each comma adding one more: [1,2,3] gives 1 + 2
            // = 3. An empty list also counts as one.
            if (++depth > kMaxDepth)
                refuse_at(text, i, "more than " + std::to_string(kMaxDepth) + " levels of lists and objects");
            [[fallthrough]];
        case ',':
            if (++items > kMaxItems)
                refuse_at(text, i, "more than " + std::to_string(kMaxItems) + " list elements and object members");
            break;
        case ']':
        case '}':
            // A stray closing bracket must not wrap the unsigned depth; the parser refuses such a
            // text afterwards.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
}

}  // namespace

json parse_json(const std::string& text)
{
    // Has to run before json::parse, which would otherwise already have built the oversized value.
    check_limits(text);
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        // `byte` is the 1-based position at which the parser stopped.
        refuse_at(text, std::min(text.size(), e.byte > 0 ? e.byte - 1 : 0), reason_of(e));
    } catch (const json::exception& e) {
        // Well-formed text the parser cannot hold, such as a number beyond
        // the range of a double: it reports no position.
        throw Error(std::string("malformed JSON: ") + e.what(), 0);
    }

    return root;
}

std::string read_text_file(const std::string& path)
{
    // Binary mode keeps line endings as they are in the file.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error("cannot open the file");
    std::ostringstream text;
    // An empty file inserts nothing, which sets a fail flag on `text` alone, so the result is an
    // empty string and not an error.
    text << in.rdbuf();
    if (in.bad())
        throw Error("cannot read the file");
    return text.str();
}

}  // namespace dz::json_reader
