#pragma once
// Coverage of a scripted run (`graveshift run ... --coverage C.json`): which
// behaviour classes were created, which of the hooks they override ran and
// how often, which of their operations were called by name, and which of
// their set-up rules held in the game's scenes, so that a designer sees what
// a test script never touched.
//
// The report holds every behaviour class that the game's scene files and
// templates use, and any other that the run created:
//
//   { "classes": { "FoodCollect": {
//         "created": 2,
//         "hooks": { "Start": 2, "OnTriggerStay": 1 },
//         "operations": {},
//         "setup": [ { "rule": "its entity's first collider is a trigger", "held": 2, "broken": 0 } ] }, ... },
//     "never_created": [ ... ],
//     "never_ran": [ "EndUnlockLevel.OnTriggerStay", "FoodMission.SaveCivilian", ... ],
//     "setup_broken": [ "FILE: PATH: message", ... ],
//     "totals": { "classes": 9, "created": 7, "hooks": [14, 18], "operations": [6, 25], "setup": [60, 60] } }
//
// Hook and operation counts of 0 are listed: they are what never ran
// ("never_ran" names them for the classes the run created). Names are
// sorted, so the same run writes the same file.

#include "platform/core/run_observer.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace gs {

struct ComponentType;
struct GameDef;

class Coverage final : public RunObserver {
public:
    void on_created(const Behaviour& b) override;
    void on_hook(const Behaviour& b, std::uint32_t hook) override;
    void on_operation(const Component& c, std::string_view name) override;

    [[nodiscard]] nlohmann::json report(const GameDef& game) const;
    // A few lines for the end of a timeline: the totals and what never ran.
    [[nodiscard]] static std::vector<std::string> summary(const nlohmann::json& report);

private:
    struct Counts {
        std::uint64_t created = 0;
        std::array<std::uint64_t, 12> hooks{};
        std::map<std::string, std::uint64_t, std::less<>> operations;
    };
    std::unordered_map<const ComponentType*, Counts> counts_;
};

}  // namespace gs
