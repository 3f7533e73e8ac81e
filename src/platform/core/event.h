#pragma once
// Editor-wired events: an ordered list of calls set in the scene file. Firing
// calls them in order; a call whose target entity or component is gone is
// skipped.

#include "platform/core/refs.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gs {

class Component;
struct ComponentType;

// The fixed or passed argument of an operation call.
using OpArg = std::variant<std::monostate, bool, int, double, std::string>;

enum class ArgKind : std::uint8_t { None, Bool, Int, Float, String, SceneName };
[[nodiscard]] std::string_view arg_kind_name(ArgKind k) noexcept;

struct OpInfo {
    std::string name;
    ArgKind arg = ArgKind::None;
    std::function<void(Component&, const OpArg&)> call;
};

struct EventCall {
    EntityRef target;
    const ComponentType* type = nullptr;
    const OpInfo* op = nullptr;
    OpArg arg;                    // the fixed argument
    bool pass_event_arg = false;  // use the event's own argument (a slider's value)
};

// An event that fires again while it is still firing (a button whose onClick
// clicks itself, two buttons that click each other) skips the nested call
// with one warning naming the owner and the event: a cycle is a set-up fault.
class Event {
public:
    void fire() const;
    void fire(double value) const;
    void add(EventCall call) { calls_.push_back(std::move(call)); }
    void clear() noexcept { calls_.clear(); }
    [[nodiscard]] const std::vector<EventCall>& calls() const noexcept { return calls_; }
    [[nodiscard]] bool empty() const noexcept { return calls_.empty(); }
    // The component and field that hold the event, for warnings.
    void set_origin(RefOrigin o) noexcept { origin_ = o; }

private:
    void invoke(const OpArg* event_arg) const;
    std::vector<EventCall> calls_;
    RefOrigin origin_{};
    mutable bool firing_ = false;
};

}  // namespace gs
