// The script runner's schedule: which steps a frame applies, in what order,
// and where a "stop" leaves the rest.

#include "runner/script.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;

json scale_at(int frame, double value) { return {{"frame", frame}, {"do", "time_scale"}, {"value", value}}; }
json end_at(int frame, const char* verb) { return {{"frame", frame}, {"do", verb}}; }

// (frame, value) of every time scale change, in the order they happened.
std::vector<std::pair<std::int64_t, double>> scale_changes(const Trace& trace) {
    std::vector<std::pair<std::int64_t, double>> out;
    for (const auto& e : trace.events("time_scale")) out.emplace_back(e["frame"].get<std::int64_t>(), e["value"].get<double>());
    return out;
}

std::vector<std::int64_t> dump_frames(const Trace& trace) {
    std::vector<std::int64_t> out;
    for (const auto& e : trace.events("dump")) out.push_back(e["frame"].get<std::int64_t>());
    return out;
}

// Steps listed out of frame order run in their own frame, those of one frame
// in the order of the script; a "stop" ends the run after its frame, and the
// end steps listed after it do not run.
TEST(ScriptRunner, StepsRunInTheirFrameInScriptOrderUntilAStop) {
    test::TestRun run(json::array());
    const Script script = parse_script(json{{"steps", json::array({scale_at(3, 0.5), scale_at(1, 2.0), end_at(3, "dump"),
                                                                   scale_at(3, 0.25), scale_at(2, 1.5), end_at(5, "dump"),
                                                                   end_at(5, "stop"), end_at(5, "dump"), scale_at(9, 3.0)})}},
                                       "order.json");
    ScriptRunner runner(run.engine(), script);
    EXPECT_TRUE(runner.run(100));
    const std::vector<std::pair<std::int64_t, double>> scales = {{1, 2.0}, {2, 1.5}, {3, 0.5}, {3, 0.25}};
    EXPECT_EQ(scale_changes(run.trace()), scales);
    EXPECT_EQ(dump_frames(run.trace()), (std::vector<std::int64_t>{3, 5}));
    EXPECT_EQ(run.engine().time().frame, 5);
    EXPECT_TRUE(runner.stopped());
}

// Live steps run in the next frame after that frame's script steps; a live
// end step runs after the frame, like a script's.
TEST(ScriptRunner, LiveStepsFollowTheScriptStepsOfTheirFrame) {
    test::TestRun run(json::array());
    ScriptRunner runner(run.engine(), parse_script(json{{"steps", json::array({scale_at(1, 2.0), scale_at(2, 0.5)})}}, "live.json"));
    runner.queue_live({{"do", "time_scale"}, {"value", 3.0}});
    runner.queue_live({{"do", "dump"}});
    ASSERT_TRUE(runner.run_frame());
    runner.queue_live({{"do", "dump"}});
    ASSERT_TRUE(runner.run_frame());
    ASSERT_TRUE(runner.run_frame());
    const std::vector<std::pair<std::int64_t, double>> scales = {{1, 2.0}, {1, 3.0}, {2, 0.5}};
    EXPECT_EQ(scale_changes(run.trace()), scales);
    EXPECT_EQ(dump_frames(run.trace()), (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace gs
