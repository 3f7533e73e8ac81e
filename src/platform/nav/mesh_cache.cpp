/*
 * Keeps built navigation meshes in two independent stores: a size-limited list in memory and one
 * file per key in a folder. Both match on the full key bytes that mesh_key produces. Neither fills
 * the other, so a caller that wants both must call remember and store itself. The memory is shared
 * by the whole process under one mutex, while the file functions take no lock and rely on renaming
 * finished files into place.
 */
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
#include <list>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace gs::nav_cache {
namespace {

// Raised whenever Navigation::build_from makes a different mesh from the same input.
constexpr std::uint32_t kRecipe = 1;
constexpr char kMagic[8] = {'G', 'S', 'N', 'A', 'V', 'M', 'S', 'H'};

// Names the files and checks their data, so changing it makes existing files unusable. The
// unsigned product wraps by design. Different inputs can share a hash, which is why load also
// compares the whole key.
std::uint64_t fnv1a(const unsigned char* p, std::size_t n, std::uint64_t h = 1469598103934665603ull) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Appends the value's raw bytes in the machine's own byte order. Use it for plain values without
// padding, since padding bytes could differ between equal values.
template <typename T>
void put(std::string& out, const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// magic, key size, key, data size, data checksum, data
struct Header {
    // The fields take 8 + 3 * 8 = 32 bytes without padding, and store and load copy the struct as
    // it lies in memory. Changing it changes the file format.
    char magic[8];
    std::uint64_t key_size;
    std::uint64_t data_size;
    std::uint64_t data_sum;
};

// The meshes kept in memory, most recently used first.
class Memory {
public:
    std::shared_ptr<const std::vector<unsigned char>> recall(const std::string& key) {
        const std::lock_guard lock(mutex_);
        const auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        // splice moves the node without copying it, so the iterator held in index_ stays valid.
        entries_.splice(entries_.begin(), entries_, it->second);
        // The caller shares ownership, so the data outlives a later eviction of the entry.
        return it->second->data;
    }

    void remember(const std::string& key, const unsigned char* data, std::size_t size) {
        const std::lock_guard lock(mutex_);
        const std::size_t bytes = key.size() + size;
        if (bytes > limit_) return;
        // The old entry goes first; otherwise its bytes would stay counted and emplace would keep
        // the index pointing at it.
        if (const auto it = index_.find(key); it != index_.end()) drop(it->second);
        entries_.push_front(Entry{key, std::make_shared<const std::vector<unsigned char>>(data, data + size)});
        // The view must come from the stored entry's key, not from the argument, which may be gone
        // after the call.
        index_.emplace(entries_.front().key, entries_.begin());
        used_ += bytes;
        // Evicts from the least recently used end. With a limit of 100 and entries of 30 and 30,
        // adding 50 makes 110, so the oldest goes and 80 remain. The new entry fits by itself, so
        // it survives.
        trim();
    }

    void set_limit(std::size_t bytes) {
        const std::lock_guard lock(mutex_);
        limit_ = bytes;
        trim();
    }
    std::size_t limit() {
        const std::lock_guard lock(mutex_);
        return limit_;
    }
    std::size_t used() {
        const std::lock_guard lock(mutex_);
        return used_;
    }

private:
    struct Entry {
        std::string key;
        std::shared_ptr<const std::vector<unsigned char>> data;
    };
    using Entries = std::list<Entry>;

    // The order matters: the sizes are read while the entry exists, and the index entry goes
    // before the list node because its key is a view into that node. The caller holds the mutex.
    void drop(Entries::iterator e) {
        used_ -= e->key.size() + e->data->size();
        index_.erase(std::string_view(e->key));
        entries_.erase(e);
    }
    void trim() {
        while (used_ > limit_ && !entries_.empty()) drop(std::prev(entries_.end()));
    }

    std::mutex mutex_;
    Entries entries_;
    // Views into the entries' own keys (list nodes stay where they are).
    std::unordered_map<std::string_view, Entries::iterator> index_;
    std::size_t used_ = 0;
    std::size_t limit_ = kDefaultMemoryLimit;
};

Memory& memory() {
    static Memory m;
    return m;
}

}  // namespace

std::shared_ptr<const std::vector<unsigned char>> recall(const std::string& key) { return memory().recall(key); }
void remember(const std::string& key, const unsigned char* data, std::size_t size) { memory().remember(key, data, size); }
void set_memory_limit(std::size_t bytes) { memory().set_limit(bytes); }
std::size_t memory_limit() { return memory().limit(); }
std::size_t memory_used() { return memory().used(); }

// Each array is preceded by its length, so bytes cannot shift between vertices and triangles and
// give two inputs the same key. The recipe and Detour versions come first, which makes meshes from
// an older build miss.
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
    // The explicit length of 3 keeps the null character in the set; a plain literal would end
    // before it.
    constexpr std::string_view kForbidden("/\\\0", 3);
    // The name must be a single path component, so the result stays inside the cache folder.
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

// The name is the key's hash as 16 hex digits. Two keys with the same hash share a file: the later
// store replaces the earlier, and the other key then misses.
std::filesystem::path file_for(const std::filesystem::path& folder, const std::string& key) {
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    return folder / fmt::format("{:016x}.navmesh", fnv1a(p, key.size()));
}

std::vector<unsigned char> load(const std::filesystem::path& folder, const std::string& key) {
    std::ifstream in(file_for(folder, key), std::ios::binary);
    if (!in) return {};
    Header h{};
    // The sizes are checked before anything is allocated from them, so a damaged header cannot ask
    // for more than 1 GiB of data.
    if (!in.read(reinterpret_cast<char*>(&h), sizeof h) || std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 ||
        h.key_size != key.size() || h.data_size == 0 || h.data_size > (std::uint64_t{1} << 30))
        return {};
    std::string stored(key.size(), '\0');
    if (!in.read(stored.data(), static_cast<std::streamsize>(stored.size())) || stored != key) return {};
    std::vector<unsigned char> data(static_cast<std::size_t>(h.data_size));
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) return {};
    // Bytes left after the data mean the file is not what store wrote.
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
    // The process id keeps two processes from writing the same temporary file. It lies beside the
    // target, so the rename stays within one file system.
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
        // Closing flushes the buffer, so a full disk may show up only here. Stream errors stick,
        // and the one test below covers every write.
        out.close();
        if (!out) {
            std::filesystem::remove(tmp, ec);
            return;
        }
    }
    // On POSIX the rename replaces the target in one step, so a reader finds the old file or the
    // complete new one. A failure just removes the temporary file.
    std::filesystem::rename(tmp, file, ec);
    if (ec) std::filesystem::remove(tmp, ec);
}

}  // namespace gs::nav_cache
