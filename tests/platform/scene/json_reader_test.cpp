// The quick JSON reader: whatever it takes, it reads exactly as nlohmann's
// parser does (values and number types); whatever it does not take is left to
// the checking reader, which still reports it.

#include "platform/scene/json_reader.h"
#include "platform/scene/loader.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;

const char* kind(const json& v) {
    switch (v.type()) {
        case json::value_t::number_unsigned: return "unsigned";
        case json::value_t::number_integer: return "signed";
        case json::value_t::number_float: return "double";
        default: return v.type_name();
    }
}

// Same value, same type at every place (1, 1u and 1.0 compare equal as json).
::testing::AssertionResult same_document(const json& a, const json& b, const std::string& at = "") {
    if (a.type() != b.type())
        return ::testing::AssertionFailure() << "at '" << at << "': " << kind(a) << " " << a.dump() << " against "
                                             << kind(b) << " " << b.dump();
    if (a.is_object()) {
        if (a.size() != b.size()) return ::testing::AssertionFailure() << "at '" << at << "': member counts differ";
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key()) return ::testing::AssertionFailure() << "at '" << at << "': keys differ";
            if (auto r = same_document(ia.value(), ib.value(), at + "/" + ia.key()); !r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return ::testing::AssertionFailure() << "at '" << at << "': lengths differ";
        for (std::size_t i = 0; i < a.size(); ++i)
            if (auto r = same_document(a[i], b[i], at + "/" + std::to_string(i)); !r) return r;
        return ::testing::AssertionSuccess();
    }
    // dump() tells -0.0 from 0.0 and prints a double's every digit.
    if (a.dump() != b.dump()) return ::testing::AssertionFailure() << "at '" << at << "': " << a.dump() << " against " << b.dump();
    return ::testing::AssertionSuccess();
}

std::string nested(int levels) { return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']'); }

TEST(JsonReader, ReadsWhatItTakesExactlyAsTheParserDoes) {
    const std::vector<std::string> texts = {
        R"({"entities": [{"id": "a", "position": [1, -2.5, 3e2], "components": []}], "templates": {}})",
        "  \t\r\n{ \"b\" : 1 , \"a\" : [ ] , \"c\" : { } }\n",
        // Numbers: the edges of each type, and where a whole number becomes a double.
        "[0, -0, 7, -7, 0.0, -0.0, 1.5, -1.25e-3, 1E2, 2e+2, 1.0e-400, 123456789.123456789]",
        "[18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809]",
        "[9223372036854775807, 9223372036854775808, 4.9e-324, 1.7976931348623157e308]",
        // Strings: the one-letter escapes and DEL; keys with escapes.
        R"(["", "plain", "q\"b\\s\/ \b\f\n\r\t", {"a\tb": "c\\"}])",
        "\"\x7f\"",
        "true", "false", "null", "42", "\"top\"",
        nested(256),
        std::string(2000, ' ') + "{\"long\": \"" + std::string(5000, 'x') + "\"}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        json quick;
        ASSERT_TRUE(read_json_quickly(text, quick));
        EXPECT_TRUE(same_document(quick, json::parse(text)));
    }
}

// Decimal numbers of every length and exponent, near the edges of the exact
// short form (2^53, 10^22) and far past them: each is the parser's double.
TEST(JsonReader, NumbersAreTheParsersDoubles) {
    std::mt19937_64 rng(53);
    std::string text = "[0.1, 0.3, 2.5e-22, 9007199254740991.0, 9007199254740993.0, 900719925474099.7, "
                       "1e22, 1e23, 8.988465674311579e307, 123456789012345678901234567890.5, 0.000000000000000000000001";
    for (int i = 0; i < 20000; ++i) {
        std::string number;
        if (rng() % 2) number += '-';
        number += std::to_string(rng() >> (rng() % 64));
        const int fraction = static_cast<int>(rng() % 21);
        if (fraction > 0) number += '.';
        for (int d = 0; d < fraction; ++d) number += static_cast<char>('0' + rng() % 10);
        if (rng() % 3 == 0) {
            number += rng() % 2 ? 'e' : 'E';
            number += std::to_string(static_cast<int>(rng() % 90) - 45);
        }
        text += ", " + number;
    }
    text += "]";
    json quick;
    ASSERT_TRUE(read_json_quickly(text, quick));
    EXPECT_TRUE(same_document(quick, json::parse(text)));
}

