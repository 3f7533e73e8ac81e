#include "platform/core/routine.h"

#include <algorithm>

namespace gs {

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolFrames = false;
#else
constexpr bool kPoolFrames = true;
#endif
constexpr std::size_t kGranule = 64;
constexpr std::size_t kClasses = 16;  // frames up to 1 KiB are pooled

struct FreeNode {
    FreeNode* next;
};

FreeNode** free_lists() {
    static FreeNode* lists[kClasses] = {};
    return lists;
}
}  // namespace

void* RoutineFramePool::allocate(std::size_t bytes) {
    const std::size_t cls = (bytes + kGranule - 1) / kGranule;
    if (!kPoolFrames || cls == 0 || cls > kClasses) return ::operator new(bytes);
    FreeNode*& head = free_lists()[cls - 1];
    if (head) {
        FreeNode* n = head;
        head = n->next;
        return n;
    }
    return ::operator new(cls * kGranule);
}

void RoutineFramePool::deallocate(void* p, std::size_t bytes) noexcept {
    const std::size_t cls = (bytes + kGranule - 1) / kGranule;
    if (!kPoolFrames || cls == 0 || cls > kClasses) {
        ::operator delete(p);
        return;
    }
    auto* n = static_cast<FreeNode*>(p);
    FreeNode*& head = free_lists()[cls - 1];
    n->next = head;
    head = n;
}

RoutineScheduler::~RoutineScheduler() { clear(); }

void RoutineScheduler::set_wait(Entry& e, std::int64_t frame, double game_time) {
    const WaitRequest w = e.handle.promise().wait;
    e.wait_frame = frame;
    e.wait_seq = next_seq_++;
    if (w.kind == WaitRequest::Kind::Seconds && w.seconds > 0.0) {
        e.timed = true;
        e.resume_time = game_time + w.seconds;
    } else {
        // A wait of 0 or less is a next-frame wait.
        e.timed = false;
        e.resume_time = game_time;
    }
}

void RoutineScheduler::step(Entry& e, std::int64_t frame, double game_time) {
    e.running = true;
    ++depth_;
    e.handle.resume();
    --depth_;
    e.running = false;
    if (e.handle.done()) {
        std::exception_ptr error = e.handle.promise().error;
        e.handle.destroy();
        e.handle = {};
        dirty_ = true;
        if (error && on_error_) on_error_(error_ctx_, e.owner, e.name, error);
        return;
    }
    if (e.cancelled) {
        // Stopped from inside its own body: the frame is freed now that it is suspended.
        e.handle.destroy();
        e.handle = {};
        dirty_ = true;
        return;
    }
    set_wait(e, frame, game_time);
}

RoutineId RoutineScheduler::start(Routine routine, ComponentId owner, std::string_view name, std::int64_t frame,
                                  double game_time) {
    Routine::Handle h = routine.release();
    if (!h) return {};
    // Finished entries are kept for reuse: a routine started every frame
    // costs no allocation once warm.
    std::unique_ptr<Entry> entry;
    if (!spare_.empty()) {
        entry = std::move(spare_.back());
        spare_.pop_back();
        *entry = Entry{};
    } else {
        entry = std::make_unique<Entry>();
    }
    entry->id = RoutineId{next_id_++};
    entry->owner = owner;
    entry->name = std::string(name);
    entry->handle = h;
    Entry& e = *entry;
    entries_.push_back(std::move(entry));
    const RoutineId id = e.id;
    step(e, frame, game_time);
    if (!e.handle) return {};
    return id;
}

void RoutineScheduler::resume_due(std::int64_t frame, double game_time) {
    due_.clear();
    for (auto& p : entries_) {
        Entry& e = *p;
        if (!e.handle || e.cancelled || e.running) continue;
        if (e.wait_frame >= frame) continue;  // began waiting in this frame
        // The slack absorbs the rounding of game time summed from frame times,
        // so that a wait of three frame lengths ends in the third frame.
        if (e.timed && e.resume_time > game_time + 1e-9) continue;
        due_.push_back(&e);
    }
    // wait_seq is unique, so the order is total and a plain sort (which,
    // unlike stable_sort, needs no buffer) gives the same result.
    std::sort(due_.begin(), due_.end(), [](const Entry* a, const Entry* b) {
        if (a->resume_time != b->resume_time) return a->resume_time < b->resume_time;
        return a->wait_seq < b->wait_seq;
    });
    for (std::size_t i = 0; i < due_.size(); ++i) {
        Entry& e = *due_[i];
        // An earlier routine of this pass may have stopped it.
        if (!e.handle || e.cancelled) continue;
        step(e, frame, game_time);
    }
    due_.clear();
    if (dirty_ && depth_ == 0) compact();
}

void RoutineScheduler::compact() {
    // Keeps the live entries in order; the finished ones go to the spares
    // (no temporary buffer, so a steady frame allocates nothing).
    std::size_t w = 0;
    for (std::size_t r = 0; r < entries_.size(); ++r) {
        if (!entries_[r]->handle) {
            spare_.push_back(std::move(entries_[r]));
            continue;
        }
        if (w != r) entries_[w] = std::move(entries_[r]);
        ++w;
    }
    entries_.resize(w);
    dirty_ = false;
}

template <typename Pred>
void RoutineScheduler::cancel_where(Pred pred) {
    for (auto& p : entries_) {
        Entry& e = *p;
        if (!e.handle || e.cancelled || !pred(e)) continue;
        e.cancelled = true;
        // A routine stopped from inside its own body is freed when it suspends.
        if (!e.running) {
            e.handle.destroy();
            e.handle = {};
        }
        dirty_ = true;
    }
    if (dirty_ && depth_ == 0) compact();
}

void RoutineScheduler::stop_owner(ComponentId owner) {
    cancel_where([&](const Entry& e) { return e.owner == owner; });
}

void RoutineScheduler::stop_named(ComponentId owner, std::string_view name) {
    cancel_where([&](const Entry& e) { return e.owner == owner && e.name == name; });
}

void RoutineScheduler::stop(RoutineId id) {
    cancel_where([&](const Entry& e) { return e.id == id; });
}

bool RoutineScheduler::is_running(ComponentId owner, std::string_view name) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const std::unique_ptr<Entry>& e) {
        return e->handle && !e->cancelled && e->owner == owner && e->name == name;
    });
}

bool RoutineScheduler::is_running(RoutineId id) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const std::unique_ptr<Entry>& e) {
        return e->handle && !e->cancelled && e->id == id;
    });
}

std::size_t RoutineScheduler::count_owned(ComponentId owner) const {
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const std::unique_ptr<Entry>& e) {
        return e->handle && !e->cancelled && e->owner == owner;
    }));
}

std::size_t RoutineScheduler::live_count() const noexcept {
    std::size_t n = 0;
    for (const auto& e : entries_)
        if (e->handle && !e->cancelled) ++n;
    return n;
}

void RoutineScheduler::clear() {
    for (auto& p : entries_) {
        if (p->handle && !p->running) {
            p->handle.destroy();
            p->handle = {};
        } else if (p->handle) {
            p->cancelled = true;
        }
    }
    if (depth_ == 0) entries_.clear();
}

}  // namespace gs
