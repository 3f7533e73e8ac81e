#pragma once
// A counting allocator for the benchmarks: this binary replaces the global
// operator new / delete, so every heap allocation of the engine is counted.
//
// Counting is always on and costs two plain loads and stores (the benchmarks
// are single-threaded; a racing thread could lose a count, never corrupt one).
// While a recording is armed, the first few allocations are also kept with
// their size and call stack, so that a steady frame that allocates can be
// traced to the code that does it without a debugger.

#include <cstddef>
#include <cstdint>
#include <string>

namespace gs::bench {

struct AllocCounts {
    std::uint64_t allocations = 0;
    std::uint64_t bytes = 0;
};

// Totals since the program started.
[[nodiscard]] AllocCounts alloc_counts() noexcept;

// Keeps the first allocations from now on (at most kMaxRecorded) until
// stop_recording(); recording replaces the previous one.
inline constexpr int kMaxRecorded = 256;
void start_recording() noexcept;
void stop_recording() noexcept;
[[nodiscard]] int recorded_count() noexcept;
[[nodiscard]] std::size_t recorded_size(int i) noexcept;
// The recorded allocation's call stack, one demangled frame a line (the
// allocator's own frames left out). Allocates: call after stop_recording().
[[nodiscard]] std::string recorded_stack(int i, int max_frames = 10);
// Every recorded allocation with its size and stack on stderr, each line after `indent`.
void print_recorded_stacks(const char* indent = "  ");

}  // namespace gs::bench
