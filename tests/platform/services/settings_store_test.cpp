/*
 * Runs one contract against the in-memory settings store and the SQLite one, then tests what is
 * special to the SQLite file, the default path and the cached base class when its disk fails.
 * Contract tests obtain a store from a fixture and use the shared interface; file tests compare
 * raw bytes or reopen the file to see what was saved. A plain SQLite connection plays another
 * program, and forked children take the tests that need a process limit or a kill. An open store
 * keeps its file locked, so scopes and temporaries end one store's life before the next open.
 */
#include "platform/services/settings_store.h"

#include "platform/core/trace.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <variant>

// Counts heap allocations, to show that the unchanged-write path makes none.
// Only the plain operator new is replaced, and it hands the request on to the
// next definition (the C++ runtime's, or the address sanitizer's), so that
// every delete still meets the allocator it expects. Weak, so that another
// test file of this binary may replace operator new too; the allocation test
// skips itself when this counter is not the one in use.
namespace {
// Raised by operator new below and read before and after a stretch of code; the difference is the
// number of allocations. It is constant-initialized, so allocations made while other globals are
// being constructed already find a valid counter.
std::atomic<std::size_t> g_allocations{0};
}  // namespace

[[gnu::weak]] void* operator new(std::size_t size) {
    using NewFn = void* (*)(std::size_t);
    // "_Znwm" is the mangled name of operator new(unsigned long), so the lookup fits platforms
    // where size_t is that type. RTLD_NEXT starts the search after the object holding this
    // function, which keeps it from finding itself and recursing. The static keeps the result, so
    // the lookup is done once.
    static const auto next = reinterpret_cast<NewFn>(::dlsym(RTLD_NEXT, "_Znwm"));
    // Relaxed order is enough: the counter guards no other data, and the test reads it on the
    // thread that made the allocations.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (next != nullptr) return next(size);
    // Taken when the lookup found no next definition. malloc(0) may return null, but operator new
    // must return a non-null pointer even for size 0, so a zero request asks for one byte.
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}

