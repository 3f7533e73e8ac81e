/*
 * Keeps the live cameras in a list held by the world and finds the player by going from the main
 * camera through its CameraControl to playerObj. Cameras enter and leave that list in
 * on_live_changed. The lookup hands back the first broken link as text, which find_player_for
 * turns into a warning.
 */
#include "platform/fps/camera.h"

#include "platform/core/world.h"
#include "platform/scene/loader.h"

#include <algorithm>

namespace gs {

GS_REGISTER_COMPONENT(Camera)
GS_REGISTER_COMPONENT(CameraControl)

namespace {
constexpr std::string_view kCameraList = "Camera";
}

Camera::Camera() = default;
Camera::~Camera() = default;

void Camera::describe(TypeBuilder<Camera>& t) {
    t.field("main", &Camera::main);
    t.field("fieldOfView", &Camera::fieldOfView);
    // A second main camera in a scene file is a load error at its "main".
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        auto& self = static_cast<Camera&>(c);
        if (!self.main || ctx.scene == nullptr || ctx.outer_ids != nullptr) return;  // scenes only, not templates
        const Entity* first = nullptr;
        // The enabled flag is not looked at, so a disabled main camera counts as the first too.
        ctx.world.for_each_entity([&](Entity& e) {
            if (first || &e == &self.entity()) return;
            for (const auto& other : e.components())
                if (auto* cam = dynamic_cast<Camera*>(other.get()); cam && cam->main) first = &e;
        });
        if (!first) return;
        // The path gains "main" for this one error and is restored afterwards, so later errors
        // point at their own place.
        ctx.path.push_back("main");
        ctx.error("a second main camera (the first is on '" + first->label() + "'): a scene has one main camera");
        ctx.path.pop_back();
        (void)j;
    });
}

void Camera::on_live_changed(bool live) {
    auto& list = world().live_list(kCameraList);
    // listed_ remembers membership, so a repeated call with the same state neither adds a second
    // entry nor searches the list.
    if (live && !listed_) list.push_back(this);
    if (!live && listed_) std::erase(list, static_cast<Component*>(this));
    listed_ = live;
}

void CameraControl::describe(TypeBuilder<CameraControl>& t) {
    t.field("playerObj", &CameraControl::playerObj);
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        // A playerObj key that is present but left the reference unset passes here; the error is
        // for a missing key.
        if (static_cast<CameraControl&>(c).playerObj.is_set() || j.contains("playerObj")) return;
        ctx.error("CameraControl needs \"playerObj\": the player's entity");
    });
}

Camera* main_camera(const World& world) {
    for (Component* c : const_cast<World&>(world).live_list(kCameraList)) {
        auto* cam = static_cast<Camera*>(c);
        // Both flags are read on each call, so switching cameras shows at the next lookup.
        if (cam->main && cam->enabled()) return cam;
    }
    return nullptr;
}

PlayerLookup find_player(const World& world) {
    PlayerLookup p;
    p.camera = main_camera(world);
    if (!p.camera) {
        p.missing = "no main camera";
        return p;
    }
    // If this link is missing, camera stays set in the result while control and player are null.
    p.control = p.camera->entity().get_component<CameraControl>();
    if (!p.control) {
        p.missing = "the main camera has no CameraControl";
        return p;
    }
    p.player = p.control->playerObj.get();
    if (!p.player) p.missing = "the CameraControl names no player entity";
    return p;
}

void warn_player_lookup(const Behaviour& who, std::string_view problem) {
    who.world().warn_once(std::string(who.type_name()) + " on '" + who.entity().label() + "': player lookup: " +
                          std::string(problem));
}

PlayerLookup find_player_for(const Behaviour& who) {
    PlayerLookup p = find_player(who.world());
    if (p.missing) warn_player_lookup(who, p.missing);
    return p;
}

}  // namespace gs
