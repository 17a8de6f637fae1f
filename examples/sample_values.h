// The sample values that the examples, the tests and the benchmarks share:
// the target port the samples connect to and the index groups of the sample
// configurations (examples/controller.json and the tests' own). Scripts and
// JSON files cannot include this header and spell the same values out.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kSampleTargetPort = 7000;
inline constexpr std::uint32_t kSampleVarArea = 0x2000;     // variables and arrays
inline constexpr std::uint32_t kSampleBitArea = 0x2001;     // bits and flags
inline constexpr std::uint32_t kSampleFreeArea = 0x2040;    // plain memory for access by address
inline constexpr std::uint32_t kSampleSpareGroup = 0x2030;  // in no sample configuration: commands, unknown groups
