#pragma once
// Scenes of the combat tests: a player with a melee weapon and the main
// camera, zombies with ragdoll body parts or a single hit body, dead
// replacements, and the kill counters that onDie and onKilledByPlayer feed.

#include "support/scene_json.h"
#include "support/test_game.h"

#include "platform/core/trace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace gs::combattest {

using nlohmann::json;
using test::component;
using test::entity;

// The player at `position`, holding the melee weapon "knife", with the main camera.
inline json player(json position = {0, 0, -50}) {
    json view = entity("view", json::array({component("Camera", {{"main", true}}),
                                            component("CameraControl", {{"playerObj", "player"}})}),
                       {{"position", {0, 0.7, 0}}});
    json knife = entity("knife", json::array({component("Weapon", {{"melee", true}, {"damage", 4}})}));
    return entity("player",
                  json::array({component("CharacterController", {{"radius", 0.4}, {"height", 1.8}}),
                               component("PlayerController"), component("PlayerWeapons", {{"currentWeapon", "knife"}})}),
                  {{"tag", "Player"}, {"position", std::move(position)}, {"children", json::array({view, knife})}});
}

// A body part: a rigid body with a box and a hit location, on layer 13.
inline json part(const std::string& id, const std::string& name, json position, json hit = json::object()) {
    return entity(id,
                  json::array({component("Rigidbody", {{"mass", 5}}), component("BoxCollider", {{"size", {0.4, 0.4, 0.4}}}),
                               component("HitLocation", std::move(hit))}),
                  {{"name", name}, {"position", std::move(position)}, {"layer", 13}});
}

// Counts deaths and the player's kills through two class-wide tallies.
inline json counters() {
    return entity("kills", json::array({component("EnemyKillMission"), component("BossKillMission")}));
}
inline json on_die() { return json::array({{{"target", "kills"}, {"component", "EnemyKillMission"}, {"op", "CountingKills"}}}); }
inline json on_player_kill() {
    return json::array({{{"target", "kills"}, {"component", "BossKillMission"}, {"op", "CountingKills"}}});
}
inline int deaths() { return test::class_wide("EnemyKillMission.killCount").get<int>(); }
inline int player_kills() { return test::class_wide("BossKillMission.killCount").get<int>(); }

// A ragdoll zombie: NPC controller and damage on the root, three body parts.
inline json ragdoll_zombie(const std::string& id, json position, json damage = json::object(),
                           json npc = {{"sightRange", 0}, {"attackRange", 0}}) {
    damage["onDie"] = on_die();
    damage["onKilledByPlayer"] = on_player_kill();
    json root = entity(id,
                       json::array({component("NpcController", std::move(npc)), component("CharacterDamage", std::move(damage)),
                                    component("BodyRemover", {{"enabled", false}})}),
                       {{"tag", "Flesh"}, {"position", std::move(position)}});
    root["children"] = json::array({part(id + "_hips", "Hips", {0, 0.9, 0}), part(id + "_chest", "Chest", {0, 1.5, 0}),
                                    part(id + "_head", "Head", {0, 2.1, 0}, {{"damageMultiplier", 4}})});
    return root;
}

// A zombie with one hit body on its root.
inline json single_zombie(const std::string& id, json position, json damage = json::object()) {
    damage["onDie"] = on_die();
    damage["onKilledByPlayer"] = on_player_kill();
    return entity(id,
                  json::array({component("Rigidbody", {{"isKinematic", true}}),
                               component("CapsuleCollider", {{"radius", 0.4}, {"height", 1.8}, {"center", {0, 0.9, 0}}}),
                               component("HitLocation"), component("NpcController", {{"sightRange", 0}, {"attackRange", 0}}),
                               component("CharacterDamage", std::move(damage))}),
                  {{"tag", "Flesh"}, {"position", std::move(position)}, {"layer", 13}});
}

// The dead replacement: a body remover and two named bodies on layer 13.
inline json dead_body() {
    json root = entity("deadRoot", json::array({component("BodyRemover", {{"enabled", false}})}), {{"name", "Dead"}});
    json hips = entity("deadHips", json::array({component("Rigidbody", {{"mass", 5}, {"useGravity", false}}),
                                                 component("BoxCollider", {{"size", {0.4, 0.4, 0.4}}})}),
                       {{"name", "Hips"}, {"position", {0, 1, 0}}, {"layer", 13}});
    json chest = entity("deadChest", json::array({component("Rigidbody", {{"mass", 5}, {"useGravity", false}}),
                                                   component("BoxCollider", {{"size", {0.4, 0.4, 0.4}}})}),
                        {{"name", "Chest"}, {"position", {0, 1.4, 0}}, {"layer", 13}});
    root["children"] = json::array({hips, chest});
    return root;
}

// The trace's slow-motion starts.
inline int slow_motions(test::TestRun& run) {
    int n = 0;
    for (const auto& e : run.trace().events("slow_motion"))
        if (e["on"] == true) ++n;
    return n;
}

}  // namespace gs::combattest