namespace gs {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Helpers

// A fresh folder for one test, removed afterwards.
class TempDir {
public:
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string, and the finished name is read back from it. A failure throws, so no test runs
    // against an empty path.
    TempDir() {
        std::string pattern = (fs::path(testing::TempDir()) / "gs_settings_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The destructor uses the error_code overloads so that a failed cleanup does not throw. In
        // the loop a folder gets its permissions back before the iterator advances, which is when
        // it would descend into that folder.
        std::error_code ec;
        // Restore permissions a test may have taken away, then remove.
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, possibly while the other object's test
    // still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }
    [[nodiscard]] fs::path operator/(const fs::path& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

// A file that is missing or cannot be opened reads as an empty string. disk_state relies on this
// when there is no log yet; a test that has taken away read permission must restore it first, or
// the content seems to have vanished.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the whole content. The stream closes when the function returns, so the bytes are in the
// file before the caller opens it by other means.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Everything SQLite keeps on disk for a database: the file and its log.
std::string disk_state(const fs::path& db) {
    // In WAL mode a commit goes to the "-wal" file first and reaches the main file at a
    // checkpoint, so comparing the main file alone would miss a fresh write.
    return read_bytes(db) + '|' + read_bytes(db.string() + "-wal");
}

// Compares floats by representation: 0.0f and -0.0f are equal under == but have different bits,
// and a NaN is unequal even to itself under == but can be matched by its bits.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// A plain SQLite connection, standing for another program.
class RawDb {
public:
    // Creates the database when the file is missing, which lets a test build a foreign one from
    // nothing. No busy timeout is set, so a statement that meets a lock fails at once instead of
    // waiting.
    explicit RawDb(const fs::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("raw open failed: " + std::string(sqlite3_errmsg(db_)));
        }
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            // The message belongs to SQLite and has to go back through sqlite3_free, so it is
            // copied before the free and the throw comes last.
            std::string message = err != nullptr ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error("raw exec failed: " + sql + ": " + message);
        }
    }
    // The first column of the first row, as text.
    std::string text(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error("raw prepare failed: " + std::string(sqlite3_errmsg(db_)));
        }
        std::string out;
        // No row and a NULL column both give an empty string. The text pointer is valid until the
        // statement is stepped again or finalized, so it is copied into `out` before the finalize.
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(stmt, 0);
            out = t != nullptr ? reinterpret_cast<const char*>(t) : "";
        }
        sqlite3_finalize(stmt);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// The message of the SettingsError `fn` throws, or nullopt when it throws none.
std::optional<std::string> settings_error(const std::function<void()>& fn) {
    // Exceptions of other types pass through and fail the calling test, so nullopt means that `fn`
    // returned normally.
    try {
        fn();
    } catch (const SettingsError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

using Sample = std::variant<std::int32_t, float, std::string>;

void put(SettingsStore& store, const std::string& key, const Sample& value) {
    // A variant holds one alternative at a time, so one of the three tests matches and the value's
    // type picks the setter.
    if (const auto* i = std::get_if<std::int32_t>(&value)) store.set_int(key, *i);
    if (const auto* f = std::get_if<float>(&value)) store.set_float(key, *f);
    if (const auto* s = std::get_if<std::string>(&value)) store.set_string(key, *s);
}

// Checks that `key` reads back as `value` with the reader of its type.
void expect_holds(const SettingsStore& store, const std::string& key, const Sample& value) {
    SCOPED_TRACE("key \"" + key + "\"");
    // The fallbacks passed to the readers below differ from the values the tests store, so a key
    // that is missing or has another type shows up as a mismatch instead of passing by chance.
    EXPECT_TRUE(store.has_key(key));
    if (const auto* i = std::get_if<std::int32_t>(&value)) {
        EXPECT_EQ(store.get_int(key, -99), *i);
    }
    if (const auto* f = std::get_if<float>(&value)) {
        const float got = store.get_float(key, -99.0f);
        // A NaN has to come back as a NaN, but its bits may differ. Other floats are compared by
        // bits, so a -0.0f that came back as 0.0f would fail here though == calls them equal.
        if (std::isnan(*f)) {
            EXPECT_TRUE(std::isnan(got)) << got;
        } else {
            EXPECT_EQ(bits(got), bits(*f)) << got << " vs " << *f;
        }
    }
    if (const auto* s = std::get_if<std::string>(&value)) {
        EXPECT_EQ(store.get_string(key, "fallback"), *s);
    }
}

// Values at the edges of each type, and keys of the game.
const std::vector<std::pair<std::string, Sample>>& edge_samples() {
    // Keys must differ from each other, because the tests write the whole list before they check
    // it. The string with a NUL inside is built with its length, 3; without it the constructor
    // would stop at the NUL and store just "a". The sample with quotes and DROP TABLE would break
    // a statement that pasted keys or values into its SQL text.
    static const std::vector<std::pair<std::string, Sample>> samples = {
        {"Level", std::int32_t{7}},
        {"LevelNew", std::numeric_limits<std::int32_t>::min()},
        {"LevelNew2", std::numeric_limits<std::int32_t>::max()},
        {"policy", std::int32_t{0}},
        {"MusicVolume", 0.7f},
        {"negative zero", -0.0f},
        {"infinity", std::numeric_limits<float>::infinity()},
        {"nan", std::numeric_limits<float>::quiet_NaN()},
        {"denormal", std::numeric_limits<float>::denorm_min()},
        {"utf8", std::string("Zo\xc3\xab \xe2\x98\xa0")},
        {"embedded nul", std::string("a\0b", 3)},
        {"empty string", std::string()},
        {"long string", std::string(5000, 'x')},
        {"", std::int32_t{5}},
        {"key'); DROP TABLE settings; --", std::string("value'); DROP TABLE settings; --")},
    };
    return samples;
}

// ---------------------------------------------------------------------------
// The contract, for every implementation

enum class Kind { Memory, SqliteInMemory, SqliteFile };

// Runs each test below once per Kind. Tests hold the store through the base class, so they can
// rely on nothing but the shared interface.
class SettingsContract : public testing::TestWithParam<Kind> {
protected:
    // For the file kind, calls within one test open the same path: a second store finds what the
    // first one saved, and the first must be destroyed before it can open.
    std::unique_ptr<SettingsStore> make(Trace* trace = nullptr) {
        switch (GetParam()) {
            case Kind::Memory: return std::make_unique<MemorySettingsStore>(trace);
            case Kind::SqliteInMemory: return SqliteSettingsStore::open(":memory:", trace);
            case Kind::SqliteFile: return SqliteSettingsStore::open(dir_ / "settings.db", trace);
        }
        return nullptr;
    }

    // As a fixture member it outlives the stores held by a test body, so the folder is removed
    // after the database in it has been closed.
    TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Stores, SettingsContract,
                         testing::Values(Kind::Memory, Kind::SqliteInMemory, Kind::SqliteFile),
                         [](const testing::TestParamInfo<Kind>& info) {
                             // The returned text becomes the last part of the test name, as in
                             // Stores/SettingsContract.EdgeValuesReadBackExactly/SqliteFile.
                             // GoogleTest wants these to be unique and made of letters, digits and
                             // underscores.
                             switch (info.param) {
                                 case Kind::Memory: return "Memory";
                                 case Kind::SqliteInMemory: return "SqliteInMemory";
                                 case Kind::SqliteFile: return "SqliteFile";
                             }
                             return "Unknown";
                         });

// Each row writes one value and reads it back with all three readers; a
// reader of another type must give its fallback (nullopt below).
TEST_P(SettingsContract, ReadersOfAnotherTypeGiveTheFallback) {
    // The three expectations are what each reader should return, with nullopt meaning its
    // fallback. For the row "whole float", 3.0f is written, so get_float gives 3.0f while get_int
    // gives -7 and get_string gives "fallback": no reader converts.
    struct Case {
        const char* name;
        std::optional<Sample> written;  // nullopt: the key is never written
        std::optional<std::int32_t> as_int;
        std::optional<float> as_float;
        std::optional<std::string> as_string;
    };
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"int", std::int32_t{42}, 42, std::nullopt, std::nullopt},
        {"int zero", std::int32_t{0}, 0, std::nullopt, std::nullopt},
        {"float", 0.7f, std::nullopt, 0.7f, std::nullopt},
        {"whole float", 3.0f, std::nullopt, 3.0f, std::nullopt},
        {"numeric string", std::string("42"), std::nullopt, std::nullopt, "42"},
        {"empty string", std::string(), std::nullopt, std::nullopt, ""},
    };
    // None of the rows writes one of these fallbacks, so a returned fallback cannot be mistaken
    // for a stored value.
    constexpr std::int32_t kIntFallback = -7;
    constexpr float kFloatFallback = -7.5f;
    const std::string kStringFallback = "fallback";

    auto store = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's name doubles as its key, so names have to differ; a repeated name would find
        // the value of the earlier row.
        if (c.written) put(*store, c.name, *c.written);
        EXPECT_EQ(store->has_key(c.name), c.written.has_value());
        EXPECT_EQ(store->get_int(c.name, kIntFallback), c.as_int.value_or(kIntFallback));
        EXPECT_EQ(store->get_float(c.name, kFloatFallback), c.as_float.value_or(kFloatFallback));
        EXPECT_EQ(store->get_string(c.name, kStringFallback), c.as_string.value_or(kStringFallback));
    }
}

TEST_P(SettingsContract, EdgeValuesReadBackExactly) {
    auto store = make();
    // Writing everything before the first check also shows that a write leaves the other keys
    // alone.
    for (const auto& [key, value] : edge_samples()) put(*store, key, value);
    for (const auto& [key, value] : edge_samples()) expect_holds(*store, key, value);
}

TEST_P(SettingsContract, AWriteMayChangeTheType) {
    auto store = make();
    store->set_int("Level", 3);
    store->set_float("Level", 3.0f);
    // The float write replaced the int although both are the number 3: a key has one value with
    // one type, and the reader of the old type falls back to -1.
    EXPECT_EQ(store->get_int("Level", -1), -1);
    EXPECT_EQ(store->get_float("Level", -1.0f), 3.0f);

    store->set_string("Level", "3");
    EXPECT_EQ(store->get_float("Level", -1.0f), -1.0f);
    EXPECT_EQ(store->get_string("Level", ""), "3");

    store->set_int("Level", 4);
    EXPECT_EQ(store->get_string("Level", "none"), "none");
    EXPECT_EQ(store->get_int("Level", -1), 4);
    // A single entry shows that the float and the string left nothing behind. The nested braces
    // make a JSON object because the inner pair starts with a string.
    EXPECT_EQ(store->snapshot(), nlohmann::json({{"Level", 4}}));
}

TEST_P(SettingsContract, DeleteAllRemovesEveryKey) {
    auto store = make();
    store->set_int("Level", 5);
    store->set_float("MusicVolume", 0.5f);
    store->set_string("name", "x");
    store->delete_all();
    for (const char* key : {"Level", "MusicVolume", "name"}) {
        EXPECT_FALSE(store->has_key(key)) << key;
    }
    EXPECT_EQ(store->get_int("Level", -1), -1);
    // An empty store has to give an empty object; a default-constructed json value is null and
    // would not compare equal.
    EXPECT_EQ(store->snapshot(), nlohmann::json::object());

    store->set_int("Level", 1);  // the store stays usable
    EXPECT_EQ(store->get_int("Level", -1), 1);
}

TEST_P(SettingsContract, SnapshotIsSortedByKeyWithShortestFloats) {
    auto store = make();
    store->set_string("b", "x");
    store->set_float("a", 0.7f);
    store->set_int("Level", 3);
    store->set_float("broken", std::numeric_limits<float>::quiet_NaN());
    // Keys sort by byte value, so "Level" with its capital L comes before "a". Widened to double,
    // 0.7f is about 0.699999988, so printing 0.7 requires the shortest decimal that still stands
    // for the float. JSON has no NaN, hence the null.
    EXPECT_EQ(store->snapshot().dump(), R"({"Level":3,"a":0.7,"b":"x","broken":null})");
}

// Every write is traced, whether it changed the value or not.
TEST_P(SettingsContract, TracesEveryWriteAndDeleteAll) {
    Trace trace;
    // Capturing keeps the events as lines of JSON text, which the test parses again further down.
    trace.capture(true);
    auto store = make(&trace);
    store->set_int("Level", 3);
    store->set_int("Level", 3);
    store->set_float("MusicVolume", 0.7f);
    store->set_string("name", "Ann");
    store->set_float("Level", 3.0f);
    store->delete_all();
    store->delete_all();
    store->set_trace(nullptr);
    store->set_int("Level", 9);  // detached: not traced

    std::vector<nlohmann::json> seen;
    // Dropping "frame" and "time" leaves the event name, key, type and value, which are the same
    // in every run.
    for (const std::string& line : trace.lines()) {
        auto event = nlohmann::json::parse(line);
        event.erase("frame");
        event.erase("time");
        seen.push_back(std::move(event));
    }
    // The repeated int write and the second delete_all are both listed, although neither changed
    // anything. The json type compares 3 and 3.0 as equal, so for the last write the "type" field
    // is what tells the float from the int.
    const std::vector<nlohmann::json> expected = {
        {{"event", "settings_write"}, {"key", "Level"}, {"type", "int"}, {"value", 3}},
        {{"event", "settings_write"}, {"key", "Level"}, {"type", "int"}, {"value", 3}},
        {{"event", "settings_write"}, {"key", "MusicVolume"}, {"type", "float"}, {"value", 0.7}},
        {{"event", "settings_write"}, {"key", "name"}, {"type", "string"}, {"value", "Ann"}},
        {{"event", "settings_write"}, {"key", "Level"}, {"type", "float"}, {"value", 3.0}},
        {{"event", "settings_delete_all"}},
        {{"event", "settings_delete_all"}},
    };
    EXPECT_EQ(seen, expected);
}

// The per-frame raises rewrite the same value every frame: that path must
// not touch the heap, with no trace or with a trace that has no sink.
TEST_P(SettingsContract, UnchangedWritesAndReadsDoNotAllocate) {
    {
        // Probes whether the counter is live. It calls the operator functions directly, because
        // the compiler may leave out the allocation of a plain new-expression whose result is
        // unused. An unchanged count means another definition was linked in, and the zero expected
        // below would prove nothing.
        const std::size_t before = g_allocations.load();
        ::operator delete(::operator new(16));
        if (g_allocations.load() == before) GTEST_SKIP() << "operator new is replaced elsewhere in this binary";
    }
    // Longer than any small-string buffer, so a std::string built from them
    // would allocate.
    const std::string int_key = "LevelNewForTheSecondCampaignOfTheGame";
    const std::string float_key = "MusicVolumeOfTheMainMenuSliderInTheOptions";
    const std::string string_key = "NameOfThePlayerAsTypedInTheWelcomeScreen";
    const std::string text(200, 'z');

    Trace silent;  // no sink attached
    for (Trace* trace : {static_cast<Trace*>(nullptr), &silent}) {
        // Both ways of having nothing to trace to are tried, since building an event before
        // finding out that nobody listens would allocate.
        SCOPED_TRACE(trace == nullptr ? "no trace" : "trace without sink");
        auto store = make(trace);
        // The first writes stay outside the measured stretch: they change the store and are free
        // to allocate.
        store->set_int(int_key, 12);
        store->set_float(float_key, 0.25f);
        store->set_string(string_key, text);

        const std::size_t before = g_allocations.load();
        std::int64_t sink = 0;
        for (int i = 0; i < 1000; ++i) {
            store->set_int(int_key, 12);
            store->set_float(float_key, 0.25f);
            store->set_string(string_key, text);
            // Each round adds 12 for the int, 0 for 0.25f cut to an integer and 1 for has_key, so
            // 1000 rounds give 13000. The check on this sum also proves that the measured reads
            // returned stored values and not fallbacks.
            sink += store->get_int(int_key, 0) + static_cast<std::int64_t>(store->get_float(float_key, 0.0f)) +
                    (store->has_key(string_key) ? 1 : 0);
        }
        // The counter covers the whole process, so an allocation on another thread during the loop
        // would show up here too.
        EXPECT_EQ(g_allocations.load() - before, 0u);
        EXPECT_EQ(sink, 13000);
    }
}

// ---------------------------------------------------------------------------
// The SQLite file

TEST(SqliteSettingsStore, ReopenedFileHoldsWhatWasWritten) {
    TempDir dir;
    const fs::path path = dir / "settings.db";
    {
        // The inner scopes close the store, so the next open has to load from the file and is not
        // held up by the lock of the previous store.
        auto store = SqliteSettingsStore::open(path);
        for (const auto& [key, value] : edge_samples()) put(*store, key, value);
        // An int replaced by a string under the same key: after reopening, the string must be
        // there and the int reader must fall back.
        store->set_int("switched", 1);
        store->set_string("switched", "one");
        store->set_float("gone", 1.5f);
    }
    {
        auto store = SqliteSettingsStore::open(path);
        for (const auto& [key, value] : edge_samples()) expect_holds(*store, key, value);
        expect_holds(*store, "switched", std::string("one"));
        EXPECT_EQ(store->get_int("switched", -1), -1);
        // The clearing has to reach the file as well. The last open would otherwise still find
        // "gone" and the samples beside "after".
        store->delete_all();
        store->set_int("after", 2);
    }
    auto store = SqliteSettingsStore::open(path);
    EXPECT_EQ(store->snapshot(), nlohmann::json({{"after", 2}}));
}

TEST(SqliteSettingsStore, CreatesMissingParentFolders) {
    TempDir dir;
    const fs::path path = dir / "a" / "b" / "c" / "settings.db";
    // The temporary store is destroyed at the end of the statement, which closes the file before
    // it is opened again two lines down.
    SqliteSettingsStore::open(path)->set_int("Level", 2);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(SqliteSettingsStore::open(path)->get_int("Level", 0), 2);
}

// Each row is one write and whether it must reach the disk. A write that
// leaves the value as it was must not; one that changes the type or the
// bits of a float must.
TEST(SqliteSettingsStore, OnlyWritesThatChangeTheValueTouchTheDisk) {
    TempDir dir;
    const fs::path path = dir / "settings.db";
    auto store = SqliteSettingsStore::open(path);
    const float nan_a = std::numeric_limits<float>::quiet_NaN();
    // Negating flips the sign bit, which gives a second NaN with other bits; the assertion makes
    // sure of that. The row "another nan" then shows that one NaN replacing another counts as no
    // change, whereas going from 0.0f to -0.0f is a change.
    const float nan_b = -std::numeric_limits<float>::quiet_NaN();
    ASSERT_NE(bits(nan_a), bits(nan_b));

    struct Step {
        const char* name;
        std::function<void()> write;
        bool reaches_disk;
    };
    // Rows build on each other: "same float" is unchanged only because the row before it stored
    // 2.0f, and "delete all when empty" needs the clearing before it. Keep the order when adding
    // rows.
    const Step steps[] = {
        {"new int", [&] { store->set_int("Level", 1); }, true},
        {"same int", [&] { store->set_int("Level", 1); }, false},
        {"other int", [&] { store->set_int("Level", 2); }, true},
        {"same number as float", [&] { store->set_float("Level", 2.0f); }, true},
        {"same float", [&] { store->set_float("Level", 2.0f); }, false},
        {"zero", [&] { store->set_float("v", 0.0f); }, true},
        {"negative zero", [&] { store->set_float("v", -0.0f); }, true},
        {"same negative zero", [&] { store->set_float("v", -0.0f); }, false},
        {"nan", [&] { store->set_float("v", nan_a); }, true},
        {"another nan", [&] { store->set_float("v", nan_b); }, false},
        {"empty string", [&] { store->set_string("s", ""); }, true},
        {"same empty string", [&] { store->set_string("s", ""); }, false},
        {"number as string", [&] { store->set_string("Level", "2"); }, true},
        {"same string", [&] { store->set_string("Level", "2"); }, false},
        {"delete all", [&] { store->delete_all(); }, true},
        {"delete all when empty", [&] { store->delete_all(); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string before = disk_state(path);
        step.write();
        EXPECT_EQ(disk_state(path) != before, step.reaches_disk);
    }
}

// Files that are not a usable settings store: each must be refused with a
// message naming the file, and left byte for byte as it was.
TEST(SqliteSettingsStore, RefusesFilesItCannotUseAndLeavesThemAlone) {
    // `prepare` builds the file in a fresh folder, and `says` is a piece of text the error must
    // contain, so a file refused for the wrong reason fails its row.
    struct Case {
        const char* name;
        std::function<fs::path(const TempDir&)> prepare;  // returns the path to open
        const char* says;
        // Permissions the file gets once prepared (root ignores them).
        std::optional<fs::perms> permissions = std::nullopt;
    };
    // Makes a valid store for a row to spoil. The store is already closed when the path is
    // returned, so the later edit meets neither its lock nor its unsaved state.
    const auto store_with_level = [](const fs::path& path) {
        SqliteSettingsStore::open(path)->set_int("Level", 3);
        return path;
    };
    const auto wreck_page = [](const fs::path& path, std::size_t page) {
        // SQLite numbers pages from 1, so with pages of 4096 bytes page 2 starts at byte 4096 and
        // page 3 at 8192. The 64 bytes of 0x7f cover the page's b-tree header, whose type byte has
        // no such value. A file too short for the page throws, so a row cannot pass without having
        // damaged anything.
        std::string bytes = read_bytes(path);
        const std::size_t start = (page - 1) * 4096;
        if (bytes.size() < start + 64) throw std::runtime_error("the database has no page " + std::to_string(page));
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), 64, '\x7f');
        write_bytes(path, bytes);
        return path;
    };
    const Case cases[] = {
        {"random bytes",
         [](const TempDir& d) {
             // The seed is fixed and the generator's output is set by the C++ standard, so the
             // file has the same bytes in every run.
             std::mt19937 rng(1234);
             std::string bytes(3 * 4096, '\0');
             for (char& b : bytes) b = static_cast<char>(rng());
             write_bytes(d / "settings.db", bytes);
             return d / "settings.db";
         },
         "not a SQLite database"},
        {"a short text file",
         [](const TempDir& d) {
             write_bytes(d / "settings.db", "Level=3\n");
             return d / "settings.db";
         },
         "not a SQLite database"},
        // Page 2 holds the settings table, page 3 its key index (which
        // reading the rows does not touch); wreck a b-tree header.
        {"damaged table page", [&](const TempDir& d) { return wreck_page(store_with_level(d / "settings.db"), 2); },
         "damaged"},
        {"damaged index page", [&](const TempDir& d) { return wreck_page(store_with_level(d / "settings.db"), 3); },
         "damaged"},
        {"another program's database",
         [](const TempDir& d) {
             RawDb(d / "settings.db").exec("CREATE TABLE scores (name TEXT, points INTEGER)");
             return d / "settings.db";
         },
         "not a settings store"},
        {"settings table of another shape",
         [](const TempDir& d) {
             RawDb(d / "settings.db").exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value INTEGER)");
             return d / "settings.db";
         },
         "another shape"},
        {"extra table beside ours",
         [&](const TempDir& d) {
             RawDb(store_with_level(d / "settings.db")).exec("CREATE TABLE extra (x)");
             return d / "settings.db";
         },
         "not a settings store"},
        {"newer layout",
         [&](const TempDir& d) {
             RawDb(store_with_level(d / "settings.db")).exec("PRAGMA user_version = 2");
             return d / "settings.db";
         },
         "newer version"},
        {"value that does not match its type",
         [&](const TempDir& d) {
             RawDb(store_with_level(d / "settings.db")).exec("UPDATE settings SET value = 'x' WHERE key = 'Level'");
             return d / "settings.db";
         },
         "does not match its type"},
        {"int out of range",
         [&](const TempDir& d) {
             // 4294967296 is 2 to the power of 32: SQLite stores it without trouble as a 64-bit
             // integer, but it does not fit the 32-bit int that the row's type promises.
             RawDb(store_with_level(d / "settings.db")).exec("UPDATE settings SET value = 4294967296");
             return d / "settings.db";
         },
         "does not match its type"},
        {"a folder",
         [](const TempDir& d) {
             fs::create_directory(d / "settings.db");
             return d / "settings.db";
         },
         "is a folder"},
        {"parent folder cannot be made",
         [](const TempDir& d) {
             write_bytes(d / "data", "a file where a folder should be");
             return d / "data" / "game" / "settings.db";
         },
         "cannot create the folder"},
        {"unreadable file", [&](const TempDir& d) { return store_with_level(d / "settings.db"); }, "cannot open",
         fs::perms::none},
        {"read-only file", [&](const TempDir& d) { return store_with_level(d / "settings.db"); }, "read-only",
         fs::perms::owner_read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.permissions && ::geteuid() == 0) {
            std::cout << "[ SKIPPED  ] case \"" << c.name << "\": root ignores file permissions\n";
            continue;
        }
        TempDir dir;
        const fs::path path = c.prepare(dir);
        // In the row whose parent folder cannot be made, the path does not exist. Two levels up
        // from data/game/settings.db is the plain file "data", and that is the file which must
        // stay unchanged.
        const fs::path on_disk = fs::exists(path) ? path : path.parent_path().parent_path();
        // Read before the permissions are taken away, since afterwards the bytes might be out of
        // reach. For a folder there is nothing to compare, and the check at the end is skipped.
        const std::string before = fs::is_regular_file(on_disk) ? read_bytes(on_disk) : "";
        if (c.permissions) fs::permissions(path, *c.permissions);

        const auto message = settings_error([&] { (void)SqliteSettingsStore::open(path); });
        ASSERT_TRUE(message.has_value()) << "opened without an error";
        EXPECT_NE(message->find(path.string()), std::string::npos) << *message;
        EXPECT_NE(message->find(c.says), std::string::npos) << *message;
        if (fs::is_regular_file(on_disk)) {
            // Without read permission read_bytes would return an empty string and the comparison
            // would report a change that never happened.
            fs::permissions(on_disk, fs::perms::owner_read | fs::perms::owner_write);
            const std::string after = read_bytes(on_disk);
            // Compares inside EXPECT_TRUE so that a failure prints the two sizes instead of
            // several pages of binary data.
            EXPECT_TRUE(after == before) << "the file was changed (" << before.size() << " bytes before, "
                                         << after.size() << " after)";
        }
    }
}

// Another connection holds the file: opening waits at most the busy timeout,
// then fails naming the file; once the holder lets go, the store opens with
// its values intact.
TEST(SqliteSettingsStore, LockedFileIsAnErrorAfterABoundedWait) {
    // `lock` takes the file and returns a function that lets it go. The holder lives inside that
    // function object, so the file stays locked until release is called.
    struct Case {
        const char* name;
        std::function<std::function<void()>(const fs::path&)> lock;  // returns the release
    };
    const Case cases[] = {
        {"another connection in an exclusive transaction",
         [](const fs::path& path) -> std::function<void()> {
             // std::function needs a callable that can be copied and RawDb cannot be, so the
             // closure shares it through a shared_ptr. The insert is left uncommitted: if it
             // survived the rollback, "intruder" would appear in the final snapshot.
             auto raw = std::make_shared<RawDb>(path);
             raw->exec("BEGIN EXCLUSIVE");
             raw->exec("INSERT INTO settings (key, type, value) VALUES ('intruder', 'int', 1)");
             // A connection keeps a shared lock on a WAL file while it is
             // open: the release closes it.
             return [raw]() mutable {
                 raw->exec("ROLLBACK");
                 raw.reset();
             };
         }},
        {"another settings store on the same file",
         [](const fs::path& path) -> std::function<void()> {
             std::shared_ptr<SettingsStore> other = SqliteSettingsStore::open(path);
             return [other]() mutable { other.reset(); };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "settings.db";
        SqliteSettingsStore::open(path)->set_int("Level", 3);

        auto release = c.lock(path);
        // Read while the holder already has the file, so the comparison covers just the refused
        // open and not what taking the lock did.
        const std::string before = read_bytes(path);
        SqliteSettingsOptions options;
        options.busy_timeout = std::chrono::milliseconds(100);
        const auto start = std::chrono::steady_clock::now();
        const auto message = settings_error([&] { (void)SqliteSettingsStore::open(path, options); });
        const auto waited = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(message.has_value()) << "opened a locked file";
        EXPECT_NE(message->find(path.string()), std::string::npos) << *message;
        EXPECT_NE(message->find("locked"), std::string::npos) << *message;
        // The limit is 300 times the 100 ms timeout, which leaves room for a slow machine while
        // still catching a wait that ignores the option.
        EXPECT_LT(waited, std::chrono::seconds(30)) << "the wait is not bounded by the busy timeout";
        EXPECT_TRUE(read_bytes(path) == before) << "the locked file was changed";

        release();
        auto store = SqliteSettingsStore::open(path, options);
        EXPECT_EQ(store->snapshot(), nlohmann::json({{"Level", 3}}));
    }
}

// A write the disk refuses (here: the file size limit) throws, names the file
// and the key, and leaves the previous value in place, in memory and on disk.
// So does a batch holding such a write: none of the batch is kept, not even
// its writes that fitted.
TEST(SqliteSettingsStore, FailedWriteKeepsThePreviousValue) {
    TempDir dir;
    const fs::path path = dir / "settings.db";
    // "name" will get a value that is too large and "fits" one that would go through alone; both
    // start as "old" so that either one changing can be seen.
    SqliteSettingsStore::open(path)->set_string("name", "old");
    SqliteSettingsStore::open(path)->set_string("fits", "old");

    int pipe_fds[2];
    // The pipe has to exist before the fork so that both processes share it. The work is done in a
    // child because the file size limit applies to a whole process, and a lowered hard limit
    // cannot be raised again without privileges.
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Child: only the store, write(2) and _exit.
        ::close(pipe_fds[0]);
        std::string report;
        try {
            auto store = SqliteSettingsStore::open(path);
            ::signal(SIGXFSZ, SIG_IGN);
            // The limit is 64 KiB and the value written next is 1 MiB (1 << 20), so it cannot fit.
            // By default going over the limit kills the process with SIGXFSZ; with the signal
            // ignored the write fails with an error that the store can report. The store is opened
            // first, so setup is not under the limit.
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                store->set_string("name", std::string(1 << 20, 'n'));
                report = "no error";
            } catch (const SettingsError& e) {
                // The report is one line with the error message and one with the value still in
                // memory; the parent splits it at the first newline.
                report = std::string(e.what()) + "\n" + store->get_string("name", "?");
            }
            // The small write comes first and would succeed alone, so reading "old" for it
            // afterwards shows that the batch was undone as a whole.
            store->begin_batch();
            store->set_string("fits", "new");
            store->set_string("name", std::string(1 << 20, 'n'));
            try {
                store->commit_batch();
                report += "\nbatch: no error";
            } catch (const SettingsError& e) {
                report += "\nbatch: " + store->get_string("fits", "?") + " " + store->get_string("name", "?");
            }
        } catch (const std::exception& e) {
            report = std::string("setup failed: ") + e.what();
        }
        (void)!::write(pipe_fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char buf[4096];
    // Reads until the child's end of the pipe closes. The parent must have closed its own copy of
    // the write end before this, or the loop would wait forever.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);

    // A failed setup gives a report without a newline, so this assertion stops the test and prints
    // the child's reason.
    const auto newline = report.find('\n');
    ASSERT_NE(newline, std::string::npos) << report;
    const std::string message = report.substr(0, newline);
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    EXPECT_NE(message.find("cannot write \"name\""), std::string::npos) << message;
    EXPECT_EQ(report.substr(newline + 1), "old\nbatch: old old") << "the in-memory copy took the failed value";
    // The parent opens the file anew, so these two lines check the disk, while the report told of
    // the child's memory.
    EXPECT_EQ(SqliteSettingsStore::open(path)->get_string("name", "?"), "old");
    EXPECT_EQ(SqliteSettingsStore::open(path)->get_string("fits", "?"), "old") << "a failed batch was saved in part";
}

// A child writes 1, 2, 3, ... to "Level" and reports each completed write
// through a pipe; it is killed mid-stream. The database must be intact and
// hold the last reported value, or the one after it (written but killed
// before the report). The child writes either one value at a time, or, as
// the engine's frames do, a batch of three keys per value (reported after
// commit_batch): then the three must always be of the same value.
TEST(SqliteSettingsStore, SurvivesAKillMidStream) {
    struct Writer {
        const char* name;
        bool batched;
    };
    for (const Writer& writer : {Writer{"one write at a time", false}, Writer{"three writes per batch", true}}) {
    SCOPED_TRACE(writer.name);
    TempDir dir;
    const fs::path path = dir / "settings.db";
    // The rounds share one file, so each later child starts from what a killed one left behind.
    // The differing counts and delays spread the kills over different points of the write cycle.
    struct Round {
        int reports_before_kill;
        int extra_microseconds;  // delay after the last report, to land mid-write
    };
    const Round rounds[] = {{1, 0}, {5, 150}, {40, 0}, {120, 700}, {250, 300}};
    std::int32_t last_reported = 0;

    for (const Round& round : rounds) {
        SCOPED_TRACE("killed after " + std::to_string(round.reports_before_kill) + " reports");
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipe_fds[0]);
            // Exit codes for the parent's failure message: 2 for an exception from the store, 3
            // for a report that could not be written. The loop has no normal end, so in a passing
            // run the code goes unused.
            int code = 0;
            try {
                auto store = SqliteSettingsStore::open(path);
                // Continues after the stored value. Say the last child reported 1 but had also
                // saved 2 when it was killed: this one starts at 3, and the parent, having set
                // last_reported to 2, expects just that.
                for (std::int32_t v = store->get_int("Level", 0) + 1;; ++v) {
                    if (writer.batched) {
                        store->begin_batch();
                        store->set_int("Level", v);
                        // Both companions are derived from v, so the parent can work out from
                        // "Level" alone what they must be: for 7, "Echo" is -7 and "Name" is
                        // "value 7".
                        store->set_int("Echo", -v);
                        store->set_string("Name", "value " + std::to_string(v));
                        store->commit_batch();
                    } else {
                        store->set_int("Level", v);
                    }
                    // The report goes out after the write or commit has returned, so a value that
                    // reached the parent must be found in the database.
                    if (::write(pipe_fds[1], &v, sizeof v) != sizeof v) {
                        code = 3;
                        break;
                    }
                }
            } catch (...) {
                code = 2;
            }
            ::_exit(code);
        }
        ::close(pipe_fds[1]);

        // Reads one report; false at the end of the stream or after 20 s.
        const auto next_report = [&](std::int32_t& value) {
            // poll also returns when the writer is gone; read then gives 0 bytes, which differs
            // from the size of a value, so the end of the stream comes back as false.
            pollfd p{pipe_fds[0], POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) return false;
            return ::read(pipe_fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
        };
        std::int32_t value = 0;
        int seen = 0;
        bool stream_ok = true;
        // The assignment inside the condition remembers why the loop ended: stream_ok stays true
        // if enough reports arrived and turns false if they stopped early.
        while (seen < round.reports_before_kill && (stream_ok = next_report(value))) {
            EXPECT_EQ(value, last_reported + 1) << "the child skipped a value or lost one across a restart";
            last_reported = value;
            ++seen;
        }
        if (round.extra_microseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(round.extra_microseconds));
        ::kill(pid, SIGKILL);
        while (next_report(value)) last_reported = value;  // reports still in the pipe
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The assertions wait until the child has been killed and reaped, because a failing ASSERT
        // returns from the test and would otherwise leave the child running.
        ASSERT_TRUE(stream_ok) << "the child stopped reporting";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child exited by itself with code " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);

        // The temporary connection is closed again at the end of the statement, before the store
        // opens the same file.
        EXPECT_EQ(RawDb(path).text("PRAGMA integrity_check"), "ok");
        const auto store = SqliteSettingsStore::open(path);
        const std::int32_t stored = store->get_int("Level", -1);
        // With 40 as the last report, 40 and 41 are both right: 41 was saved but the kill came
        // before its report. A 39 would mean that a completed write was lost.
        EXPECT_GE(stored, last_reported);
        EXPECT_LE(stored, last_reported + 1);
        if (writer.batched) {
            // "Echo" and "Name" must belong to the same value as "Level", whichever of the two
            // allowed values that is.
            EXPECT_EQ(store->get_int("Echo", 0), -stored) << "a batch was saved in part";
            EXPECT_EQ(store->get_string("Name", ""), "value " + std::to_string(stored)) << "a batch was saved in part";
        }
        last_reported = stored;  // the next child continues from the stored value
    }
    }
}

// A batch's writes stay off the disk until commit_batch, which saves them
// all; reads see them at once. Each row is a step and whether the disk must
// have changed after it.
TEST(SqliteSettingsStore, ABatchReachesTheDiskAtItsCommit) {
    TempDir dir;
    const fs::path path = dir / "settings.db";
    auto store = SqliteSettingsStore::open(path);
    store->set_int("Level", 1);
    store->set_string("Name", "a");

    struct Step {
        const char* name;
        std::function<void()> run;
        bool reaches_disk;
    };
    // The rows run in order on one store. The clearing in the batch drops "Level" from memory, so
    // the commit saves just "Name" as "b", and the last row then adds "Level" as 3 with no batch
    // open.
    const Step steps[] = {
        {"begin", [&] { store->begin_batch(); }, false},
        {"changed write", [&] { store->set_int("Level", 2); }, false},
        {"read sees it", [&] { EXPECT_EQ(store->get_int("Level", 0), 2); }, false},
        {"delete all", [&] { store->delete_all(); }, false},
        {"write after it", [&] { store->set_string("Name", "b"); }, false},
        {"commit", [&] { store->commit_batch(); }, true},
        {"batch of unchanged writes", [&] {
             store->begin_batch();
             store->set_string("Name", "b");
             store->commit_batch();
         }, false},
        {"empty batch", [&] {
             store->begin_batch();
             store->commit_batch();
         }, false},
        {"write outside a batch", [&] { store->set_int("Level", 3); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string before = disk_state(path);
        step.run();
        EXPECT_EQ(disk_state(path) != before, step.reaches_disk);
    }
    // Closes the store first, because the file could not be opened a second time while this one
    // holds it.
    store.reset();
    EXPECT_EQ(SqliteSettingsStore::open(path)->snapshot(), nlohmann::json({{"Level", 3}, {"Name", "b"}}));

    // A store closed with a batch open saves it.
    store = SqliteSettingsStore::open(path);
    store->begin_batch();
    store->set_int("Level", 4);
    // Destroys the store without a commit_batch; the 4 can be in the file only if closing saved
    // the open batch.
    store.reset();
    EXPECT_EQ(SqliteSettingsStore::open(path)->get_int("Level", 0), 4);
}

// ---------------------------------------------------------------------------
// The default path

class DefaultSettingsPath : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // Copies the text, since a later setenv may invalidate the pointer getenv returned.
            // nullopt records a variable that was not set, which is not the same as one set to an
            // empty string.
            saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal assertion in the test body, so the changed
        // environment does not leak into later tests.
        for (const auto& [name, value] : saved_) set(name, value);
    }
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DefaultSettingsPath, FollowsXdgDataHomeThenHome) {
    struct Case {
        const char* name;
        std::optional<std::string> xdg, home;
        const char* expected;  // nullptr: a SettingsError
    };
    // XDG_DATA_HOME counts only when it is an absolute path: unset, empty and relative all lead on
    // to HOME. A relative HOME is refused as well, since the result would depend on the current
    // folder.
    const Case cases[] = {
        {"xdg set", "/x/data", "/home/u", "/x/data/graveshift/demo/settings.db"},
        {"xdg unset", std::nullopt, "/home/u", "/home/u/.local/share/graveshift/demo/settings.db"},
        {"xdg empty", "", "/home/u", "/home/u/.local/share/graveshift/demo/settings.db"},
        {"xdg relative", "data", "/home/u", "/home/u/.local/share/graveshift/demo/settings.db"},
        {"nothing set", std::nullopt, std::nullopt, nullptr},
        {"home relative", std::nullopt, "home", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        if (c.expected != nullptr) {
            EXPECT_EQ(default_settings_path("demo"), fs::path(c.expected));
        } else {
            EXPECT_TRUE(settings_error([] { (void)default_settings_path("demo"); }).has_value());
        }
    }
}

TEST_F(DefaultSettingsPath, GameNameCannotLeaveItsFolder) {
    set("XDG_DATA_HOME", "/x/data");
    // These names are empty, refer to a folder itself or its parent, or contain a separator or a
    // NUL. The last one is built with its length, because otherwise it would end at the NUL and be
    // tested as the plain name "a".
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("../x"), std::string("/etc"), std::string("a\\b"),
                                   std::string("a\0b", 3)}) {
        SCOPED_TRACE("game name \"" + name + "\"");
        const auto message = settings_error([&] { (void)default_settings_path(name); });
        ASSERT_TRUE(message.has_value());
        EXPECT_NE(message->find("game name"), std::string::npos) << *message;
    }
    // Leading dots are fine as long as the name is more than "." or "..": it remains one folder
    // below graveshift.
    EXPECT_EQ(default_settings_path("..demo v1.2"), fs::path("/x/data/graveshift/..demo v1.2/settings.db"));
}

// A store whose disk can be taken away and given back. A transaction's
// writes go to a copy of the disk that replaces it at the commit.
class FlakyStore final : public CachedSettingsStore {
public:
    // Makes writes, clearings and commits throw before they touch anything, like a full disk.
    bool broken = false;
    // Lets the writes of a transaction through to the copy and fails at the commit, so that the
    // later of the two failure points can be tested alone.
    bool broken_at_commit = false;
    std::map<std::string, std::string> disk;  // what reached the disk, as text
    bool cleared = false;

private:
    // The open transaction's copy if there is one, else the disk itself, so the two write
    // functions below need not know whether a batch is being saved.
    std::map<std::string, std::string>& target() { return staged_ ? *staged_ : disk; }
    void persist(std::string_view key, const detail::SettingsTable::Incoming& value) override {
        if (broken) throw SettingsError("settings.db: disk full");
        // Values are kept as text, so the int 3 is found as "3" in `disk` whatever its type was.
        target()[std::string(key)] = std::visit([](const auto& v) {
            std::ostringstream ss;
            ss << v;
            return ss.str();
        }, value);
    }
    void persist_delete_all() override {
        if (broken) throw SettingsError("settings.db: disk full");
        target().clear();
        // Records that a clearing got through at least once; it is set for one in a transaction
        // too and is not taken back by a rollback.
        cleared = true;
    }
    void persist_begin() override { staged_ = disk; }
    void persist_commit() override {
        // Throws before the disk is replaced. The copy remains in place until persist_rollback
        // drops it, and until then target() keeps returning it.
        if (broken || broken_at_commit) throw SettingsError("settings.db: disk full");
        disk = *staged_;
        staged_.reset();
    }
    void persist_rollback() noexcept override { staged_.reset(); }
    std::optional<std::map<std::string, std::string>> staged_;
};

TEST(CachedSettingsStore, WithAWarningSinkAFailedWriteKeepsTheValueWarnsOnceAndIsSavedWhenTheDiskComesBack) {
    FlakyStore store;
    std::vector<std::string> warnings;
    // The sink receives a view, so the text is copied into the vector to be read after the call.
    store.set_warning_sink([&](std::string_view w) { warnings.emplace_back(w); });
    store.set_int("Level", 1);
    store.broken = true;
    EXPECT_NO_THROW(store.set_int("Level", 2));
    EXPECT_NO_THROW(store.set_int("Level", 3));
    EXPECT_NO_THROW(store.set_string("Name", "x"));
    EXPECT_EQ(store.get_int("Level", 0), 3);  // play goes on with the new value
    ASSERT_EQ(warnings.size(), 2u);             // one per key, however often it fails
    EXPECT_NE(warnings[0].find("'Level'"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("disk full"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("'Name'"), std::string::npos) << warnings[1];
    EXPECT_EQ(store.disk.at("Level"), "1");

    store.broken = false;
    // Level is already 3 in memory, so this call has nothing new to write itself. It still makes
    // the store save what failed before, which brings "Name" to the disk along with "Level".
    store.set_int("Level", 3);  // unchanged, but the unsaved values are retried
    EXPECT_EQ(store.disk.at("Level"), "3");
    EXPECT_EQ(store.disk.at("Name"), "x");

    // A failing clearing is kept too, and comes before later writes.
    store.broken = true;
    store.delete_all();
    EXPECT_FALSE(store.has_key("Level"));
    store.broken = false;
    // The kept clearing runs before this write. In the other order it would wipe "Other" as well,
    // and the disk would end up empty instead of holding that one entry.
    store.set_int("Other", 5);
    EXPECT_TRUE(store.cleared);
    EXPECT_EQ(store.disk, (std::map<std::string, std::string>{{"Other", "5"}}));
    // The failed clearing added the third warning; saving it later adds none.
    EXPECT_EQ(warnings.size(), 3u);
}

TEST(CachedSettingsStore, WithoutAWarningSinkAFailedWriteThrowsAndKeepsTheOldValue) {
    FlakyStore store;
    store.set_int("Level", 1);
    store.broken = true;
    EXPECT_THROW(store.set_int("Level", 2), SettingsError);
    // The value in memory changes only if the write succeeds, so after the throw memory and disk
    // still agree on 1.
    EXPECT_EQ(store.get_int("Level", 0), 1);
}

// A batch that cannot be saved, failing at a write or at the commit: without
// a warning sink it throws and the store is back where the batch began (a
// clearing in it undone too); with one, the values stay, each key is
// reported once, and the next batch saves them all.
TEST(CachedSettingsStore, ABatchThatCannotBeSavedIsUndoneOrKeptForLater) {
    struct Case {
        const char* name;
        bool at_commit;
    };
    for (const Case& c : {Case{"failing write", false}, Case{"failing commit", true}}) {
        SCOPED_TRACE(c.name);
        // Picks the flag for the row, so the same steps run once with failing writes and once with
        // writes that pass and a commit that fails.
        const auto fail = [&](FlakyStore& s, bool on) { (c.at_commit ? s.broken_at_commit : s.broken) = on; };
        {
            FlakyStore store;
            store.set_int("Level", 1);
            store.set_string("Name", "a");
            fail(store, true);
            store.begin_batch();
            store.set_int("Level", 2);
            store.delete_all();
            store.set_int("Other", 3);
            // The error is expected here and not at the calls before it, because a batch does not
            // go to the disk until its commit. The clearing is undone too, so "Level" and "Name"
            // return with their old values and "Other" is gone.
            EXPECT_THROW(store.commit_batch(), SettingsError);
            EXPECT_EQ(store.snapshot(), nlohmann::json({{"Level", 1}, {"Name", "a"}}));
            EXPECT_EQ(store.disk, (std::map<std::string, std::string>{{"Level", "1"}, {"Name", "a"}}));
            fail(store, false);
            // The failed commit has also ended its batch: a new one can begin, and it saves its
            // own write and nothing of the failed one.
            store.begin_batch();
            store.set_int("Level", 5);
            store.commit_batch();
            EXPECT_EQ(store.disk, (std::map<std::string, std::string>{{"Level", "5"}, {"Name", "a"}}));
        }
        {
            FlakyStore store;
            std::vector<std::string> warnings;
            store.set_warning_sink([&](std::string_view w) { warnings.emplace_back(w); });
            store.set_int("Level", 1);
            fail(store, true);
            // Two frames fail in a row with the same two keys. The second adds no warning, and the
            // value in memory moves on to 3.
            for (int frame = 2; frame <= 3; ++frame) {
                store.begin_batch();
                store.set_int("Level", frame);
                store.set_string("Name", "x");
                EXPECT_NO_THROW(store.commit_batch());
            }
            EXPECT_EQ(store.get_int("Level", 0), 3);
            ASSERT_EQ(warnings.size(), 2u);  // once per key, however often it fails
            EXPECT_NE(warnings[0].find("'Level'"), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[1].find("'Name'"), std::string::npos) << warnings[1];
            EXPECT_EQ(store.disk, (std::map<std::string, std::string>{{"Level", "1"}}));
            fail(store, false);
            // The batch has no writes of its own, yet its commit saves the values kept from the
            // failed ones: "Level" with the latest value 3, not 2, and "Name".
            store.begin_batch();
            store.commit_batch();
            EXPECT_EQ(store.disk, (std::map<std::string, std::string>{{"Level", "3"}, {"Name", "x"}}));
        }
    }
}

}  // namespace
}  // namespace gs
