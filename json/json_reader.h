// The JSON reader that the soft controller's configuration and the router's
// Modbus tag maps share: parsing with the line and column of a syntax error,
// and the checks of keys, numbers and texts, each refusal an Error that
// says where and why. Plain C++17, no Windows header; it knows neither of
// its readers.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "json/json_error.h"

namespace dz::json_reader {

using nlohmann::json;

[[noreturn]] void fail(const std::string& where, const std::string& why);
std::string hex(uint32_t v);

// Every object may hold "comment"; any other key must be one we know.
void check_keys(const json& obj, std::initializer_list<const char*> allowed, const std::string& where);
void check_keys(const json& obj, const std::vector<const char*>& allowed, const std::string& where);
// A 32-bit unsigned number, written as a JSON number or as text ("0x2000").
uint32_t to_u32(const json& v, const std::string& where, const char* key);
uint32_t required_u32(const json& obj, const char* key, const std::string& where);
uint32_t optional_u32(const json& obj, const char* key, uint32_t fallback, const std::string& where);
std::string required_string(const json& obj, const char* key, const std::string& where);
// The list under `key` of a document that holds nothing else (a "comment"
// aside), as a map file is: { "tags": [ ... ] }.
const json& only_list(const json& root, const char* key, const std::string& where);

// What a text may hold, checked before it is parsed, so that a text within
// its readers' size caps cannot make the parser hold much more than a real
// configuration or tag map does (each level of nesting and each value costs
// the parser tens of bytes): at most kMaxDepth levels of lists and objects
// inside one another, and at most kMaxItems list elements and object members
// in all.
inline constexpr size_t kMaxDepth = 32;
inline constexpr size_t kMaxItems = 1000000;

// The JSON value of a text; a syntax error, or a text beyond the limits
// above, is an Error with its line.
json parse_json(const std::string& text);
// A whole file's bytes; an Error when it cannot be opened or read.
std::string read_text_file(const std::string& path);

}  // namespace dz::json_reader
