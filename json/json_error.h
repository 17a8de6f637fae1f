// The error of the JSON reader (json_reader.h), apart from it so that the
// readers' own headers can name it without the JSON header.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace dz::json_reader {

// A text refused, with what is wrong where.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, size_t line = 0)
        : std::runtime_error(message), m_line(line) {}
    // The line of a syntax error (1-based); 0 for an error of meaning.
    size_t line() const noexcept { return m_line; }

private:
    size_t m_line;
};

}  // namespace dz::json_reader
