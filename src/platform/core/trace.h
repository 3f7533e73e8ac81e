#pragma once
// The trace: every observable output of a program run as one JSON line,
// stamped with the frame number and the game time of the moment it happened.
//
// Lines are built only while a sink is attached (a file, an in-memory capture
// for tests, or both), so a run without a trace pays one branch per output.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

class Trace {
public:
    // True when at least one sink is attached; callers test it before they
    // build the fields of an event.
    [[nodiscard]] bool enabled() const noexcept { return out_ != nullptr || capture_ || listener_; }

    // The clock every following event is stamped with (set by the engine loop).
    void set_clock(std::int64_t frame, double game_time) noexcept {
        frame_ = frame;
        time_ = game_time;
    }
    [[nodiscard]] std::int64_t frame() const noexcept { return frame_; }
    [[nodiscard]] double time() const noexcept { return time_; }

    // Writes {"frame":F,"time":T,"event":NAME, ...fields}. `fields` must be an
    // object (or null for none). Does nothing while no sink is attached.
    void emit(std::string_view event, const nlohmann::json& fields = nullptr);

    // Sinks.
    void attach_stream(std::ostream* out) noexcept { out_ = out; }
    void capture(bool on) noexcept { capture_ = on; }
    void set_listener(std::function<void(const nlohmann::json&)> fn) { listener_ = std::move(fn); }

    // Captured lines (tests).
    [[nodiscard]] const std::vector<std::string>& lines() const noexcept { return lines_; }
    [[nodiscard]] std::vector<nlohmann::json> events(std::string_view event) const;
    void clear() { lines_.clear(); }

private:
    std::ostream* out_ = nullptr;
    bool capture_ = false;
    std::function<void(const nlohmann::json&)> listener_;
    std::vector<std::string> lines_;
    std::int64_t frame_ = 0;
    double time_ = 0.0;
};

}  // namespace gs
