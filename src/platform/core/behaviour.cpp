/*
 * Connects a behaviour to its program run: routines, time, input, settings, logging and scene
 * loads go to the run, tag counts to the world. Routines are filed under the behaviour's component
 * id, so stopping or querying by name touches only its own.
 */
#include "platform/core/behaviour.h"

#include "platform/core/run.h"
#include "platform/core/image.h"
#include "platform/core/world.h"

namespace gs {

// Without an override the source passes through by assignment, unprocessed.
void Behaviour::OnRenderImage(RenderTexture& source, RenderTexture& destination) { destination = source; }

RoutineId Behaviour::start_routine(Routine routine, std::string_view name) {
    // The enabled flag is not tested: a disabled behaviour on an active entity can still start
    // routines. A refusal warns and returns a default id.
    if (!entity().active_in_hierarchy() || dying_) {
        world().warn_once("routine '" + std::string(name) + "' of " + std::string(type_name()) + " on '" +
                          entity().label() + "' not started: the entity is inactive");
        return {};
    }
    Run& e = run();
    // The current frame and time go along because the routine runs to its first wait inside this
    // call.
    return e.routines().start(std::move(routine), id(), name, e.time().frame, e.time().time);
}

void Behaviour::stop_all_routines() { run().routines().stop_owner(id()); }
void Behaviour::stop_routines(std::string_view name) { run().routines().stop_named(id(), name); }
void Behaviour::stop_routine(RoutineId rid) { run().routines().stop(rid); }
bool Behaviour::routine_running(std::string_view name) const { return run().routines().is_running(id(), name); }

const Time& Behaviour::time() const noexcept { return run().time(); }
Input& Behaviour::input() const noexcept { return run().input(); }
SettingsStore& Behaviour::settings() const noexcept { return run().settings(); }
void Behaviour::log(std::string_view line) const { run().log(line); }
void Behaviour::log_warning(std::string_view line) const { run().log_warning(line); }
void Behaviour::load_scene(std::string_view name) const { run().load_scene(name); }
void Behaviour::load_scene(int build_index) const { run().load_scene(build_index); }
int Behaviour::scene_build_index() const noexcept { return run().scene_build_index(); }
int Behaviour::count_active_with_tag(std::string_view tag) const noexcept { return world().count_active_with_tag(tag); }

}  // namespace gs
