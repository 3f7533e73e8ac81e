#pragma once
// Floats as text, the same with every standard library: the shortest decimal
// that reads back as the same float, written the way std::to_chars(first,
// last, value) writes it ("10", "0.7", "1e+20", "-inf"), and decimal text
// read as a double. Standard libraries without floating-point <charconv>
// (libc++ before 14) get an equivalent written on snprintf and strtof.

#include <cstddef>

namespace gs {

// The longest text write_shortest() produces ("-1.17549435e-38" is 15).
inline constexpr std::size_t kShortestFloatChars = 24;

// Writes the shortest round-trip decimal of `value` into [first, last) and
// returns the end of what it wrote; needs kShortestFloatChars of room.
char* write_shortest(char* first, char* last, float value) noexcept;

// Reads the decimal in [first, last) as the nearest double; `fallback` when
// the text is not a number.
double read_double(const char* first, const char* last, double fallback) noexcept;

namespace detail {
// The snprintf-based form, built everywhere so that it can be checked
// against the standard library's where that has one.
char* write_shortest_portable(char* first, char* last, float value) noexcept;
double read_double_portable(const char* first, const char* last, double fallback) noexcept;
}  // namespace detail

}  // namespace gs
