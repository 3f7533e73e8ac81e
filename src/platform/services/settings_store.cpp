/*
 * Keeps settings in a memory table that serves the reads, and brings changes to a SQLite file. A
 * write is compared with the table first; a changed value is saved at once, or its key waits in
 * unsaved_ while a batch is open or when a warning sink is set. Without a sink a failed save
 * throws SettingsError and the old contents hold; with one, the value is kept, warned about once
 * and tried again at later writes. SqliteSettingsStore supplies the persist steps, and connect
 * must have run first, since it loads the table and prepares their statements.
 */
#include "platform/services/settings_store.h"

#include "platform/core/float_text.h"
#include "platform/core/trace.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

namespace gs {

namespace fs = std::filesystem;

namespace {

// One table. The type is a column of its own rather than SQLite's storage
// class of `value`, because SQLite stores a NaN as NULL: with the type beside
// it, a float row whose value is NULL reads back as NaN. `value` has no
// declared type (no affinity), so SQLite keeps what is bound: INTEGER for
// ints, REAL for floats (a float converts to a double exactly), TEXT for
// strings. `user_version` numbers the layout; `application_id` lets file(1)
// and other tools tell the file apart from other SQLite files.
constexpr int kSchemaVersion = 1;
constexpr int kApplicationId = 0x47535354;  // "GSST"
// One transaction, so a crash cannot leave the table without its user_version, which connect would
// refuse as layout 0. The number written here must match kSchemaVersion for the same reason, and
// the type names must be those of type_name.
constexpr const char* kCreateSchema =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE settings ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " type TEXT NOT NULL CHECK (type IN ('int', 'float', 'string')),"
    " value"
    ");"
    "PRAGMA user_version = 1;"
    "PRAGMA application_id = 1196643156;"  // kApplicationId
    "COMMIT;";

constexpr const char* kUpsert =
    "INSERT INTO settings (key, type, value) VALUES (?1, ?2, ?3)"
    " ON CONFLICT (key) DO UPDATE SET type = excluded.type, value = excluded.value";
constexpr const char* kDeleteAll = "DELETE FROM settings";

using Incoming = detail::SettingsTable::Incoming;
using Value = detail::SettingsTable::Value;
using Statement = std::unique_ptr<sqlite3_stmt, detail::SqliteFinalizer>;

std::uint32_t float_bits(float f) noexcept {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Bits are compared because == would take 0.0 and -0.0 for equal and skip a real change, and would
// find NaN unequal to itself and save it again at every write. All NaNs count as one, since the
// file stores them alike, as NULL.
bool same_float(float a, float b) noexcept {
    return float_bits(a) == float_bits(b) || (std::isnan(a) && std::isnan(b));
}

// The shortest decimal that reads back as `value`, as a double, so that the
// trace and the dump show 0.7 for 0.7f rather than 0.699999988079071.
nlohmann::json float_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    char text[kShortestFloatChars];
    const char* end = write_shortest(text, text + sizeof text, value);
    return read_double(text, end, value);
}

// Depends on the order of the alternatives in Incoming: int at index 0, float at 1, string last.
// The names go into the type column, so they must agree with the CHECK in kCreateSchema and the
// comparisons in connect.
const char* type_name(const Incoming& value) noexcept {
    switch (value.index()) {
        case 0: return "int";
        case 1: return "float";
        default: return "string";
    }
}

void emit_write(Trace* trace, std::string_view key, const Incoming& value) {
    if (trace == nullptr || !trace->enabled()) return;
    nlohmann::json fields = nlohmann::json::object();
    fields["key"] = key;
    fields["type"] = type_name(value);
    if (const auto* i = std::get_if<std::int32_t>(&value)) {
        fields["value"] = *i;
    } else if (const auto* f = std::get_if<float>(&value)) {
        fields["value"] = float_json(*f);
    } else {
        fields["value"] = std::get<std::string_view>(value);
    }
    trace->emit("settings_write", fields);
}

void emit_delete_all(Trace* trace) {
    if (trace != nullptr && trace->enabled()) trace->emit("settings_delete_all");
}

// Null both when the key is missing and when it holds another type, so the readers never convert:
// get_int on a float gives the fallback. The pointer leads into the table and ends with the entry.
template <class T>
const T* find_as(const detail::SettingsTable& table, std::string_view key) noexcept {
    const Value* value = table.find(key);
    return value != nullptr ? std::get_if<T>(value) : nullptr;
}

std::int32_t read_int(const detail::SettingsTable& table, std::string_view key, std::int32_t fallback) noexcept {
    const auto* v = find_as<std::int32_t>(table, key);
    return v != nullptr ? *v : fallback;
}

float read_float(const detail::SettingsTable& table, std::string_view key, float fallback) noexcept {
    const auto* v = find_as<float>(table, key);
    return v != nullptr ? *v : fallback;
}

std::string read_string(const detail::SettingsTable& table, std::string_view key, std::string_view fallback) {
    const auto* v = find_as<std::string>(table, key);
    return v != nullptr ? *v : std::string(fallback);
}

bool is_memory_path(const fs::path& path) { return path.native() == ":memory:"; }

std::string describe(const fs::path& path) {
    if (is_memory_path(path)) return "settings store :memory:";
    return "settings store \"" + path.string() + "\"";
}

// Makes the entry of a new file or folder durable in its parent folder.
// Best effort: a file system that cannot sync folders still works.
void sync_folder(const fs::path& folder) {
    const fs::path& target = folder.empty() ? fs::path(".") : folder;
    const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    (void)::close(fd);
}

// Creates the missing parent folders of `path`.
void create_parent_folders(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return;
    std::error_code ec;
    if (fs::is_directory(parent, ec)) return;

    // Collected before anything is created, since afterwards new and old folders look the same.
    // For a/b/c/settings.db where only a exists this gives a/b/c and a/b, and the loop at the end
    // syncs their parents, a/b and a.
    std::vector<fs::path> missing;
    for (fs::path p = parent; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        // A root is its own parent, so without this the walk would not end.
        if (p == p.parent_path()) break;
    }
    fs::create_directories(parent, ec);
    if (ec || !fs::is_directory(parent, ec)) {
        throw SettingsError(describe(path) + ": cannot create the folder \"" + parent.string() + "\": " +
                            (ec ? ec.message() : std::string("a file is in the way")));
    }
    for (const fs::path& created : missing) sync_folder(created.parent_path());
}

// Binds a string without copying it. SQLite binds a null pointer as NULL, so
// an empty view gets a non-null pointer.
int bind_text(sqlite3_stmt* stmt, int index, std::string_view text) noexcept {
    const char* data = text.data() != nullptr ? text.data() : "";
    // SQLITE_STATIC makes SQLite keep the pointer, so the text must live until the step is done
    // and the bindings are cleared. The explicit length allows views without a closing NUL.
    return sqlite3_bind_text64(stmt, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// The text is asked for first because that call may convert the column, and the byte count must be
// that of the converted form. The view holds only until the next step or the end of the statement;
// SQL NULL gives an empty one.
std::string_view column_text(sqlite3_stmt* stmt, int column) noexcept {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    const int size = sqlite3_column_bytes(stmt, column);
    return data != nullptr ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

// connect turns on extended result codes, which carry the primary code in the low byte: 517, a
// form of SQLITE_BUSY, gives 517 & 0xff = 5, SQLITE_BUSY itself.
bool is_lock_error(int rc) noexcept {
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

// ---------------------------------------------------------------------------
// SettingsTable

namespace detail {

const SettingsTable::Value* SettingsTable::find(std::string_view key) const noexcept {
    const auto it = values_.find(key);
    return it != values_.end() ? &it->second : nullptr;
}

// Tells write whether the disk can be skipped. The type must match too, so the float 1.0 over a
// stored int 1 counts as a change.
bool SettingsTable::holds(std::string_view key, const Incoming& value) const noexcept {
    const Value* stored = find(key);
    if (stored == nullptr) return false;
    if (const auto* i = std::get_if<std::int32_t>(&value)) {
        const auto* s = std::get_if<std::int32_t>(stored);
        return s != nullptr && *s == *i;
    }
    if (const auto* f = std::get_if<float>(&value)) {
        const auto* s = std::get_if<float>(stored);
        return s != nullptr && same_float(*s, *f);
    }
    const auto* s = std::get_if<std::string>(stored);
    return s != nullptr && *s == std::get<std::string_view>(value);
}

void SettingsTable::assign(std::string_view key, const Incoming& incoming) {
    // Build the new value before touching the map, so that a failed
    // allocation leaves the table as it was.
    Value value;
    if (const auto* i = std::get_if<std::int32_t>(&incoming)) {
        value = *i;
    } else if (const auto* f = std::get_if<float>(&incoming)) {
        value = *f;
    } else {
        value = std::string(std::get<std::string_view>(incoming));
    }
    const auto it = values_.find(key);
    if (it != values_.end()) {
        it->second = std::move(value);
    } else {
        values_.emplace(std::string(key), std::move(value));
    }
}

nlohmann::json SettingsTable::snapshot() const {
    // nlohmann::json keeps object keys sorted.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : values_) {
        if (const auto* i = std::get_if<std::int32_t>(&value)) {
            out[key] = *i;
        } else if (const auto* f = std::get_if<float>(&value)) {
            out[key] = float_json(*f);
        } else {
            out[key] = std::get<std::string>(value);
        }
    }
    return out;
}

// The v2 form puts off the real close until the last statement is finalized, so the order in which
// the handle and the statements are destroyed does not matter.
void SqliteCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
void SqliteFinalizer::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

}  // namespace detail

// ---------------------------------------------------------------------------
// CachedSettingsStore

bool CachedSettingsStore::has_key(std::string_view key) const { return table_.find(key) != nullptr; }

std::int32_t CachedSettingsStore::get_int(std::string_view key, std::int32_t fallback) const {
    return read_int(table_, key, fallback);
}

float CachedSettingsStore::get_float(std::string_view key, float fallback) const {
    return read_float(table_, key, fallback);
}

std::string CachedSettingsStore::get_string(std::string_view key, std::string_view fallback) const {
    return read_string(table_, key, fallback);
}

void CachedSettingsStore::set_int(std::string_view key, std::int32_t value) { write(key, Incoming(value)); }
void CachedSettingsStore::set_float(std::string_view key, float value) { write(key, Incoming(value)); }
void CachedSettingsStore::set_string(std::string_view key, std::string_view value) {
    write(key, Incoming(std::in_place_type<std::string_view>, value));
}

void CachedSettingsStore::write(std::string_view key, const Incoming& value) {
    // An unchanged value skips the disk (the per-frame raises) but is traced.
    if (!table_.holds(key, value)) {
        if (batch_open_) {
            // The copy must be taken before the table changes, as commit_batch goes back to it on
            // failure.
            keep_batch_backup();
            table_.assign(key, value);
            unsaved_.emplace(key);
        } else if (!warning_sink_) {
            // Disk first: if persist throws, the table still holds the old value and agrees with
            // the file.
            persist(key, value);
            table_.assign(key, value);
        } else {
            table_.assign(key, value);
            unsaved_.emplace(key);
        }
    }
    // Runs for an unchanged value as well, so each write outside a batch retries what an earlier
    // one failed to save.
    if (!batch_open_ && (!unsaved_.empty() || unsaved_delete_all_)) save_unsaved();
    emit_write(trace(), key, value);
}

// Copies the table at the first change of a batch, so a batch that changes nothing costs no copy.
// With a sink a failed batch is kept in memory instead of undone, and no copy is needed.
void CachedSettingsStore::keep_batch_backup() {
    if (!warning_sink_ && !batch_backup_) batch_backup_ = std::make_unique<detail::SettingsTable>(table_);
}

// The flag and the backup are taken down first, so that even when this throws the store is out of
// the batch and the next one starts with a fresh copy.
void CachedSettingsStore::commit_batch() {
    batch_open_ = false;
    std::unique_ptr<detail::SettingsTable> backup = std::move(batch_backup_);
    if (unsaved_.empty() && !unsaved_delete_all_) return;
    try {
        // One transaction for the whole batch. On failure without a sink the batch is undone and
        // the error passed on; with a sink the pending changes stay for save_unsaved to retry one
        // by one.
        save_unsaved_together();
        warned_.clear();
    } catch (const SettingsError& e) {
        if (!warning_sink_) {
            // Back to what the store held when the batch began, on disk and in memory.
            if (backup) table_ = std::move(*backup);
            // These describe changes that are no longer in the restored table, so a later write
            // must not try to save them.
            unsaved_.clear();
            unsaved_delete_all_ = false;
            throw;
        }
        if (unsaved_delete_all_ && warned_.emplace("").second)
            warning_sink_(std::string("settings store: clearing the settings could not be saved (") + e.what() +
                          "); it is tried again at the next write");
        // emplace tells through `second` whether the entry is new, so a key that keeps failing
        // warns once; a successful save removes the entry, and a later failure warns again.
        for (const std::string& key : unsaved_)
            if (warned_.emplace(key).second)
                warning_sink_("settings store: the write of '" + key + "' could not be saved (" + e.what() +
                              "); the value is kept and saved at a later write");
    }
}

// The destructor calls this, and an exception leaving it would terminate the program, so a failed
// commit ends here.
void CachedSettingsStore::commit_open_batch() noexcept {
    if (!batch_open_) return;
    try {
        commit_batch();
    } catch (...) {
    }
}

void CachedSettingsStore::save_unsaved_together() {
    // Outside the try: if the transaction never began there is nothing to roll back.
    persist_begin();
    try {
        // The deletion goes first because delete_all empties unsaved_, so the keys left there were
        // set after it. The other order would delete their new rows.
        if (unsaved_delete_all_) persist_delete_all();
        for (const std::string& key : unsaved_) {
            const Value* stored = table_.find(key);
            if (stored == nullptr) continue;
            persist(key, std::visit(
                             [](const auto& v) -> Incoming {
                                 if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
                                     return std::string_view(v);
                                 else return v;
                             },
                             *stored));
        }
        persist_commit();
    } catch (const SettingsError&) {
        persist_rollback();
        throw;
    }
    // Cleared only after the commit; a failure leaves both for a retry or for commit_batch to
    // drop.
    unsaved_.clear();
    unsaved_delete_all_ = false;
}

void CachedSettingsStore::delete_all() {
    if (!table_.empty() || unsaved_delete_all_) {
        if (batch_open_) {
            keep_batch_backup();
            table_.clear();
            unsaved_.clear();
            unsaved_delete_all_ = true;
        } else if (!warning_sink_) {
            persist_delete_all();
            table_.clear();
        } else {
            table_.clear();
            unsaved_.clear();
            unsaved_delete_all_ = true;
            save_unsaved();
        }
    }
    emit_delete_all(trace());
}

// Saves each pending change on its own instead of in one transaction, so one key that fails does
// not hold back the others.
void CachedSettingsStore::save_unsaved() {
    if (unsaved_delete_all_) {
        try {
            persist_delete_all();
            unsaved_delete_all_ = false;
            warned_.erase("");
        } catch (const SettingsError& e) {
            if (warned_.emplace("").second)
                warning_sink_(std::string("settings store: clearing the settings could not be saved (") + e.what() +
                              "); it is tried again at the next write");
            // The keys must wait for the clearing: saved now, their rows would be wiped when the
            // deletion is retried.
            return;
        }
    }
    for (auto it = unsaved_.begin(); it != unsaved_.end();) {
        const Value* stored = table_.find(*it);
        if (stored == nullptr) {
            it = unsaved_.erase(it);
            continue;
        }
        Incoming value = std::visit(
            [](const auto& v) -> Incoming {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) return std::string_view(v);
                else return v;
            },
            *stored);
        try {
            persist(*it, value);
            if (auto w = warned_.find(*it); w != warned_.end()) warned_.erase(w);
            it = unsaved_.erase(it);
        } catch (const SettingsError& e) {
            if (warned_.emplace(*it).second)
                warning_sink_("settings store: the write of '" + *it + "' could not be saved (" + e.what() +
                              "); the value is kept and saved at a later write");
            ++it;
        }
    }
}

nlohmann::json CachedSettingsStore::snapshot() const { return table_.snapshot(); }

// ---------------------------------------------------------------------------
// SqliteSettingsStore

std::unique_ptr<SqliteSettingsStore> SqliteSettingsStore::open(const fs::path& path, Trace* trace) {
    SqliteSettingsOptions options;
    options.trace = trace;
    return open(path, options);
}

std::unique_ptr<SqliteSettingsStore> SqliteSettingsStore::open(const fs::path& path,
                                                               const SqliteSettingsOptions& options) {
    // If connect throws, the unique_ptr destroys the half-opened store, so the caller gets either
    // a loaded store or an exception.
    auto store = std::make_unique<SqliteSettingsStore>(Passkey{}, path, options.trace);
    store->connect(options);
    return store;
}

SqliteSettingsStore::SqliteSettingsStore(Passkey, fs::path path, Trace* trace)
    : CachedSettingsStore(trace), path_(std::move(path)) {}

// The batch is committed here and not in the base destructor, because by then the statements and
// the connection of this class would be gone.
SqliteSettingsStore::~SqliteSettingsStore() { commit_open_batch(); }

// Always throws. Call it before another operation on the connection, since the code and message
// come from the latest one; when that is OK, or nothing is open yet, the error holds only the path
// and `what`.
void SqliteSettingsStore::fail(std::string_view what) const {
    std::string message = describe(path_);
    message += ": ";
    message += what;
    if (db_ && sqlite3_errcode(db_.get()) != SQLITE_OK) {
        message += ": ";
        message += sqlite3_errmsg(db_.get());
        const int err = sqlite3_system_errno(db_.get());
        if (err != 0) {
            message += " (";
            message += std::strerror(err);
            message += ")";
        }
    }
    throw SettingsError(message);
}

void SqliteSettingsStore::connect(const SqliteSettingsOptions& options) {
    const bool in_memory = is_memory_path(path_);
    bool created = false;
    if (!in_memory) {
        create_parent_folders(path_);
        std::error_code ec;
        const fs::file_status status = fs::status(path_, ec);
        if (fs::is_directory(status)) fail("the path is a folder, not a file");
        created = !fs::exists(status);
    }

    sqlite3* raw = nullptr;
    // NOMUTEX leaves out the connection's own locking, so the store must not be used by two
    // threads at once. EXRESCODE gives extended codes, hence the masks with 0xff below.
    const int open_rc = sqlite3_open_v2(path_.c_str(), &raw,
                                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                            SQLITE_OPEN_EXRESCODE,
                                        nullptr);
    // SQLite usually hands out a connection even when opening fails, so it is owned before the
    // check: fail reads its message and the destructor closes it.
    db_.reset(raw);
    if (open_rc != SQLITE_OK) fail("cannot open the file");
    sqlite3* db = db_.get();
    // SQLite silently falls back to read-only when it may not write; every
    // write must reach the disk, so that is an error here.
    if (sqlite3_db_readonly(db, "main") == 1) fail("the file is read-only, and the settings must be writable");

    sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);

    const auto prepare = [&](const char* sql, unsigned flags = 0) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, flags, &stmt, nullptr) != SQLITE_OK) {
            Statement guard(stmt);
            fail("cannot read the file");
        }
        return Statement(stmt);
    };
    // Steps a statement; a lock is reported as such, anything else as `what`.
    const auto step = [&](sqlite3_stmt* stmt, std::string_view what) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
        if (is_lock_error(rc)) {
            throw SettingsError(describe(path_) +
                                ": the file is locked by another connection (is the game already running?)");
        }
        if ((rc & 0xff) == SQLITE_NOTADB) {
            throw SettingsError(describe(path_) + ": the file is not a SQLite database; it was left as it is");
        }
        if ((rc & 0xff) == SQLITE_CORRUPT) {
            throw SettingsError(describe(path_) + ": the database is damaged (" + sqlite3_errmsg(db) +
                                "); it was left as it is");
        }
        // fail does not return, so a caller of step sees only SQLITE_ROW or SQLITE_DONE.
        fail(what);
    };
    const auto exec = [&](const char* sql, std::string_view what) {
        Statement stmt = prepare(sql);
        while (step(stmt.get(), what) == SQLITE_ROW) {
        }
    };

    // Everything is read and checked before anything is written, so that
    // nothing below writes to a file that turns out not to be a settings
    // store (not SQLite, damaged, someone else's tables) or that another
    // connection holds. BEGIN EXCLUSIVE is the first read; with the
    // exclusive locking mode, the lock it takes is kept until the store
    // closes.
    if (!in_memory) exec("PRAGMA locking_mode = EXCLUSIVE", "cannot lock the file");
    exec("BEGIN EXCLUSIVE", "cannot lock the file");

    {
        Statement check = prepare("PRAGMA quick_check");
        // quick_check answers with the single row "ok" or with rows that describe the damage. The
        // first is quoted, with line breaks replaced to keep the message on one line.
        if (step(check.get(), "cannot check the database") != SQLITE_ROW || column_text(check.get(), 0) != "ok") {
            std::string first(column_text(check.get(), 0));
            std::replace(first.begin(), first.end(), '\n', ' ');
            throw SettingsError(describe(path_) + ": the database is damaged (" + first + "); it was left as it is");
        }
    }

    // A new (empty) database gets the table; an existing one must hold
    // exactly the table and its primary key index, nothing else, at the
    // layout version this code reads.
    bool empty = true;
    bool has_table = false;
    bool foreign = false;
    {
        Statement objects = prepare("SELECT type, name FROM sqlite_schema");
        while (step(objects.get(), "cannot read the schema") == SQLITE_ROW) {
            empty = false;
            const std::string_view type = column_text(objects.get(), 0);
            const std::string_view name = column_text(objects.get(), 1);
            if (type == "table" && name == "settings") {
                has_table = true;
            } else if (!(type == "index" && name == "sqlite_autoindex_settings_1")) {
                // Anything besides the table and the index SQLite makes for its TEXT primary key
                // marks the database as someone else's.
                foreign = true;
            }
        }
    }
    if (!empty) {
        const auto pragma_int = [&](const char* sql) {
            Statement stmt = prepare(sql);
            step(stmt.get(), "cannot read the schema");
            return sqlite3_column_int(stmt.get(), 0);
        };
        const int application = pragma_int("PRAGMA application_id");
        const int version = pragma_int("PRAGMA user_version");
        // Checked before the shape and the other objects, because a newer layout may differ in
        // both and would otherwise be reported as a foreign database.
        if (application == kApplicationId && version > kSchemaVersion) {
            throw SettingsError(describe(path_) + ": written by a newer version of the game (layout " +
                                std::to_string(version) + ", this version reads layout " +
                                std::to_string(kSchemaVersion) + "); it was left as it is");
        }
        if (has_table) {
            struct Column {
                std::string_view name, type;
                int notnull, pk;
            };
            // Mirrors the columns of kCreateSchema in order: name, declared type, NOT NULL, and
            // place in the primary key. A change there needs one here.
            constexpr Column expected[] = {{"key", "TEXT", 1, 1}, {"type", "TEXT", 1, 0}, {"value", "", 0, 0}};
            Statement columns = prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info('settings')");
            std::size_t n = 0;
            bool same_shape = true;
            while (step(columns.get(), "cannot read the schema") == SQLITE_ROW) {
                sqlite3_stmt* c = columns.get();
                // Once false it stays false, and the bound test comes before expected[n] is read,
                // so an extra column cannot index past the array. n counts on, and the comparison
                // after the loop finds extra and missing columns.
                same_shape = same_shape && n < std::size(expected) && column_text(c, 0) == expected[n].name &&
                             column_text(c, 1) == expected[n].type &&
                             sqlite3_column_int(c, 2) == expected[n].notnull &&
                             sqlite3_column_int(c, 3) == expected[n].pk;
                ++n;
            }
            if (!same_shape || n != std::size(expected)) {
                throw SettingsError(describe(path_) +
                                    ": its \"settings\" table has another shape than (key TEXT PRIMARY KEY NOT "
                                    "NULL, type TEXT NOT NULL, value); it was left as it is");
            }
        }
        if (foreign || !has_table) {
            throw SettingsError(describe(path_) +
                                ": is a SQLite database of something else, not a settings store (it holds tables "
                                "of its own); it was left as it is");
        }
        if (version != kSchemaVersion) {
            throw SettingsError(describe(path_) + ": unknown settings layout " + std::to_string(version) +
                                " (this version reads layout " + std::to_string(kSchemaVersion) +
                                "); it was left as it is");
        }
    }

    if (!empty) {
        Statement rows = prepare("SELECT key, type, value FROM settings");
        while (step(rows.get(), "cannot read the settings") == SQLITE_ROW) {
            sqlite3_stmt* r = rows.get();
            // Storage classes first: reading a column as text converts it.
            bool valid = sqlite3_column_type(r, 0) == SQLITE_TEXT;
            const int storage = sqlite3_column_type(r, 2);
            const std::string_view key = column_text(r, 0);
            const std::string_view type = column_text(r, 1);
            if (valid && type == "int" && storage == SQLITE_INTEGER) {
                const sqlite3_int64 v = sqlite3_column_int64(r, 2);
                // SQLite integers have 64 bits; one outside the 32-bit range, such as 2147483648,
                // is refused, not wrapped.
                valid = v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
                if (valid) table_.assign(key, Incoming(static_cast<std::int32_t>(v)));
            } else if (valid && type == "float" && storage == SQLITE_FLOAT) {
                const double v = sqlite3_column_double(r, 2);
                // Infinity is a value a float can hold, so it passes; a finite double beyond the
                // float range does not. Rows written by persist were widened from floats, so the
                // cast gives back the same number.
                valid = !std::isfinite(v) || std::fabs(v) <= std::numeric_limits<float>::max();
                if (valid) table_.assign(key, Incoming(static_cast<float>(v)));
            } else if (valid && type == "float" && storage == SQLITE_NULL) {
                table_.assign(key, Incoming(std::numeric_limits<float>::quiet_NaN()));
            } else if (valid && type == "string" && storage == SQLITE_TEXT) {
                table_.assign(key, Incoming(std::in_place_type<std::string_view>, column_text(r, 2)));
            } else {
                valid = false;
            }
            if (!valid) {
                throw SettingsError(describe(path_) + ": the row \"" + std::string(key) +
                                    "\" holds a value that does not match its type \"" + std::string(type) + "\"");
            }
        }
    }
    // The transaction has to end first, since SQLite does not change to or from WAL inside one.
    // The exclusive locking mode keeps the lock.
    exec("COMMIT", "cannot read the settings");

    // The file is ours, or new: switch it to WAL (a no-op when it already
    // is) and give a new one its table.
    if (!in_memory) {
        Statement mode = prepare("PRAGMA journal_mode = WAL");
        if (step(mode.get(), "cannot switch to WAL mode") != SQLITE_ROW || column_text(mode.get(), 0) != "wal") {
            fail("cannot switch the database to WAL mode");
        }
    }
    // In WAL mode FULL syncs the log at each commit, so a committed write survives a power cut.
    exec("PRAGMA synchronous = FULL", "cannot set synchronous mode");
    // sqlite3_exec runs the whole list of statements; prepare would compile only the first.
    if (empty && sqlite3_exec(db, kCreateSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("cannot create the settings table");
    }

    // Prepared last, because the upsert and the delete compile only once the settings table
    // exists.
    upsert_ = prepare(kUpsert, SQLITE_PREPARE_PERSISTENT);
    delete_all_ = prepare(kDeleteAll, SQLITE_PREPARE_PERSISTENT);
    begin_ = prepare("BEGIN", SQLITE_PREPARE_PERSISTENT);
    commit_ = prepare("COMMIT", SQLITE_PREPARE_PERSISTENT);
    rollback_ = prepare("ROLLBACK", SQLITE_PREPARE_PERSISTENT);
    if (created) sync_folder(path_.parent_path());
}

