#pragma once
// The settings store: the player's progress and choices ("Level", "MusicVolume",
// "policy", ...) as typed values under string keys, kept across program runs.
//
// Contract shared by every implementation:
// - a key holds one value, an int32, a float or a string; a write may change
//   the key's type;
// - a typed read returns the fallback when the key is absent or holds another
//   type (an int is never read as a float, nor the other way round);
// - every write, changed or not, emits `settings_write` {"key","type","value"}
//   on the trace; `delete_all` emits `settings_delete_all`;
// - a write that leaves the stored value as it was (same type, same value)
//   costs a hash lookup and a compare: no heap allocation, no disk access
//   while no trace sink is attached. Floats count as the same when their bits
//   are equal, and every NaN counts as the same as every other NaN;
// - between begin_batch and commit_batch (the engine opens one batch per
//   frame), reads see every write at once, but what changed reaches the disk
//   together at commit_batch: all of it or none of it, durable when
//   commit_batch returns. Outside a batch each changing write is durable when
//   it returns.
//
// Not thread-safe: a store belongs to the program run that owns it.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace gs {

class Trace;

// An error of the settings store. Messages name the file when there is one.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    [[nodiscard]] virtual bool has_key(std::string_view key) const = 0;
    [[nodiscard]] virtual std::int32_t get_int(std::string_view key, std::int32_t fallback) const = 0;
    [[nodiscard]] virtual float get_float(std::string_view key, float fallback) const = 0;
    [[nodiscard]] virtual std::string get_string(std::string_view key, std::string_view fallback) const = 0;

    // Writes throw SettingsError when the value cannot be stored; the store
    // then still holds the previous value. With a warning sink set (a running
    // game sets one) a failed write does not throw: the store keeps the new
    // value in memory, sends one warning naming the key to the sink and
    // tries again to save every unsaved value at each later write, so that
    // progress is lost only if the disk never comes back.
    virtual void set_int(std::string_view key, std::int32_t value) = 0;
    virtual void set_float(std::string_view key, float value) = 0;
    virtual void set_string(std::string_view key, std::string_view value) = 0;
    virtual void delete_all() = 0;

    // Groups the writes that follow until commit_batch. Opening a batch that
    // is open already changes nothing.
    virtual void begin_batch() {}
    // Makes the batch's changes lasting, as one transaction, and closes it. A
    // batch that changed nothing touches no disk. When the changes cannot be
    // saved: without a warning sink, throws SettingsError and the store holds
    // again what it held when the batch began; with one, the values are kept
    // in memory, each key is reported once, and they are tried again at the
    // next write outside a batch or the next commit_batch.
    virtual void commit_batch() {}

    // Every key and its value as a JSON object, sorted by key (the state dump).
    // A float is written as the shortest decimal that reads back as the same
    // float (0.7f appears as 0.7); a NaN or an infinity appears as null.
    [[nodiscard]] virtual nlohmann::json snapshot() const = 0;

    // The trace that writes are reported to; nullptr for none. The trace must
    // outlive the store, or be replaced before it goes.
    void set_trace(Trace* trace) noexcept { trace_ = trace; }
    [[nodiscard]] Trace* trace() const noexcept { return trace_; }
    void set_warning_sink(std::function<void(std::string_view)> sink) { warning_sink_ = std::move(sink); }

protected:
    explicit SettingsStore(Trace* trace = nullptr) noexcept : trace_(trace) {}
    std::function<void(std::string_view)> warning_sink_;

private:
    Trace* trace_;
};

namespace detail {

struct SettingsKeyHash {
    using is_transparent = void;
    [[nodiscard]] std::size_t operator()(std::string_view key) const noexcept {
        return std::hash<std::string_view>{}(key);
    }
};

// The values of a store, keyed by name. Looked up with a std::string_view
// (transparent hash and equality), so a lookup never builds a std::string.
class SettingsTable {
public:
    using Value = std::variant<std::int32_t, float, std::string>;
    // A value about to be written; the string is borrowed from the caller.
    using Incoming = std::variant<std::int32_t, float, std::string_view>;

    [[nodiscard]] const Value* find(std::string_view key) const noexcept;
    // True when `key` holds exactly `value`: the write would change nothing.
    [[nodiscard]] bool holds(std::string_view key, const Incoming& value) const noexcept;
    void assign(std::string_view key, const Incoming& value);
    void clear() noexcept { values_.clear(); }
    [[nodiscard]] std::size_t size() const noexcept { return values_.size(); }
    [[nodiscard]] bool empty() const noexcept { return values_.empty(); }
    [[nodiscard]] nlohmann::json snapshot() const;

private:
    std::unordered_map<std::string, Value, SettingsKeyHash, std::equal_to<>> values_;
};

struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept;
};
struct SqliteFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept;
};

}  // namespace detail

