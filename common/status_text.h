// The one way an HRESULT is explained to a person, from the status table
// (status.h): its name, its hex form, what it means and what to do. The
// status object's Describe, the list's error descriptions and dzcli's error
// line all print this text, so a failure reads the same wherever it shows.
// Plain C++17, no Windows header.
#pragma once

#include <cstdint>
#include <string>

namespace dz::wire {

// "0x80040882"
std::string hresult_hex(int32_t hr);

// The entry's name ("DZ_E_UNREACHABLE"), or the hex form for a number
// without an entry. A script engine's small number (429) is named by its
// entry ("script error 429").
std::string describe_name(int32_t hr);

// The entry's meaning, or `fallback` (the system's text, say) for a number
// without one, or "" when that is null too.
std::string describe_meaning(int32_t hr, const char* fallback = nullptr);

// One line with all of it:
//   "DZ_E_UNREACHABLE (0x80040882): The controller cannot be reached ...
//    What to do: Start the controller, ..."
// A number without an entry gives its hex form and `fallback`, or says that
// it is not one of the codes described here.
std::string describe_status(int32_t hr, const char* fallback = nullptr);

}  // namespace dz::wire
