#pragma once
// Where a command may write its outputs: checked before anything is opened or
// any frame runs, so that nothing given to the program is lost.

#include <filesystem>
#include <string>
#include <vector>

namespace gs::modules {

struct NamedPath {
    std::string path;
    std::string what;  // "the trace file", "the input script (--script)"
};

// Why a file cannot be written at `path`, or "" when it can: its folder must
// exist and be writable, and the path must not be a folder. Nothing is created.
std::string output_problem(const std::filesystem::path& path);

// Why these outputs may not be written, or "": an output may not name an
// input, a file of the game folder, or another output.
std::string output_clash(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs,
                         const std::string& game_folder);

}  // namespace gs::modules