// Takes effect on disk at once, unless persist_begin has opened a transaction that it then joins.
void SqliteSettingsStore::persist(std::string_view key, const Incoming& value) {
    sqlite3_stmt* stmt = upsert_.get();
    bind_text(stmt, 1, key);
    sqlite3_bind_text(stmt, 2, type_name(value), -1, SQLITE_STATIC);
    if (const auto* i = std::get_if<std::int32_t>(&value)) {
        sqlite3_bind_int(stmt, 3, *i);
    } else if (const auto* f = std::get_if<float>(&value)) {
        if (std::isnan(*f)) {
            sqlite3_bind_null(stmt, 3);
        } else {
            sqlite3_bind_double(stmt, 3, static_cast<double>(*f));
        }
    } else {
        bind_text(stmt, 3, std::get<std::string_view>(value));
    }
    const int rc = sqlite3_step(stmt);
    // Reset and clearing come before the check, so after a failure too the statement is ready for
    // the next write and holds no pointer to the caller's text. Resetting reports the failed
    // step's error again, so fail still finds it.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (rc != SQLITE_DONE) fail("cannot write \"" + std::string(key) + "\"");
}

void SqliteSettingsStore::persist_delete_all() {
    sqlite3_stmt* stmt = delete_all_.get();
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) fail("cannot delete the settings");
}