TEST(JsonReader, LeavesMalformedAndRareTextToTheCheckingReader) {
    const std::vector<std::string> texts = {
        "", " ", "{", "}", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[1 2]", "{\"a\":1}x", "[] []",
        "01", "-", "1.", ".5", "+1", "1e", "1e+", "-01", "0x10", "NaN", "Infinity", "tru", "nul", "falsey",
        "1e999", "-2e400", std::string(400, '9'),
        "\"tab\there\"", "\"no end", "\"bad \\x escape\"", "\"\\u0041\"", "\"caf\xc3\xa9\"", "\xef\xbb\xbf{}",
        "{\"a\": 1, \"a\": 2}", "// comment\n{}", std::string("[1]\0", 4), nested(257),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        json out = "untouched";
        EXPECT_FALSE(read_json_quickly(text, out));
        EXPECT_EQ(out, "untouched");
    }
    // What the checking reader still makes of them.
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"{\"a\": 1, \"a\": 2}", R"({"a":2})"},
        {"\"\\u0041\"", R"("A")"},
        {"\xef\xbb\xbf{}", "{}"},
        {"\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
    };
    for (const auto& [text, dumped] : kept) {
        Diagnostics diag;
        json out;
        ASSERT_TRUE(parse_json_text(text, "x.json", diag, out)) << text;
        EXPECT_EQ(out.dump(), dumped);
    }
    Diagnostics diag;
    json out;
    EXPECT_FALSE(parse_json_text(nested(257), "x.json", diag, out));
    EXPECT_NE(diag.text().find("x.json: JSON nested deeper than 256 levels at line 1, column 257"), std::string::npos)
        << diag.text();
}

// Random edits of a scene-like text: each result is either refused, or read
// the same as the parser reads it; the parser takes every text the quick
// reader takes.
TEST(JsonReader, AgreesWithTheParserOnEditedTexts) {
    const std::string seed =
        R"({"entities": [{"id": "gate0", "name": "Gate", "position": [12.5, -0, 3e-2], "active": false,)"
        R"( "components": [{"type": "BoxCollider", "size": [2, 2, 2], "isTrigger": true, "mass": 18446744073709551615}],)"
        R"( "children": [{"tag": "q\"\\", "layer": 31, "scale": [1.0, 1E3, -9223372036854775808]}, null]}]})";
    const std::string alphabet = "{}[]\",:\\ 0123456789-+.eEtrufalsn\t\x7f";
    std::mt19937 rng(20261225);
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % (text.size() + 1);
            const char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
                case 0: text.insert(at, 1, c); break;
                case 1: if (at < text.size()) text.erase(at, 1); break;
                default: if (at < text.size()) text[at] = c; break;
            }
        }
        json quick;
        if (!read_json_quickly(text, quick)) continue;
        ++taken;
        json parsed;
        ASSERT_NO_THROW(parsed = json::parse(text)) << text;
        ASSERT_TRUE(same_document(quick, parsed)) << text;
    }
    EXPECT_GT(taken, 1000);  // the edits keep many texts well-formed: both sides were compared
}

// A file is read whole, past any buffer's size, and parsed as its text is.
TEST(JsonReader, ReadsAFileWhole) {
    test::TempDir dir;
    json doc = json::array();
    for (int i = 0; i < 20000; ++i) doc.push_back({{"i", static_cast<unsigned>(i)}, {"x", i * 0.5}});
    const std::string text = doc.dump();
    ASSERT_GT(text.size(), 100000u);
    const auto file = dir.path() / "big.json";
    std::ofstream(file, std::ios::binary) << text;
    Diagnostics diag;
    json read;
    ASSERT_TRUE(read_json_file(file, "big.json", diag, read)) << diag.text();
    EXPECT_TRUE(same_document(read, doc));

    std::ofstream(file, std::ios::binary) << "";
    EXPECT_FALSE(read_json_file(file, "empty.json", diag, read));
    EXPECT_NE(diag.text().find("empty.json: malformed JSON at line 1, column 1"), std::string::npos) << diag.text();

    // A read that fails part way is said, not parsed as far as it got (the
    // start of this process's memory is not mapped: reading it fails).
    Diagnostics failed;
    EXPECT_FALSE(read_json_file("/proc/self/mem", "mem.json", failed, read));
    EXPECT_NE(failed.text().find("mem.json: cannot read the file: "), std::string::npos) << failed.text();
}

}  // namespace
}  // namespace gs
