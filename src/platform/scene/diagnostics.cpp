/*
 * Builds the text shown for collected errors, one below another, and escapes keys for use as steps
 * of a JSON pointer.
 */
#include "platform/scene/diagnostics.h"

namespace gs {

std::string escape_pointer(std::string_view key) {
    std::string out;
    for (char c : key) {
        // "/~" becomes "~1~0"; the tildes written are not escaped again.
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

std::string Diagnostic::text() const {
    std::string s = file;
    if (!path.empty()) s += ": " + path;
    s += ": " + message;
    return s;
}

std::string Diagnostics::text() const {
    std::string s;
    for (const auto& d : items_) {
        if (!s.empty()) s += '\n';
        s += d.text();
    }
    return s;
}

}  // namespace gs
