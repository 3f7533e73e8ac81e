#pragma once
// The quick reader of JSON text: the form scene files are written in (ASCII
// text, plain escapes, nesting within kMaxJsonDepth, numbers within a double's
// range), read straight into a document without a second pass over the text.
//
// It gives the same document as nlohmann::json::parse, value for value and
// type for type (unsigned, signed and floating numbers alike). Text it does
// not take (anything malformed, and the rare forms it leaves to the checking
// reader: \u escapes, bytes beyond ASCII, a byte order mark, duplicate keys)
// makes it return false with `out` untouched; parse_json_text then reads the
// text the checking way, which says where the problem is.

#include <nlohmann/json.hpp>

#include <string_view>

namespace gs {

[[nodiscard]] bool read_json_quickly(std::string_view text, nlohmann::json& out);

}  // namespace gs
