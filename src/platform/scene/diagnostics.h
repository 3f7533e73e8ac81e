#pragma once
// Errors found in a game folder: each names the file and the JSON path.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

// A key as one step of a JSON pointer ("~" and "/" escaped).
[[nodiscard]] std::string escape_pointer(std::string_view key);

struct Diagnostic {
    std::string file;
    std::string path;  // JSON pointer, "" for the whole file
    std::string message;
    [[nodiscard]] std::string text() const;
};

class Diagnostics {
public:
    void error(std::string file, std::string path, std::string message) {
        items_.push_back({std::move(file), std::move(path), std::move(message)});
    }
    [[nodiscard]] bool empty() const noexcept { return items_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return items_.size(); }
    [[nodiscard]] const std::vector<Diagnostic>& items() const noexcept { return items_; }
    [[nodiscard]] std::string text() const;  // one error per line

private:
    std::vector<Diagnostic> items_;
};

// Thrown when a game folder, a scene or a script cannot be used; carries every error found.
class LoadError : public std::runtime_error {
public:
    explicit LoadError(Diagnostics d) : std::runtime_error(d.text()), diagnostics_(std::move(d)) {}
    [[nodiscard]] const Diagnostics& diagnostics() const noexcept { return diagnostics_; }

private:
    Diagnostics diagnostics_;
};

}  // namespace gs
