// The portable shortest-float writer (used where the standard library has no
// floating-point <charconv>) must write exactly what std::to_chars writes, or
// traces and settings texts would differ between the native and the browser
// build.

#include "platform/core/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace gs {
namespace {

std::string standard(float v) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string portable(float v) {
    char buf[kShortestFloatChars];
    return std::string(buf, detail::write_shortest_portable(buf, buf + sizeof buf, v));
}

float from_bits(std::uint32_t bits) {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST(FloatText, WritesWhatToCharsWritesForChosenValues) {
    const float cases[] = {
        0.0f, -0.0f, 1.0f, -1.0f, 0.7f, 0.1f, 10.0f, 100.0f, 1000.0f, 23.456789f, 1e7f, 1.5e7f, 123456789.0f,
        1e20f, 1e-20f, 0.001f, 0.0001f, 1e-5f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, 16777216.0f, 0.3f,
        2.5f, 1e10f, 9.999999e9f, 33554432.0f, 0.000123f,
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
        std::numeric_limits<float>::min(), std::numeric_limits<float>::epsilon(),
    };
    for (float v : cases) EXPECT_EQ(portable(v), standard(v)) << "bits " << std::hex << std::bit_cast<std::uint32_t>(v);
}

// Powers of two and their neighbours are where the interval of a float is
// lopsided and the nearest short decimal may not read back.
TEST(FloatText, WritesWhatToCharsWritesAroundEveryPowerOfTwo) {
    for (int e = -149; e <= 127; ++e) {
        const float p = std::ldexp(1.0f, e);
        for (float v : {p, std::nextafter(p, 0.0f), std::nextafter(p, 1e30f)}) {
            ASSERT_EQ(portable(v), standard(v)) << "2^" << e;
            ASSERT_EQ(portable(-v), standard(-v)) << "-2^" << e;
        }
    }
}

TEST(FloatText, WritesWhatToCharsWritesForRandomFloats) {
    std::mt19937 random(20261225);
    for (int i = 0; i < 200000; ++i) {
        const float v = from_bits(static_cast<std::uint32_t>(random()));
        ASSERT_EQ(portable(v), standard(v)) << "bits " << std::hex << std::bit_cast<std::uint32_t>(v);
    }
    // Short decimals as a designer types them.
    for (int i = 0; i < 100000; ++i) {
        const float v = static_cast<float>(static_cast<int>(random() % 2000001) - 1000000) / 1000.0f;
        ASSERT_EQ(portable(v), standard(v)) << v;
    }
}

TEST(FloatText, ReadsDoublesAsFromCharsDoes) {
    for (const char* text : {"0.7", "-0", "1e+20", "23.456789", "1.17549435e-38", "3.4028235e+38", "100"}) {
        double expected = 0;
        std::from_chars(text, text + std::strlen(text), expected);
        EXPECT_EQ(detail::read_double_portable(text, text + std::strlen(text), -1.0), expected) << text;
        EXPECT_EQ(read_double(text, text + std::strlen(text), -1.0), expected) << text;
    }
    for (const char* text : {"", "x", "1.5x"}) {
        EXPECT_EQ(detail::read_double_portable(text, text + std::strlen(text), -1.0), -1.0) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace gs