// A store whose values are all held in memory: reads and unchanged writes are
// answered from there, and every write and clearing is traced. What a
// changing write or a clearing does besides is the subclass's business.
class CachedSettingsStore : public SettingsStore {
public:
    [[nodiscard]] bool has_key(std::string_view key) const final;
    [[nodiscard]] std::int32_t get_int(std::string_view key, std::int32_t fallback) const final;
    [[nodiscard]] float get_float(std::string_view key, float fallback) const final;
    [[nodiscard]] std::string get_string(std::string_view key, std::string_view fallback) const final;
    void set_int(std::string_view key, std::int32_t value) final;
    void set_float(std::string_view key, float value) final;
    void set_string(std::string_view key, std::string_view value) final;
    void delete_all() final;
    void begin_batch() final { batch_open_ = true; }
    void commit_batch() final;
    [[nodiscard]] nlohmann::json snapshot() const final;

protected:
    using SettingsStore::SettingsStore;
    // Makes a write that changes the value lasting, before the cache takes it;
    // throws SettingsError to refuse it (the cache then keeps the old value).
    virtual void persist(std::string_view key, const detail::SettingsTable::Incoming& value) = 0;
    // Likewise for clearing a store that holds values.
    virtual void persist_delete_all() = 0;
    // A transaction around the persist calls of one batch: begun, then
    // committed (lasting when it returns), or rolled back after a failure
    // (nothing of it lasts). Throw SettingsError to refuse.
    virtual void persist_begin() {}
    virtual void persist_commit() {}
    virtual void persist_rollback() noexcept {}
    // Commits an open batch, quietly: for the destructor of a store that
    // closes mid-batch (a failure stays unsaved, as any other).
    void commit_open_batch() noexcept;

    detail::SettingsTable table_;

private:
    void write(std::string_view key, const detail::SettingsTable::Incoming& value);
    // Tries to save what failed before (a clearing first, then each key).
    void save_unsaved();
    // Saves everything unsaved in one transaction; throws SettingsError
    // (then nothing of it was saved).
    void save_unsaved_together();
    // Before the first change of a batch without a warning sink: what to go
    // back to if the batch cannot be saved.
    void keep_batch_backup();

    std::set<std::string, std::less<>> unsaved_;
    std::set<std::string, std::less<>> warned_;  // keys whose failure was reported
    bool unsaved_delete_all_ = false;
    bool batch_open_ = false;
    std::unique_ptr<detail::SettingsTable> batch_backup_;
};

// A store that lives in memory only (tests, and runs that must not persist).
class MemorySettingsStore final : public CachedSettingsStore {
public:
    explicit MemorySettingsStore(Trace* trace = nullptr) noexcept : CachedSettingsStore(trace) {}

private:
    void persist(std::string_view, const detail::SettingsTable::Incoming&) override {}
    void persist_delete_all() override {}
};

struct SqliteSettingsOptions {
    Trace* trace = nullptr;
    // How long opening waits for another connection's lock before it fails.
    std::chrono::milliseconds busy_timeout{2000};
};

// A store in a SQLite database file (or ":memory:").
//
// The whole table is read into memory when the store opens; reads and
// unchanged writes are answered from there. Outside a batch, a write that
// changes a value is one autocommit statement, durable when the call returns;
// a batch's changes are one transaction, durable when commit_batch returns:
// the database runs in WAL mode with synchronous=FULL, so every commit is
// fsynced into the log. A store closed with a batch open commits it.
//
// The store holds an exclusive lock on the file for as long as it is open
// (locking_mode=EXCLUSIVE), so that no other connection can change the file
// behind the in-memory copy; a second store or another program opening the
// same file gets a "locked" SettingsError.
//
// A file that is not a settings database (not SQLite, damaged, locked,
// another program's tables, a newer schema) is an error naming the file, and
// the file is left exactly as it was.
class SqliteSettingsStore final : public CachedSettingsStore {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Opens the store at `path`, creating the file and its missing parent
    // folders. Throws SettingsError.
    [[nodiscard]] static std::unique_ptr<SqliteSettingsStore> open(const std::filesystem::path& path,
                                                                   Trace* trace = nullptr);
    [[nodiscard]] static std::unique_ptr<SqliteSettingsStore> open(const std::filesystem::path& path,
                                                                   const SqliteSettingsOptions& options);

    SqliteSettingsStore(Passkey, std::filesystem::path path, Trace* trace);
    ~SqliteSettingsStore() override;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    void connect(const SqliteSettingsOptions& options);
    void persist(std::string_view key, const detail::SettingsTable::Incoming& value) override;
    void persist_delete_all() override;
    void persist_begin() override;
    void persist_commit() override;
    void persist_rollback() noexcept override;
    [[noreturn]] void fail(std::string_view what) const;

    std::filesystem::path path_;
    // Declared before the statements: they are finalized before it closes.
    std::unique_ptr<sqlite3, detail::SqliteCloser> db_;
    std::unique_ptr<sqlite3_stmt, detail::SqliteFinalizer> upsert_;
    std::unique_ptr<sqlite3_stmt, detail::SqliteFinalizer> delete_all_;
    std::unique_ptr<sqlite3_stmt, detail::SqliteFinalizer> begin_;
    std::unique_ptr<sqlite3_stmt, detail::SqliteFinalizer> commit_;
    std::unique_ptr<sqlite3_stmt, detail::SqliteFinalizer> rollback_;
};

// Where a game's settings live: $XDG_DATA_HOME/graveshift/<game>/settings.db,
// or $HOME/.local/share/graveshift/<game>/settings.db when XDG_DATA_HOME is
// unset, empty or relative. Throws SettingsError when `game_name` is not a
// single plain folder name (empty, ".", "..", or holding '/', '\\' or a NUL)
// or when neither variable gives an absolute folder.
[[nodiscard]] std::filesystem::path default_settings_path(std::string_view game_name);

}  // namespace gs
