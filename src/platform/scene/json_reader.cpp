#include "platform/scene/json_reader.h"

#include "platform/scene/loader.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace gs {

namespace {

using json = nlohmann::json;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The decimal point strtod expects in the current locale (nlohmann's lexer
// hands strtod the number with its '.' replaced by this one, and so do we).
char locale_decimal_point() noexcept {
    const std::lconv* loc = std::localeconv();
    return loc && loc->decimal_point && *loc->decimal_point ? *loc->decimal_point : '.';
}

// A recursive descent over the text. Every member returns false on text it
// does not take; the document is then dropped whole.
class QuickReader {
public:
    explicit QuickReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool document(json& out) {
        skip_space();
        if (!value(out, 0)) return false;
        skip_space();
        return p_ == end_;
    }

private:
    const char* p_;
    const char* end_;
    // The elements of the lists being read, the innermost list's last: each
    // list is made once at its full size from its run at the end.
    std::vector<json> items_;
    std::string scratch_;  // a string's unescaped text; a number's text for strtod
    char point_ = locale_decimal_point();

    void skip_space() noexcept {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool word(const char* w, std::size_t n) noexcept {
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
        p_ += n;
        return true;
    }

    // After a member or an element: true at `close` (consumed, `done` set) or
    // at a comma (consumed, with the space after it).
    bool next(char close, bool& done) noexcept {
        skip_space();
        if (p_ == end_) return false;
        if (*p_ == close) {
            ++p_;
            done = true;
            return true;
        }
        if (*p_ != ',') return false;
        ++p_;
        skip_space();
        return true;
    }

    bool value(json& out, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't':
                if (!word("true", 4)) return false;
                out = true;
                return true;
            case 'f':
                if (!word("false", 5)) return false;
                out = false;
                return true;
            case 'n':
                if (!word("null", 4)) return false;
                out = nullptr;
                return true;
            default: return number(out);
        }
    }

    bool object(json& out, int depth) {
        if (depth > kMaxJsonDepth) return false;
        ++p_;
        json obj(json::value_t::object);
        auto& members = obj.get_ref<json::object_t&>();
        skip_space();
        bool done = p_ != end_ && *p_ == '}';
        if (done) ++p_;
        while (!done) {
            if (p_ == end_ || *p_ != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            const std::size_t before = members.size();
            // Files written by a program list their keys in order: the hint makes those inserts cheap.
            const auto it = members.try_emplace(members.end(), std::move(key));
            if (members.size() == before) return false;  // a key given twice
            if (!value(it->second, depth)) return false;
            if (!next('}', done)) return false;
        }
        out = std::move(obj);
        return true;
    }

    bool array(json& out, int depth) {
        if (depth > kMaxJsonDepth) return false;
        ++p_;
        const std::size_t base = items_.size();
        skip_space();
        bool done = p_ != end_ && *p_ == ']';
        if (done) ++p_;
        while (!done) {
            json item;
            if (!value(item, depth)) return false;
            items_.push_back(std::move(item));
            if (!next(']', done)) return false;
        }
        json list(json::value_t::array);
        auto& elements = list.get_ref<json::array_t&>();
        elements.reserve(items_.size() - base);
        for (std::size_t i = base; i < items_.size(); ++i) elements.push_back(std::move(items_[i]));
        items_.resize(base);
        out = std::move(list);
        return true;
    }

    // At the opening quote. ASCII text and the one-letter escapes; a \u
    // escape, a control character or a byte beyond ASCII is not taken.
    bool string(std::string& out) {
        const char* start = ++p_;
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.assign(start, p_);
                ++p_;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80) break;
            ++p_;
        }
        if (p_ == end_ || *p_ != '\\') return false;
        scratch_.assign(start, p_);
        while (p_ != end_) {
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out = scratch_;
                ++p_;
                return true;
            }
            if (c < 0x20 || c >= 0x80) return false;
            if (c == '\\') {
                if (++p_ == end_) return false;
                switch (*p_) {
                    case '"': c = '"'; break;
                    case '\\': c = '\\'; break;
                    case '/': c = '/'; break;
                    case 'b': c = '\b'; break;
                    case 'f': c = '\f'; break;
                    case 'n': c = '\n'; break;
                    case 'r': c = '\r'; break;
                    case 't': c = '\t'; break;
                    default: return false;
                }
            }
            scratch_.push_back(static_cast<char>(c));
            ++p_;
        }
        return false;
    }

