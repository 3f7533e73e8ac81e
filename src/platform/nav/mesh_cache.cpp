#include "platform/nav/mesh_cache.h"

#include "platform/nav/navigation.h"

#include <DetourNavMesh.h>
#include <fmt/format.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace gs::nav_cache {
namespace {

// Raised whenever Navigation::build_from makes a different mesh from the same input.
constexpr std::uint32_t kRecipe = 1;
constexpr char kMagic[8] = {'G', 'S', 'N', 'A', 'V', 'M', 'S', 'H'};

std::uint64_t fnv1a(const unsigned char* p, std::size_t n, std::uint64_t h = 1469598103934665603ull) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

template <typename T>
void put(std::string& out, const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// magic, key size, key, data size, data checksum, data
struct Header {
    char magic[8];
    std::uint64_t key_size;
    std::uint64_t data_size;
    std::uint64_t data_sum;
};

}  // namespace

std::string mesh_key(const NavSettings& s, const NavGeometry& g) {
    std::string key;
    key.reserve(64 + g.verts.size() * sizeof(float) + g.tris.size() * sizeof(int));
    put(key, kRecipe);
    put(key, static_cast<std::uint32_t>(DT_NAVMESH_VERSION));
    for (double v : {s.agentRadius, s.agentHeight, s.agentClimb, s.agentMaxSlope, s.cellSize, s.cellHeight}) put(key, v);
    put(key, static_cast<std::uint64_t>(g.verts.size()));
    key.append(reinterpret_cast<const char*>(g.verts.data()), g.verts.size() * sizeof(float));
    put(key, static_cast<std::uint64_t>(g.tris.size()));
    key.append(reinterpret_cast<const char*>(g.tris.data()), g.tris.size() * sizeof(int));
    return key;
}

std::filesystem::path default_folder(std::string_view game_name) {
    constexpr std::string_view kForbidden("/\\\0", 3);
    if (game_name.empty() || game_name == "." || game_name == ".." ||
        game_name.find_first_of(kForbidden) != std::string_view::npos)
        return {};
    const auto absolute_env = [](const char* name) -> std::filesystem::path {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') return {};
        std::filesystem::path path(value);
        return path.is_absolute() ? path : std::filesystem::path();
    };
    std::filesystem::path base = absolute_env("XDG_CACHE_HOME");
    if (base.empty()) {
        const std::filesystem::path home = absolute_env("HOME");
        if (home.empty()) return {};
        base = home / ".cache";
    }
    return base / "graveshift" / std::string(game_name) / "navmesh";
}

std::filesystem::path file_for(const std::filesystem::path& folder, const std::string& key) {
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    return folder / fmt::format("{:016x}.navmesh", fnv1a(p, key.size()));
}

std::vector<unsigned char> load(const std::filesystem::path& folder, const std::string& key) {
    std::ifstream in(file_for(folder, key), std::ios::binary);
    if (!in) return {};
    Header h{};
    if (!in.read(reinterpret_cast<char*>(&h), sizeof h) || std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 ||
        h.key_size != key.size() || h.data_size == 0 || h.data_size > (std::uint64_t{1} << 30))
        return {};
    std::string stored(key.size(), '\0');
    if (!in.read(stored.data(), static_cast<std::streamsize>(stored.size())) || stored != key) return {};
    std::vector<unsigned char> data(static_cast<std::size_t>(h.data_size));
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) return {};
    if (in.peek() != std::char_traits<char>::eof()) return {};
    if (fnv1a(data.data(), data.size()) != h.data_sum) return {};
    return data;
}

void store(const std::filesystem::path& folder, const std::string& key, const unsigned char* data, std::size_t size) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return;
    const std::filesystem::path file = file_for(folder, key);
    std::filesystem::path tmp = file;
    tmp += fmt::format(".{}.tmp", static_cast<long>(::getpid()));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        Header h{};
        std::memcpy(h.magic, kMagic, sizeof kMagic);
        h.key_size = key.size();
        h.data_size = size;
        h.data_sum = fnv1a(data, size);
        out.write(reinterpret_cast<const char*>(&h), sizeof h);
        out.write(key.data(), static_cast<std::streamsize>(key.size()));
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        if (!out) {
            std::filesystem::remove(tmp, ec);
            return;
        }
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) std::filesystem::remove(tmp, ec);
}

}  // namespace gs::nav_cache
