// The soft controller's configuration: memory areas, the variables laid
// over them, the initial run state, limits and the fault plan. Read from a
// JSON file; any fault in it is refused with a line (syntax) or the
// variable's name (meaning) and a reason, never half applied.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "controller/data_types.h"
#include "controller/fault_plan.h"
#include "json/json_error.h"
#include "common/status.h"

namespace dz::controller {

struct Area {
    uint32_t group = 0;
    std::string name;            // for messages only
    std::vector<uint8_t> bytes;  // initial content; its size is the area's size
};

struct Variable {
    std::string name;              // as written in the configuration
    const DataType* type = nullptr;
    uint32_t size = 0;             // bytes in memory: width x count, or the string field
    uint32_t count = 1;            // elements (strings: 1)
    uint32_t group = 0;
    uint32_t offset = 0;
};

// Run states as the controller reports them. WriteControl stores any value;
// these are the ones the controller itself uses.
inline constexpr uint32_t kRunStateRun = 5;
inline constexpr uint32_t kRunStateStop = 6;

// Limits of the connection settings.
inline constexpr uint32_t kMaxConnections = 1024;
inline constexpr uint32_t kDefaultMaxBeforeHello = 256;
inline constexpr uint32_t kMaxTimeoutMs = 86400000;  // a day
inline constexpr uint32_t kMinFrameMemory = 1u << 20;
inline constexpr uint32_t kMaxFrameMemory = 1u << 30;

struct Config {
    std::vector<Area> areas;
    std::vector<Variable> variables;
    uint32_t run_state = kRunStateRun;
    uint32_t device_state = 0;
    uint32_t max_handles = symbol::kDefaultMaxHandles;  // per connection
    // Connections served at once, each with its thread; when a newcomer
    // needs a place and none is free, the one that has moved no byte for
    // longest and is not being answered gives up its place.
    uint32_t max_connections = 64;
    // Connections waiting for their Hello, without a place or a thread;
    // when one more comes, the oldest of these is closed.
    uint32_t max_before_hello = kDefaultMaxBeforeHello;
    uint32_t hello_timeout_ms = 5000;    // from the connection to its whole Hello
    uint32_t frame_timeout_ms = 10000;   // from a frame's first byte to its last; a reply's sending
    uint32_t idle_timeout_ms = 300000;   // between frames after the Hello
    // Bytes of frames being received and replies waiting, across all
    // connections.
    uint32_t frame_memory = 64u * 1024u * 1024u;
    std::vector<FaultRule> faults;
};

// Limits on what a configuration may declare.
inline constexpr uint32_t kMaxAreaSize = 64u * 1024u * 1024u;
inline constexpr uint64_t kMaxTotalMemory = 256ull * 1024u * 1024u;

// A configuration refused: the JSON reader's error, with the line of a
// syntax error (1-based) or 0 for an error of meaning.
using ConfigError = json_reader::Error;

// Both throw ConfigError (and std::bad_alloc).
Config parse_config(const std::string& text);
Config load_config(const std::string& path);

}  // namespace dz::controller
