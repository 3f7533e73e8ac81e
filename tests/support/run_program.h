#pragma once
// Test support: runs the graveshift program with arguments and captures its
// exit status and output.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace gs::test {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct ProgramResult {
    int status;  // the exit status, -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs graveshift with the arguments (each quoted); its output goes through files in `dir`.
inline ProgramResult graveshift(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    std::string cmd = std::string("'") + GS_BINARY + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (dir / "program-out.txt").string() + "' 2>'" + (dir / "program-err.txt").string() + "'";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "program-out.txt"), slurp(dir / "program-err.txt")};
}

}  // namespace gs::test
