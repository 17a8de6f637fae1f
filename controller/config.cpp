// Reading the configuration file. Syntax errors come from the JSON parser,
// whose byte position is turned into a line; everything after that is
// checked here, key by key, so that a misspelt key or a variable that does
// not fit its area is refused instead of silently ignored.
#include "controller/config.h"
#include "json/json_reader.h"

#include <nlohmann/json.hpp>

#include "common/little_endian.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>

#include "common/wire_codec.h"

namespace dz::controller {

using nlohmann::json;

namespace {

using namespace json_reader;

// The most handles a connection may be allowed to hold.
constexpr uint32_t kMaxHandlesLimit = 1000000;
// The bound on a ramp's start and step: elements are at most 32 bits wide,
// so start + i * step stays far from 64-bit overflow.
constexpr double kMaxRampTerm = 8589934592.0;  // 2^33

// Passed as the place in messages about the top level itself, where areas and variables pass their
// own.
const char* const kConfiguration = "the configuration";

// The keys of the configuration's top level, each named once: the ones
// below, and those of kLimits.
const char* const kKeyAreas = "areas";
const char* const kKeyVariables = "variables";
const char* const kKeyFaults = "faults";
const char* const kKeyRunState = "run_state";
const char* const kKeyDeviceState = "device_state";

// The limits of the connections: a number each, in a range.
struct Limit {
    const char* key;
    // A pointer to member, so one loop in read_settings can read, default and check every row.
    uint32_t Config::*field;
    // Both bounds are inclusive: 1 passes for "max_handles", 0 does not.
    uint32_t low, high;
};
// Both top_level_keys and read_settings walk this table, so a new row makes its key accepted, read
// and range checked at once.
const Limit kLimits[] = {
    {"max_handles", &Config::max_handles, 1, kMaxHandlesLimit},
    {"max_connections", &Config::max_connections, 1, kMaxConnections},
    {"max_before_hello", &Config::max_before_hello, 1, kMaxConnections},
    {"hello_timeout_ms", &Config::hello_timeout_ms, 1, kMaxTimeoutMs},
    {"frame_timeout_ms", &Config::frame_timeout_ms, 1, kMaxTimeoutMs},
    {"idle_timeout_ms", &Config::idle_timeout_ms, 1, kMaxTimeoutMs},
    {"frame_memory", &Config::frame_memory, kMinFrameMemory, kMaxFrameMemory},
};

// Every key the top level may hold.
std::vector<const char*> top_level_keys()
{
    // A key that is read somewhere but absent from this list and from kLimits would be refused by
    // the check_keys call in parse_config.
    std::vector<const char*> keys = {kKeyAreas, kKeyVariables, kKeyFaults, kKeyRunState, kKeyDeviceState};
    for (const Limit& l : kLimits) keys.push_back(l.key);
    return keys;
}

// "INT16 2, INT32 3, ...": every data type by name and code, for messages.
std::string data_type_list()
{
    std::string list;
    for (const DataType& t : kDataTypes)
        list += (list.empty() ? "" : ", ") + std::string(t.name) + " " + std::to_string(t.code);
    return list;
}

// Stores one element of `type` at `out`, from a JSON value. `why` receives
// the reason when the value does not fit the type.
bool encode_element(const DataType& type, const json& v, uint8_t* out, std::string& why)
{
    const uint32_t w = type.width;
    switch (type.kind) {
    case TypeKind::Bool:
        if (v.is_boolean()) {
            out[0] = v.get<bool>() ? 1 : 0;
            return true;
        }
        // 1.0 is refused, because the parser stores it as a floating-point number and
        // is_number_integer is then false.
        if (v.is_number_integer() && (v.get<int64_t>() == 0 || v.get<int64_t>() == 1)) {
            out[0] = static_cast<uint8_t>(v.get<int64_t>());
            return true;
        }
        why = "a BOOL value must be true, false, 0 or 1";
        return false;
    case TypeKind::Signed:
    case TypeKind::Unsigned: {
        if (!v.is_number_integer()) {
            why = std::string("a ") + type.name + " value must be a whole number";
            return false;
        }
        // The shifts below need fewer than 64 bits; a whole-number type 8 bytes wide would make
        // them undefined and needs its own bounds.
        const int bits = static_cast<int>(8 * w);
        bool fits;
        uint64_t bitsv;
        if (type.kind == TypeKind::Signed) {
            // For a width of 2, bits is 16 and the range is -32768 to 32767.
            const int64_t lo = -(int64_t{1} << (bits - 1)), hi = (int64_t{1} << (bits - 1)) - 1;
            // The JSON library parses non-negative whole numbers as unsigned. They are compared
            // while still unsigned, because 18446744073709551615 converted to int64_t would become
            // -1 and pass the range check.
            fits = !v.is_number_unsigned() || v.get<uint64_t>() <= static_cast<uint64_t>(hi);
            const int64_t n = fits ? v.get<int64_t>() : 0;
            fits = fits && n >= lo && n <= hi;
            // The cast keeps the two's complement pattern, so the low bytes of a negative number
            // are already right: -2 ends in FE FF.
            bitsv = static_cast<uint64_t>(n);
        } else {
            const uint64_t hi = (uint64_t{1} << bits) - 1;
            // A non-negative number may also arrive stored as signed: the ramp in
            // apply_initial_value computes its elements as int64_t. So the sign is tested, not
            // just the storage type.
            fits = v.is_number_unsigned() || v.get<int64_t>() >= 0;
            bitsv = fits ? v.get<uint64_t>() : 0;
            fits = fits && bitsv <= hi;
        }
        if (!fits) {
            // Nothing has been written to `out` at this point; the range is settled before the
            // bytes are stored.
            why = "the value " + v.dump() + " is outside the range of " + type.name;
            return false;
        }
        encode_le_low_bytes(bitsv, out, w);
        return true;
    }
    case TypeKind::Real: {
        // Whole numbers are welcome here, so 3 works as well as 3.0.
        if (!v.is_number()) {
            why = std::string("a ") + type.name + " value must be a number";
            return false;
        }
        const double d = v.get<double>();
        if (w == 4) {
            // Tested before the cast, since converting a double beyond the range of float is
            // undefined behaviour. Lost precision is no error: 0.1 is stored as the nearest float.
            if (std::fabs(d) > FLT_MAX) {
                why = "the value " + v.dump() + " is outside the range of REAL32";
                return false;
            }
            const float f = static_cast<float>(d);
            store_le(&f, out);
        } else {
            store_le(&d, out);
        }
        return true;
    }
    case TypeKind::String:
        break;
    }
    // apply_initial_value copies texts itself and returns before it would call this function, so a
    // STRING type arriving here is a programming error, not a mistake in the configuration.
    why = "internal: no element encoding for strings";
    return false;
}

// Fills the variable's bytes in `mem` from "value": a single value (every
// element gets it), a list (the first elements), or for numbers a ramp
// {"start": a, "step": b} (element i is a + i * b).
void apply_initial_value(const Variable& var, const json& value, uint8_t* mem,
                         const std::string& where)
{
    // Writes through `mem` without knowing where the area ends: the caller must have set var.type,
    // var.count and var.size and checked that the variable lies inside its area.
    const DataType& t = *var.type;
    std::string why;
    if (t.kind == TypeKind::String) {
        if (!value.is_string())
            fail(where, "a STRING value must be a text");
        const std::string s = value.get<std::string>();
        // The length counts bytes, not characters, and one more is kept for the zero byte: a field
        // of 8 takes at most 7 bytes of text.
        if (s.size() + 1 > var.size)
            fail(where, "the text of " + std::to_string(s.size()) +
                            " bytes and its zero byte do not fit the field of " +
                            std::to_string(var.size) + " bytes");
        // JSON can spell a zero character as an escape, and a reader that stops at the first zero
        // byte would see the text cut short there.
        if (s.find('\0') != std::string::npos)
            fail(where, "the text holds a zero character");
        // Writes only the text's own bytes; the rest of the field keeps what the area already
        // holds.
        std::memcpy(mem, s.data(), s.size());
        return;
    }
    if (value.is_array()) {
        // A shorter list is accepted, even an empty one; the elements it does not reach keep the
        // bytes already in the area.
        if (value.size() > var.count)
            fail(where, "the list holds " + std::to_string(value.size()) + " values for " +
                            std::to_string(var.count) + " elements");
        for (size_t i = 0; i < value.size(); ++i)
            if (!encode_element(t, value[i], mem + i * t.width, why))
                fail(where, "element " + std::to_string(i) + ": " + why);
        return;
    }
    if (value.is_object()) {
        check_keys(value, {"start", "step"}, where + ": the ramp");
        if (t.kind == TypeKind::Bool)
            fail(where, "a BOOL variable cannot take a ramp");
        // Both keys may be left out: an empty object counts 0, 1, 2 and so on.
        const json start = value.value("start", json(0));
        const json step = value.value("step", json(1));
        if (!start.is_number() || !step.is_number())
            fail(where, "\"start\" and \"step\" of a ramp must be numbers");
        // One fractional term makes every element a double, which encode_element refuses for
        // whole-number types. A step of 1.0 therefore fails on such a variable at element 0,
        // although a step of 1 works.
        const bool whole = start.is_number_integer() && step.is_number_integer();
        // Compared as doubles before the loop calls get<int64_t>, which would turn an unsigned
        // term of 2^63 or more negative.
        if (std::fabs(start.get<double>()) > kMaxRampTerm ||
            std::fabs(step.get<double>()) > kMaxRampTerm)
            fail(where, "\"start\" and \"step\" of a ramp must lie within +-2^33");
        // Each element is computed from i rather than from its predecessor, so rounding does not
        // build up. Start 10 and step 5 give 10, 15, 20. Start 3 and step -1 on an unsigned type
        // fail at element 4, which would be -1.
        for (uint32_t i = 0; i < var.count; ++i) {
            json element;
            if (whole)
                element = start.get<int64_t>() + static_cast<int64_t>(i) * step.get<int64_t>();
            else
                element = start.get<double>() + static_cast<double>(i) * step.get<double>();
            if (!encode_element(t, element, mem + i * t.width, why))
                fail(where, "element " + std::to_string(i) + " of the ramp: " + why);
        }
        return;
    }
    // Whatever is neither list nor object ends here, null included, and encode_element gives the
    // reason when it does not fit.
    for (uint32_t i = 0; i < var.count; ++i)
        if (!encode_element(t, value, mem + i * t.width, why))
            fail(where, why);
}



// The run state and the limits of the connections.
void read_settings(const json& root, Config& cfg)
{
    // The field's present value is handed in as the default, so an absent key leaves what Config
    // was constructed with.
    cfg.run_state = optional_u32(root, kKeyRunState, cfg.run_state, kConfiguration);
    cfg.device_state = optional_u32(root, kKeyDeviceState, cfg.device_state, kConfiguration);
    for (const Limit& l : kLimits) {
        cfg.*l.field = optional_u32(root, l.key, cfg.*l.field, kConfiguration);
        // Checked after the assignment, so the default from Config has to lie within the row's
        // range too.
        if (cfg.*l.field < l.low || cfg.*l.field > l.high)
            fail(kConfiguration, "\"" + std::string(l.key) + "\" must be from " +
                                     std::to_string(l.low) + " to " + std::to_string(l.high));
    }
}

// The list under `key` (an empty one when it is absent).
json read_list(const json& root, const char* key)
{
    // A copy, so callers can keep references to its elements for as long as they hold the list.
    const json list = root.value(key, json::array());
    if (!list.is_array())
        fail(kConfiguration, "\"" + std::string(key) + "\" must be a list");
    return list;
}

// The memory areas; gives each index group's area.
std::map<uint32_t, size_t> read_areas(const json& root, Config& cfg)
{
    const json areas = read_list(root, kKeyAreas);
    // Holds positions in cfg.areas, not pointers, because the vector may move its elements as it
    // grows.
    std::map<uint32_t, size_t> by_group;
    uint64_t total = 0;
    for (size_t i = 0; i < areas.size(); ++i) {
        const json& a = areas[i];
        // Messages name the area by its position until its group is known, then by the group.
        std::string where = "area " + std::to_string(i);
        check_keys(a, {"group", "size", "name"}, where);
        Area area;
        area.group = required_u32(a, "group", where);
        where = "area " + hex(area.group);
        if (a.contains("name"))
            area.name = required_string(a, "name", where);
        const uint32_t size = required_u32(a, "size", where);
        if (is_symbol_group(area.group))
            fail(where, "the index group belongs to the symbol service");
        if (by_group.count(area.group))
            fail(where, "a second area at the same index group");
        if (size == 0 || size > kMaxAreaSize)
            fail(where, "\"size\" must be from 1 to " + std::to_string(kMaxAreaSize));
        // Summed in 64 bits, and checked before the bytes are allocated, so a list of areas beyond
        // the limit is refused without first claiming the memory for it.
        total += size;
        if (total > kMaxTotalMemory)
            fail(where, "the areas together exceed " + std::to_string(kMaxTotalMemory) + " bytes");
        // Zero filled, so memory that no "value" covers starts as 0.
        area.bytes.assign(size, 0);
        // Taken before push_back, when the vector's size is the index the new area is about to
        // get.
        by_group[area.group] = cfg.areas.size();
        cfg.areas.push_back(std::move(area));
    }
    return by_group;
}

// The size a variable takes in memory: a STRING's field, or its elements.
uint32_t variable_size(const json& v, const Variable& var, const std::string& where)
{
    if (var.type->kind == TypeKind::String) {
        if (var.count != 1)
            fail(where, "a STRING variable holds one text; \"count\" must be 1");
        if (!v.contains("size"))
            fail(where, "a STRING variable needs its field \"size\"");
        // Has no upper bound here; read_variables refuses a field that reaches beyond its area.
        const uint32_t size = required_u32(v, "size", where);
        if (size == 0)
            fail(where, "a STRING field needs at least 1 byte");
        return size;
    }
    // Multiplied in 64 bits: 4 bytes times 1073741824 elements is 2^32, which would wrap to 0 in
    // 32 bits and pass as a tiny variable.
    const uint64_t need = uint64_t{var.type->width} * var.count;
    if (need > kMaxAreaSize)
        fail(where, "too many elements");
    const uint32_t size = static_cast<uint32_t>(need);
    // Optional for these types and only a cross-check: 10 elements of 2 bytes take 20, and any
    // other "size" is refused.
    if (v.contains("size") && required_u32(v, "size", where) != size)
        fail(where, "size mismatch: " + std::string(var.type->name) + " x " +
                        std::to_string(var.count) + " takes " + std::to_string(size) +
                        " bytes, not " + std::to_string(required_u32(v, "size", where)));
    return size;
}

// The variables over the areas, with their initial values; gives each
// folded name's variable.
std::map<std::string, size_t> read_variables(const json& root, Config& cfg,
                                             const std::map<uint32_t, size_t>& by_group)
{
    const json vars = read_list(root, kKeyVariables);
    std::map<std::string, size_t> names;
    for (size_t i = 0; i < vars.size(); ++i) {
        const json& v = vars[i];
        Variable var;
        var.name = required_string(v, "name", "variable " + std::to_string(i));
        const std::string where = "variable \"" + var.name + "\"";
        check_keys(v, {"name", "type", "size", "count", "group", "offset", "value"}, where);
        if (var.name.empty() || var.name.size() > kMaxNameLength)
            fail(where, "a name must have 1 to " + std::to_string(kMaxNameLength) + " characters");
        // emplace leaves an existing entry alone and returns it, which lets the message quote the
        // earlier spelling. The index i is also the variable's position in cfg.variables, because
        // each pass either appends exactly one variable or fails.
        const auto seen = names.emplace(fold_name(var.name), i);
        if (!seen.second)
            fail(where, "a second variable of this name, after \"" +
                            cfg.variables[seen.first->second].name + "\" (names ignore case)");

        if (!v.contains("type"))
            fail(where, "\"type\" is missing");
        const json& t = v.at("type");
        // The type may be given by name or by numeric code; both lookups yield null for an unknown
        // one.
        var.type = t.is_string() ? find_data_type(t.get<std::string>())
                                 : find_data_type(to_u32(t, where, "type"));
        // Relies on fail not returning: variable_size dereferences var.type.
        if (var.type == nullptr)
            fail(where, "unknown data type " + t.dump() + " (" + data_type_list() + ")");

        var.count = optional_u32(v, "count", 1, where);
        if (var.count == 0)
            fail(where, "\"count\" must be at least 1");
        // Needs var.type and var.count, so it comes after both are read and checked.
        var.size = variable_size(v, var, where);

        var.group = required_u32(v, "group", where);
        var.offset = required_u32(v, "offset", where);
        const auto area = by_group.find(var.group);
        if (area == by_group.end())
            fail(where, "no area is declared at index group " + hex(var.group));
        std::vector<uint8_t>& mem = cfg.areas[area->second].bytes;
        // Added in 64 bits, since offset 4294967295 plus size 2 would wrap to 1. Ending exactly at
        // the area's end is allowed: offset 96 with size 4 fits an area of 100 bytes.
        if (uint64_t{var.offset} + var.size > mem.size())
            fail(where, "offset " + std::to_string(var.offset) + " + size " +
                            std::to_string(var.size) + " lies outside area " + hex(var.group) +
                            " of " + std::to_string(mem.size()) + " bytes");
        // Must follow the bounds check above, the only one that protects the writes into the area.
        if (v.contains("value"))
            apply_initial_value(var, v.at("value"), mem.data() + var.offset, where);
        cfg.variables.push_back(std::move(var));
    }
    return names;
}

// The fault plan.
void read_faults(const json& root, Config& cfg, const std::map<std::string, size_t>& names)
{
    const json faults = read_list(root, kKeyFaults);
    // The names let parse_fault look up variables, which is why faults are read last.
    for (size_t i = 0; i < faults.size(); ++i)
        cfg.faults.push_back(parse_fault(faults[i], i, names));
}

}  // namespace

// Returns a configuration only when every step has passed; the first error ends the reading with
// an exception. The order matters: variables need the areas' memory, and faults need the
// variables' names.
Config parse_config(const std::string& text)
{
    // Outside the try block, so its errors reach the caller as they are, without the prefix added
    // below.
    const json root = parse_json(text);

    try {
        check_keys(root, top_level_keys(), kConfiguration);
        Config cfg;
        read_settings(root, cfg);
        const std::map<uint32_t, size_t> by_group = read_areas(root, cfg);
        const std::map<std::string, size_t> names = read_variables(root, cfg, by_group);
        read_faults(root, cfg, names);
        return cfg;
    } catch (const json::exception& e) {
        // A value of the wrong JSON type that a check above did not catch.
        throw ConfigError(std::string(kConfiguration) + ": " + e.what());
    }
}

Config load_config(const std::string& path)
{
    return parse_config(read_text_file(path));
}

}  // namespace dz::controller