void SqliteSettingsStore::persist_begin() {
    sqlite3_stmt* stmt = begin_.get();
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) fail("cannot begin a transaction");
}

void SqliteSettingsStore::persist_commit() {
    sqlite3_stmt* stmt = commit_.get();
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) fail("cannot commit the batch of writes");
}

// Drops its own failure, as it runs while the error that caused it is on its way to the caller.
void SqliteSettingsStore::persist_rollback() noexcept {
    // A failed statement may have ended the transaction already.
    if (sqlite3_get_autocommit(db_.get()) != 0) return;
    sqlite3_stmt* stmt = rollback_.get();
    (void)sqlite3_step(stmt);
    sqlite3_reset(stmt);
}

// ---------------------------------------------------------------------------

fs::path default_settings_path(std::string_view game_name) {
    // The length is given because a view made from the literal alone would end at the NUL.
    constexpr std::string_view kForbidden("/\\\0", 3);
    if (game_name.empty() || game_name == "." || game_name == ".." ||
        game_name.find_first_of(kForbidden) != std::string_view::npos) {
        throw SettingsError("settings store: the game name \"" + std::string(game_name) +
                            "\" is not a plain folder name (it must be non-empty, not \".\" or \"..\", and hold "
                            "no '/', '\\' or NUL)");
    }
    // Unset, empty and relative values all give an empty path, so a relative XDG_DATA_HOME falls
    // through to HOME.
    const auto absolute_env = [](const char* name) -> fs::path {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') return {};
        fs::path path(value);
        return path.is_absolute() ? path : fs::path();
    };
    fs::path base = absolute_env("XDG_DATA_HOME");
    if (base.empty()) {
        const fs::path home = absolute_env("HOME");
        if (home.empty()) {
            throw SettingsError(
                "settings store: cannot find the user's data folder: neither XDG_DATA_HOME nor HOME is an absolute "
                "path; give the settings file on the command line");
        }
        base = home / ".local" / "share";
    }
    // Only builds the path; connect creates the missing folders when the store is opened.
    return base / "graveshift" / std::string(game_name) / "settings.db";
}

}  // namespace gs
