#pragma once
// Cameras and the player lookup of the shooter framework.
//
//   { "id": "view", "components": [
//       { "type": "Camera", "main": true },
//       { "type": "CameraControl", "playerObj": "player" } ] }
//
// A level has one main camera (a load error names the second). Its entity
// carries the CameraControl that names the player's entity. Doors, key
// pickups, the look control and everything else that needs the player find
// it the same way, through find_player():
//
//   main camera -> its CameraControl -> playerObj -> that entity's components
//
// The lookup costs one walk over the cameras of the scene (there are few);
// callers take it once, before their first frame.

#include "platform/core/component.h"
#include "platform/core/refs.h"
#include "platform/core/registry.h"

#include <string_view>

namespace gs {

class Behaviour;
class Entity;
class PlayerController;
class World;

// A view into the scene. Nothing is drawn headless; the window draws the main
// camera's view.
class Camera : public Component {
public:
    bool main = false;          // the level's main camera; one per scene
    float fieldOfView = 60.f;   // vertical, degrees

    Camera();
    ~Camera() override;
    static void describe(TypeBuilder<Camera>& t);

protected:
    void on_live_changed(bool live) override;

private:
    friend Camera* main_camera(const World& world);
    bool listed_ = false;
};

// On the main camera's entity: names the player's entity.
// Set-up: `playerObj` is required (a load error without it).
class CameraControl : public Component {
public:
    EntityRef playerObj;  // the player's entity (tagged "Player", with a PlayerController)

    static void describe(TypeBuilder<CameraControl>& t);
};

// The live main camera of the world, or null.
[[nodiscard]] Camera* main_camera(const World& world);

// The result of the player lookup; every pointer may be null where the chain
// breaks (`missing` then says where).
struct PlayerLookup {
    Camera* camera = nullptr;
    CameraControl* control = nullptr;
    Entity* player = nullptr;
    const char* missing = nullptr;  // "no main camera", ... or null when the player was found

    template <typename T>
    [[nodiscard]] T* get() const noexcept {
        return player ? player->get_component<T>() : nullptr;
    }
};

// main camera -> camera control -> player entity.
[[nodiscard]] PlayerLookup find_player(const World& world);
// The same for a behaviour's set-up: where the chain breaks, one warning
// naming the behaviour and its entity ("DoorScript on 'door': player lookup:
// no main camera").
[[nodiscard]] PlayerLookup find_player_for(const Behaviour& who);
// A component of the player's entity (a warning through find_player_for when
// the chain or the component is missing).
template <typename T>
[[nodiscard]] T* find_player_component(const Behaviour& who, std::string_view what);

}  // namespace gs

#include "platform/core/behaviour.h"
#include "platform/core/entity.h"

namespace gs {

void warn_player_lookup(const Behaviour& who, std::string_view problem);

template <typename T>
T* find_player_component(const Behaviour& who, std::string_view what) {
    const PlayerLookup p = find_player_for(who);
    if (!p.player) return nullptr;
    T* c = p.get<T>();
    if (!c) warn_player_lookup(who, std::string("the player's entity has no ").append(what));
    return c;
}

}  // namespace gs
