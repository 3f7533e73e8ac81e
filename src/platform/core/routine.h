#pragma once
// Timed routines: C++20 coroutines owned by a behaviour.
//
//   Routine FusesCollected() {
//       co_await seconds(3);
//       ...
//   }
//   start_routine(FusesCollected(), "FusesCollected");
//
// Starting a routine runs it at once up to its first wait. `seconds(x)` waits
// x seconds of scaled game time (resumes in the first frame whose game time
// has reached the resume time); a wait of 0 or less, and `next_frame()`, resume
// in the next frame. Routines resume in the frame's routine pass, after Update.
// Cancelling a routine (stop, deactivation, destruction of its entity) frees
// its frame; a cancelled routine never resumes.

#include "platform/core/handle.h"

// libc++ before 14 has the coroutine types only in <experimental/coroutine>.
#if __has_include(<coroutine>)
#include <coroutine>
namespace gs::coro {
using std::coroutine_handle;
using std::suspend_always;
}  // namespace gs::coro
#else
#include <experimental/coroutine>
namespace gs::coro {
using std::experimental::coroutine_handle;
using std::experimental::suspend_always;
}  // namespace gs::coro
#endif
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gs {

class RoutineScheduler;

// Coroutine frames come from free lists by size class, so that a routine
// started every frame (an objective board's reveal) costs no heap allocation
// once the lists are warm. Sanitizer builds use the heap directly, so that a
// frame used after it was freed is still caught.
struct RoutineFramePool {
    static void* allocate(std::size_t bytes);
    static void deallocate(void* p, std::size_t bytes) noexcept;
};

// What a suspended routine waits for.
struct WaitRequest {
    enum class Kind : std::uint8_t { NextFrame, Seconds } kind = Kind::NextFrame;
    double seconds = 0.0;
};

class Routine {
public:
    struct promise_type {
        WaitRequest wait{};
        std::exception_ptr error;

        static void* operator new(std::size_t bytes) { return RoutineFramePool::allocate(bytes); }
        static void operator delete(void* p, std::size_t bytes) noexcept { RoutineFramePool::deallocate(p, bytes); }

        Routine get_return_object() { return Routine{coro::coroutine_handle<promise_type>::from_promise(*this)}; }
        coro::suspend_always initial_suspend() noexcept { return {}; }
        coro::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { error = std::current_exception(); }
    };
    using Handle = coro::coroutine_handle<promise_type>;

    Routine() = default;
    explicit Routine(Handle h) : handle_(h) {}
    Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
    Routine& operator=(Routine&& o) noexcept {
        if (this != &o) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(o.handle_, {});
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine() {
        if (handle_) handle_.destroy();
    }

    // Hands the coroutine frame over to the scheduler.
    [[nodiscard]] Handle release() noexcept { return std::exchange(handle_, {}); }

private:
    Handle handle_{};
};

struct SecondsAwaiter {
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept {
        h.promise().wait = {WaitRequest::Kind::Seconds, seconds};
    }
    void await_resume() const noexcept {}
};

struct NextFrameAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept { h.promise().wait = {WaitRequest::Kind::NextFrame, 0.0}; }
    void await_resume() const noexcept {}
};

// Waits `s` seconds of scaled game time; 0 or less waits for the next frame.
[[nodiscard]] inline SecondsAwaiter seconds(double s) noexcept { return {s}; }
// Waits for the next frame.
[[nodiscard]] inline NextFrameAwaiter next_frame() noexcept { return {}; }

struct RoutineId {
    std::uint64_t value = 0;
    [[nodiscard]] bool is_null() const noexcept { return value == 0; }
    auto operator<=>(const RoutineId&) const = default;
};

// Runs every routine of a program run. Resumption order is deterministic: due
// routines resume in the order in which they began their current wait.
class RoutineScheduler {
public:
    RoutineScheduler() = default;
    RoutineScheduler(const RoutineScheduler&) = delete;
    RoutineScheduler& operator=(const RoutineScheduler&) = delete;
    ~RoutineScheduler();

    // Runs the routine up to its first wait. Returns its id (null when it
    // finished without waiting).
    RoutineId start(Routine routine, ComponentId owner, std::string_view name, std::int64_t frame, double game_time);

    // The routine pass of a frame: resumes what is due at `frame` / `game_time`.
    void resume_due(std::int64_t frame, double game_time);

    void stop_owner(ComponentId owner);
    void stop_named(ComponentId owner, std::string_view name);
    void stop(RoutineId id);
    [[nodiscard]] bool is_running(ComponentId owner, std::string_view name) const;
    [[nodiscard]] bool is_running(RoutineId id) const;
    [[nodiscard]] std::size_t count_owned(ComponentId owner) const;
    [[nodiscard]] std::size_t live_count() const noexcept;

    // Cancels everything (end of a program run).
    void clear();

    // Called when a routine body throws: the routine ends and the handler is told.
    using ErrorHandler = void (*)(void* ctx, ComponentId owner, std::string_view name, std::exception_ptr error);
    void set_error_handler(ErrorHandler h, void* ctx) noexcept {
        on_error_ = h;
        error_ctx_ = ctx;
    }

private:
    struct Entry {
        RoutineId id;
        ComponentId owner;
        std::string name;
        Routine::Handle handle;
        std::int64_t wait_frame = 0;  // resumes at a frame > wait_frame (next-frame waits)
        double resume_time = 0.0;     // and, for timed waits, at game time >= resume_time
        std::uint64_t wait_seq = 0;   // order of entering the current wait
        bool timed = false;
        bool cancelled = false;
        bool running = false;
    };

    // Resumes `e`; afterwards it is waiting again, finished or cancelled.
    void step(Entry& e, std::int64_t frame, double game_time);
    void set_wait(Entry& e, std::int64_t frame, double game_time);
    void compact();
    template <typename Pred>
    void cancel_where(Pred pred);

    std::vector<std::unique_ptr<Entry>> entries_;  // stable addresses while a pass runs
    std::vector<std::unique_ptr<Entry>> spare_;    // finished entries, reused by start
    std::vector<Entry*> due_;
    std::uint64_t next_id_ = 1;
    std::uint64_t next_seq_ = 1;
    int depth_ = 0;
    bool dirty_ = false;
    ErrorHandler on_error_ = nullptr;
    void* error_ctx_ = nullptr;
};

}  // namespace gs
