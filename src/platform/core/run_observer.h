#pragma once
// Watches what a program run executes, for coverage reports (`graveshift run
// --coverage`): every hook a behaviour runs, and every operation called by
// name (editor-wired events, animation events, the script's "call" steps,
// the framework's calls). With no observer set, nothing is recorded.

#include <cstdint>
#include <string_view>

namespace gs {

class Behaviour;
class Component;

class RunObserver {
public:
    virtual ~RunObserver() = default;
    // A behaviour woke up (its creation), whether or not it has an Awake.
    virtual void on_created(const Behaviour& b) = 0;
    // A hook the behaviour's class overrides runs (hook: one kHook* bit).
    virtual void on_hook(const Behaviour& b, std::uint32_t hook) = 0;
    // An operation or call of the component's class is called by its name.
    virtual void on_operation(const Component& c, std::string_view name) = 0;
};

}  // namespace gs
