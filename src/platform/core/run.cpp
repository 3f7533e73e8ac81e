/*
 * Stores the run's log lines, echoes them to the trace while a sink is attached, and numbers the
 * subsystem slots.
 */
#include "platform/core/run.h"

#include <atomic>

namespace gs {

namespace detail {
std::size_t next_subsystem_slot() noexcept {
    static std::atomic<std::size_t> next{0};
    return next++;
}
}  // namespace detail

void Run::log(std::string_view line) {
    log_lines_.emplace_back(line);
    if (trace_.enabled()) trace_.emit("log", {{"level", "normal"}, {"text", line}});
}

// The stored line carries the prefix; the trace carries a level instead.
void Run::log_warning(std::string_view line) {
    log_lines_.push_back("warning: " + std::string(line));
    if (trace_.enabled()) trace_.emit("log", {{"level", "warning"}, {"text", line}});
}

}  // namespace gs
