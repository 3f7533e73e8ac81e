/*
 * Replaces the global operator new and delete so that allocations made through them add to
 * process-wide totals, which a benchmark reads before and after the work it measures. While
 * recording is on, each allocation also stores its size and call stack in a fixed table until that
 * is full. The expected order is start, work, stop, then reading sizes or stacks, because the next
 * start reuses the table. Direct calls to malloc are not seen.
 */
#include "support/alloc_counter.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace gs::bench {

// External linkage (exported with the binary's symbols), so that a recorded
// stack can tell the allocator's own frames from the caller's by name.
namespace alloc_detail {

constexpr int kStackDepth = 24;

struct Record {
    std::size_t size;
    int depth;
    void* frames[kStackDepth];
};

std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_bytes{0};
std::atomic<bool> g_recording{false};
std::atomic<int> g_recorded{0};
Record g_records[kMaxRecorded];
// Set while this thread takes a stack: an allocation inside backtrace() would come back into
// count() and recurse without it.
thread_local bool t_in_record = false;

// Kept out of line, like the two functions below, so that these frames show up by name and
// recorded_stack can skip them.
[[gnu::noinline]] void count(std::size_t size) noexcept {
    // Plain load and store, not a locked read-modify-write: counting must
    // not slow the allocation-heavy benchmarks (scene loads) noticeably.
    g_allocations.store(g_allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // Two threads that both read an old total would both add to it and one addition would be lost,
    // so totals are exact only while one thread allocates at a time.
    g_bytes.store(g_bytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
    if (!g_recording.load(std::memory_order_relaxed) || t_in_record) return;
    const int n = g_recorded.load(std::memory_order_relaxed);
    // When the table is full the earliest records stay and later ones are dropped; the totals
    // above still grow.
    if (n >= kMaxRecorded) return;
    t_in_record = true;
    Record& r = g_records[n];
    r.size = size;
    r.depth = ::backtrace(r.frames, kStackDepth);
    g_recorded.store(n + 1, std::memory_order_relaxed);
    t_in_record = false;
}

[[gnu::noinline]] void* allocate(std::size_t size) {
    count(size);
    // malloc(0) may return null, which would look like a failure here, while operator new has to
    // return a non-null pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void* allocate_aligned(std::size_t size, std::align_val_t align) {
    count(size);
    const auto a = static_cast<std::size_t>(align);
    // Rounds up to a multiple of the alignment for aligned_alloc: 100 bytes at 64 become (100 +
    // 63) / 64 * 64 = 128. The byte total got the requested 100.
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
    throw std::bad_alloc();
}

// backtrace() loads its unwinder on first use, which allocates: do that
// before any recording.
const bool g_unwinder_ready = [] {
    void* frames[4];
    return ::backtrace(frames, 4) > 0;
}();

}  // namespace alloc_detail

using namespace alloc_detail;

AllocCounts alloc_counts() noexcept {
    return {g_allocations.load(std::memory_order_relaxed), g_bytes.load(std::memory_order_relaxed)};
}

// Empties the table before switching recording on, so that the new records start at index 0.
void start_recording() noexcept {
    (void)g_unwinder_ready;
    g_recorded.store(0, std::memory_order_relaxed);
    g_recording.store(true, std::memory_order_relaxed);
}

void stop_recording() noexcept { g_recording.store(false, std::memory_order_relaxed); }

int recorded_count() noexcept { return g_recorded.load(std::memory_order_relaxed); }

std::size_t recorded_size(int i) noexcept { return i >= 0 && i < recorded_count() ? g_records[i].size : 0; }

// Building the strings allocates, so recording has to be stopped first, or the loop would add
// records to the table it walks.
void print_recorded_stacks(const char* indent) {
    for (int i = 0; i < recorded_count(); ++i)
        std::fprintf(stderr, "%sallocation %d (%zu bytes):\n%s", indent, i, recorded_size(i), recorded_stack(i).c_str());
}

// Names the frames from the innermost outwards. Skipped allocator frames do not count towards
// max_frames, and an index out of range gives an empty string.
std::string recorded_stack(int i, int max_frames) {
    if (i < 0 || i >= recorded_count()) return {};
    const Record& r = g_records[i];
    std::string out;
    int shown = 0;
    bool in_allocator = true;
    for (int f = 0; f < r.depth && shown < max_frames; ++f) {
        Dl_info info{};
        std::string name = "?";
        const bool found = ::dladdr(r.frames[f], &info) != 0;
        if (found && info.dli_sname) {
            int status = 0;
            // The demangled name is a malloc'd buffer, hence the free below. If demangling fails,
            // the raw symbol name is kept.
            char* d = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
            name = status == 0 && d ? d : info.dli_sname;
            std::free(d);
        }
        // The allocator's own frames come first.
        if (in_allocator && (name.starts_with("gs::bench::alloc_detail::") || name.starts_with("operator new")))
            continue;
        in_allocator = false;
        // Offsets: into the object file (for addr2line) and past the symbol
        // (a large one means the name is only the nearest exported symbol).
        const auto addr = reinterpret_cast<std::uintptr_t>(r.frames[f]);
        const auto base = found ? reinterpret_cast<std::uintptr_t>(info.dli_fbase) : 0;
        // Without a symbol, sym equals addr, which suppresses the offset. With base 0x5000, symbol
        // 0x5500 and address 0x5540 the line shows 0x540 and +0x40.
        const auto sym = found && info.dli_saddr ? reinterpret_cast<std::uintptr_t>(info.dli_saddr) : addr;
        char where[96];
        std::snprintf(where, sizeof where, "    [%s+0x%zx] ", found && info.dli_fname ? "obj" : "?",
                      static_cast<std::size_t>(addr - base));
        out += where;
        out += name.size() > 150 ? name.substr(0, 150) + "..." : name;
        if (sym != addr) {
            char off[32];
            std::snprintf(off, sizeof off, " +0x%zx", static_cast<std::size_t>(addr - sym));
            out += off;
        }
        if (found && info.dli_fname) {
            std::string file = info.dli_fname;
            if (auto slash = file.rfind('/'); slash != std::string::npos) file = file.substr(slash + 1);
            out += "  (" + file + ")";
        }
        out += '\n';
        ++shown;
    }
    return out;
}

}  // namespace gs::bench

// --- The replaced global allocation functions ----------------------------------------

void* operator new(std::size_t size) { return gs::bench::allocate(size); }
void* operator new[](std::size_t size) { return gs::bench::allocate(size); }
// allocate reports failure by throwing; it becomes null here, as an exception leaving a noexcept
// function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return gs::bench::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return gs::bench::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) { return gs::bench::allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return gs::bench::allocate_aligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return gs::bench::allocate_aligned(size, align);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return gs::bench::allocate_aligned(size, align);
    } catch (...) {
        return nullptr;
    }
}

// One free serves every form, because memory from malloc and from aligned_alloc is released the
// same way. Frees are not counted, so the totals show allocation traffic, not memory in use.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
