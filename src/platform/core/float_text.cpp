#include "platform/core/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gs {

namespace detail {

namespace {

// A decimal mantissa of `digits` digits and the power of ten of its first digit.
struct Decimal {
    std::uint64_t mantissa = 0;
    int digits = 0;
    int exponent = 0;
};

std::uint64_t pow10(int n) noexcept {
    std::uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// "%.*e" text of the decimal, for strtof.
void print_scientific(const Decimal& d, char* out, std::size_t size) noexcept {
    std::snprintf(out, size, "%llue%d", static_cast<unsigned long long>(d.mantissa), d.exponent - (d.digits - 1));
}

bool reads_back(const Decimal& d, float value) noexcept {
    char text[40];
    print_scientific(d, text, sizeof text);
    return std::strtof(text, nullptr) == value;
}

// The nearest decimal of `digits` digits to |value| (printf rounds exactly).
Decimal nearest(float magnitude, int digits) noexcept {
    char text[48];
    std::snprintf(text, sizeof text, "%.*e", digits - 1, static_cast<double>(magnitude));
    Decimal d;
    d.digits = digits;
    const char* p = text;
    for (; *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') d.mantissa = d.mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    d.exponent = std::atoi(p + 1);
    return d;
}

// The decimal of the same length one unit in its last digit up or down.
Decimal neighbour(Decimal d, bool up) noexcept {
    const std::uint64_t low = pow10(d.digits - 1);
    const std::uint64_t high = pow10(d.digits);
    if (up) {
        if (++d.mantissa == high) {
            d.mantissa = low;
            ++d.exponent;
        }
    } else if (d.mantissa-- == low) {
        d.mantissa = high - 1;
        --d.exponent;
    }
    return d;
}

// The shortest decimal that reads back as `magnitude`; of two of that length
// the nearer one.
Decimal shortest(float magnitude) noexcept {
    for (int digits = 1; digits < 9; ++digits) {
        const Decimal d = nearest(magnitude, digits);
        if (reads_back(d, magnitude)) return d;
        // Just above a power of two the float's interval reaches twice as far
        // up as down, so a decimal on the far side may read back when the
        // nearest does not.
        char text[40];
        print_scientific(d, text, sizeof text);
        const bool below = std::strtod(text, nullptr) < static_cast<double>(magnitude);
        const Decimal other = neighbour(d, below);
        if (reads_back(other, magnitude)) return other;
    }
    return nearest(magnitude, 9);  // nine digits always read back
}

char* put(char* out, char* last, const char* text, std::size_t n) noexcept {
    if (static_cast<std::size_t>(last - out) < n) n = static_cast<std::size_t>(last - out);
    std::memcpy(out, text, n);
    return out + n;
}

}  // namespace

char* write_shortest_portable(char* first, char* last, float value) noexcept {
    char text[64];
    std::size_t n = 0;
    if (std::signbit(value)) text[n++] = '-';
    if (std::isnan(value)) return put(first, last, text, n + static_cast<std::size_t>(std::snprintf(text + n, 8, "nan")));
    if (std::isinf(value)) return put(first, last, text, n + static_cast<std::size_t>(std::snprintf(text + n, 8, "inf")));
    if (value == 0.0f) {
        text[n++] = '0';
        return put(first, last, text, n);
    }

    Decimal d = shortest(std::fabs(value));
    while (d.digits > 1 && d.mantissa % 10 == 0) {
        d.mantissa /= 10;
        --d.digits;
    }
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(d.mantissa));
    const int count = d.digits;
    const int e = d.exponent;

    // Scientific: d[.ddd]e±XX.
    char sci[40];
    int s = 0;
    sci[s++] = digits[0];
    if (count > 1) {
        sci[s++] = '.';
        for (int i = 1; i < count; ++i) sci[s++] = digits[i];
    }
    s += std::snprintf(sci + s, sizeof sci - static_cast<std::size_t>(s), "e%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);

    // Fixed: only when it is no longer than scientific (a tie goes to fixed).
    const int fixed_length = e >= count - 1 ? e + 1 : e >= 0 ? count + 1 : count + 1 - e;
    if (fixed_length <= s) {
        char* out = text + n;
        if (e >= count - 1) {
            // A whole number: of the texts of this length the exact value is
            // the nearest ("123456792", not "123456790").
            out += std::snprintf(out, sizeof text - n, "%.0f", static_cast<double>(std::fabs(value)));
        } else if (e >= 0) {
            for (int i = 0; i <= e; ++i) *out++ = digits[i];
            *out++ = '.';
            for (int i = e + 1; i < count; ++i) *out++ = digits[i];
        } else {
            *out++ = '0';
            *out++ = '.';
            for (int i = 0; i < -e - 1; ++i) *out++ = '0';
            for (int i = 0; i < count; ++i) *out++ = digits[i];
        }
        return put(first, last, text, static_cast<std::size_t>(out - text));
    }
    std::memcpy(text + n, sci, static_cast<std::size_t>(s));
    return put(first, last, text, n + static_cast<std::size_t>(s));
}

double read_double_portable(const char* first, const char* last, double fallback) noexcept {
    char text[64];
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n == 0 || n >= sizeof text) return fallback;
    std::memcpy(text, first, n);
    text[n] = '\0';
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    return end == text + n ? v : fallback;
}

}  // namespace detail

#if defined(__cpp_lib_to_chars)

char* write_shortest(char* first, char* last, float value) noexcept {
    return std::to_chars(first, last, value).ptr;
}

double read_double(const char* first, const char* last, double fallback) noexcept {
    double v = fallback;
    const auto r = std::from_chars(first, last, v);
    return r.ec == std::errc{} ? v : fallback;
}

#else

char* write_shortest(char* first, char* last, float value) noexcept {
    return detail::write_shortest_portable(first, last, value);
}

double read_double(const char* first, const char* last, double fallback) noexcept {
    return detail::read_double_portable(first, last, fallback);
}

#endif

}  // namespace gs
