/*
 * Checks output paths before a command writes to them. One check asks whether a path can be
 * written at all, the other whether it would hit another output, an input or an existing file of
 * the game folder. Both return an empty string when they find nothing and otherwise the text for
 * the user, and neither creates a file.
 */
#include "modules/outputs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace gs::modules {
namespace {

// A path made absolute, through its links where they resolve.
std::filesystem::path resolved(const std::filesystem::path& p) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    if (!ec) return r;
    r = fs::absolute(p, ec);
    return ec ? p.lexically_normal() : r.lexically_normal();
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    // equivalent also recognises hard links but needs existing files. For two outputs not yet
    // written, comparing the resolved paths takes over, so "a.json" and "./a.json" still match.
    return std::filesystem::equivalent(a, b, ec) || resolved(a) == resolved(b);
}

// An existing file inside `folder` (at any depth).
bool existing_file_inside(const std::filesystem::path& p, const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return false;
    const auto rp = resolved(p), rf = resolved(folder);
    // Compares whole path components, so /games/ab does not count as inside /games/a.
    return std::mismatch(rf.begin(), rf.end(), rp.begin(), rp.end()).first == rf.end();
}

}  // namespace

std::string output_problem(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return "it is a folder";
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::exists(folder, ec)) return "no folder " + folder.string();
    if (!fs::is_directory(folder, ec)) return folder.string() + " is not a folder";
    // An existing file must be writable itself; for a new one the folder must be, since the file
    // has to be created there.
    if (fs::exists(path, ec) ? ::access(path.c_str(), W_OK) != 0 : ::access(folder.c_str(), W_OK) != 0)
        return std::strerror(errno);
    return {};
}

std::string output_clash(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs,
                         const std::string& game_folder) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const NamedPath& out = outputs[i];
        if (out.path.empty()) continue;
        // Looking back at earlier outputs alone tests each pair once.
        for (std::size_t j = 0; j < i; ++j)
            if (!outputs[j].path.empty() && same_file(out.path, outputs[j].path))
                return out.path + ": " + out.what + " and " + outputs[j].what +
                       " would be written to the same file; give each output a path of its own";
        for (const NamedPath& in : inputs)
            if (!in.path.empty() && in.path != ":memory:" && same_file(out.path, in.path))
                return out.path + ": " + out.what + " would overwrite " + in.what + "; an output may not name an input";
        if (!game_folder.empty() && existing_file_inside(out.path, game_folder))
            return out.path + ": " + out.what + " would overwrite a file of the game folder " + game_folder +
                   "; an output may not name an input";
    }
    return {};
}

}  // namespace gs::modules
