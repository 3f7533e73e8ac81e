#pragma once
// The live input turned into script steps: the window's keyboard, mouse and
// touch handlers (live_input.cpp, touch.cpp) say what the player does, and
// this queues it for the next frame as the steps an input script holds, and
// records it for replay.

#include "platform/engine/engine.h"
#include "runner/script.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace gs::window {

class InputMapper {
public:
    explicit InputMapper(ScriptRunner& runner, std::vector<nlohmann::json>& recorded, Engine& engine)
        : runner_(runner), recorded_(recorded), engine_(engine) {}

    void step(nlohmann::json s);
    void hold(const std::string& button, bool on);
    void press(const std::string& key) { step({{"do", "press"}, {"key", key}}); }

    // Once per frame, before it runs: the move axes and the look values.
    void flush(double move_x, double move_y, double look_x, double look_y);
    void release_all();

private:
    void set_axis(const char* name, double v, double& last);
    ScriptRunner& runner_;
    std::vector<nlohmann::json>& recorded_;
    Engine& engine_;
    std::set<std::string> held_;
    // Buttons pressed for the frame about to run (the frame their hold is
    // queued for), and those let go again before it ran: a tap shorter than a
    // frame still holds its button for one frame.
    std::map<std::string, std::int64_t> held_from_;
    std::map<std::string, std::int64_t> release_after_;
    double axis_x_ = 0.0, axis_y_ = 0.0, look_x_ = 0.0, look_y_ = 0.0;
};

}  // namespace gs::window
