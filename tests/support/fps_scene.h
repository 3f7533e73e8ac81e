#pragma once
// Test support: a level played through the shooter framework. The player
// stands on a floor at the origin, facing +z; its view (the main camera) is at
// kViewHeight. Extra components go on the player or on the view; the fade
// overlay "fade" carries an Image and, where given, the game's fade behaviour.

#include "support/scene_json.h"

#include <nlohmann/json.hpp>

#include <string>

namespace gs::test {

inline constexpr double kViewHeight = 1.65;

struct PlayerLevel {
    nlohmann::json controller = nlohmann::json::object();  // extra PlayerController fields
    nlohmann::json view_components = nlohmann::json::array();
    nlohmann::json overlay_components = nlohmann::json::array();  // besides the Image
    bool with_overlay = true;
};

inline nlohmann::json player_level(const PlayerLevel& p, const nlohmann::json& more = nlohmann::json::array()) {
    using nlohmann::json;
    json controller = p.controller;
    if (p.with_overlay) controller["fadeOverlay"] = "fade";
    json view_comps = json::array({component("Camera", {{"main", true}}), component("CameraControl", {{"playerObj", "player"}})});
    for (const auto& c : p.view_components) view_comps.push_back(c);
    json player = entity("player",
                         json::array({component("CharacterController", {{"radius", 0.4}, {"height", 1.8}}),
                                      component("PlayerController", controller), component("PlayerInput")}),
                         {{"tag", "Player"}, {"position", {0, 0.95, 0}}});
    player["children"] = json::array({entity("view", view_comps, {{"position", {0, kViewHeight - 0.95, 0}}})});
    json all = json::array(
        {entity("floor", json::array({component("BoxCollider", {{"size", {100, 1, 100}}})}), {{"position", {0, -0.5, 0}}}),
         player});
    if (p.with_overlay) {
        json overlay = json::array({component("Image", {{"color", {0, 0, 0, 1}}})});
        for (const auto& c : p.overlay_components) overlay.push_back(c);
        all.push_back(entity("fade", overlay));
    }
    for (const auto& e : more) all.push_back(e);
    return all;
}

// A box straight ahead of the view at distance z, tagged `tag`.
inline nlohmann::json box_ahead(const std::string& id, double z, const std::string& tag,
                                nlohmann::json components = nlohmann::json::array(), double size = 0.5) {
    nlohmann::json comps = nlohmann::json::array({component("BoxCollider", {{"size", {size, size, size}}})});
    for (const auto& c : components) comps.push_back(c);
    return entity(id, comps, {{"tag", tag}, {"position", {0, kViewHeight, z}}});
}

}  // namespace gs::test
