#pragma once
// Built navigation meshes kept in a folder between loads and program runs.
//
// A mesh is kept under the exact bytes that decided it: the build's recipe
// version, the settings that reach the build and every triangle of the static
// geometry. A load compares those bytes in full, so a level whose geometry or
// settings changed never gets the mesh of its old self, whatever the file
// names collide on; a file that is damaged (short, or its mesh bytes do not
// match their checksum) is not used, and the next build replaces it. Reading
// and writing the folder are best effort: a folder that cannot be read or
// written only means the mesh is built.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

struct NavGeometry;
struct NavSettings;

namespace nav_cache {

// The bytes that decide a mesh.
[[nodiscard]] std::string mesh_key(const NavSettings& settings, const NavGeometry& geometry);
// The mesh data kept in `folder` for `key`; empty when there is none.
[[nodiscard]] std::vector<unsigned char> load(const std::filesystem::path& folder, const std::string& key);
// Keeps the mesh data for `key` (written to a new file, then renamed into place).
void store(const std::filesystem::path& folder, const std::string& key, const unsigned char* data, std::size_t size);
// The mesh data kept in memory for `key`; null when there is none.
[[nodiscard]] std::shared_ptr<const std::vector<unsigned char>> recall(const std::string& key);
// Keeps the mesh data for `key` in memory (nothing when it alone is over the limit).
void remember(const std::string& key, const unsigned char* data, std::size_t size);
// The most bytes the memory keeps; 0 keeps nothing (and forgets what it kept).
// A benchmark of the build itself turns it off.
inline constexpr std::size_t kDefaultMemoryLimit = std::size_t{64} << 20;
void set_memory_limit(std::size_t bytes);
[[nodiscard]] std::size_t memory_limit();
// Bytes kept in memory now.
[[nodiscard]] std::size_t memory_used();

// Sets the memory's limit for a scope and puts the old one back after it.
class MemoryLimitScope {
public:
    explicit MemoryLimitScope(std::size_t bytes) : old_(memory_limit()) { set_memory_limit(bytes); }
    MemoryLimitScope(const MemoryLimitScope&) = delete;
    MemoryLimitScope& operator=(const MemoryLimitScope&) = delete;
    ~MemoryLimitScope() { set_memory_limit(old_); }

private:
    std::size_t old_;
};

// The user's cache folder for a game's meshes: $XDG_CACHE_HOME/graveshift/<game>/navmesh,
// or $HOME/.cache/graveshift/<game>/navmesh when XDG_CACHE_HOME is unset, empty or
// relative; empty when neither gives an absolute folder or `game_name` is not a
// plain folder name.
[[nodiscard]] std::filesystem::path default_folder(std::string_view game_name);
// The file that holds (or would hold) the mesh of `key`.
[[nodiscard]] std::filesystem::path file_for(const std::filesystem::path& folder, const std::string& key);

}  // namespace nav_cache
}  // namespace gs