    void digits() noexcept {
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }

    // A number of at most 2^53 in its digits and a power of ten within
    // 10^22 either way: both are exact doubles, so one multiplication or
    // division, rounded once, is the nearest double to the text, which is
    // what strtod returns too. [start, p_) is a well-formed number.
    bool short_decimal(const char* start, const char* whole_end, bool negative, json& out) const noexcept {
        static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
        std::uint64_t digits = 0;
        int scale = 0;  // the power of ten the digits are multiplied by
        const char* d = negative ? start + 1 : start;
        for (; d != whole_end; ++d) {
            if (digits >= kExact / 10) return false;
            digits = digits * 10 + static_cast<std::uint64_t>(*d - '0');
        }
        if (d != p_ && *d == '.')
            for (++d; d != p_ && is_digit(*d); ++d) {
                if (digits >= kExact / 10) return false;
                digits = digits * 10 + static_cast<std::uint64_t>(*d - '0');
                --scale;
            }
        if (d != p_) {  // the exponent
            ++d;
            const bool down = *d == '-';
            if (*d == '-' || *d == '+') ++d;
            int e = 0;
            for (; d != p_; ++d) {
                if (e > 1000) return false;
                e = e * 10 + (*d - '0');
            }
            scale += down ? -e : e;
        }
        if (scale < -22 || scale > 22) return false;
        double v = static_cast<double>(digits);
        v = scale < 0 ? v / kPowers[-scale] : v * kPowers[scale];
        out = static_cast<json::number_float_t>(negative ? -v : v);
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? as nlohmann reads it: a
    // whole number is unsigned, or signed when negative, while it fits in 64
    // bits; anything else is strtod's double, which must be finite.
    bool number(json& out) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') ++p_;
        else if (*p_ >= '1' && *p_ <= '9') digits();
        else return false;
        const char* whole_end = p_;
        bool fraction = false;
        if (p_ != end_ && *p_ == '.') {
            fraction = true;
            ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            digits();
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            fraction = true;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            digits();
        }
        if (!fraction) {
            constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
            std::uint64_t magnitude = 0;
            bool fits = true;
            for (const char* d = negative ? start + 1 : start; d != whole_end && fits; ++d) {
                const auto digit = static_cast<std::uint64_t>(*d - '0');
                fits = magnitude <= (kMax - digit) / 10;
                if (fits) magnitude = magnitude * 10 + digit;
            }
            constexpr auto kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
            if (fits && !negative) {
                out = static_cast<json::number_unsigned_t>(magnitude);
                return true;
            }
            if (fits && magnitude <= kMinMagnitude) {
                out = magnitude == kMinMagnitude ? std::numeric_limits<json::number_integer_t>::min()
                                                 : -static_cast<json::number_integer_t>(magnitude);
                return true;
            }
        }
        if (short_decimal(start, whole_end, negative, out)) return true;
        scratch_.assign(start, p_);
        if (point_ != '.')
            for (char& c : scratch_)
                if (c == '.') c = point_;
        const double d = std::strtod(scratch_.c_str(), nullptr);
        if (!std::isfinite(d)) return false;
        out = static_cast<json::number_float_t>(d);
        return true;
    }
};

}  // namespace

bool read_json_quickly(std::string_view text, nlohmann::json& out) {
    QuickReader reader(text);
    json doc;
    if (!reader.document(doc)) return false;
    out = std::move(doc);
    return true;
}

}  // namespace gs
