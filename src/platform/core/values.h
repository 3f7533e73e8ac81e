#pragma once
// Small value types of editor fields.

#include <string>

namespace gs {

// A scene name from game.json's scene list (validated when the scene loads).
struct SceneName {
    std::string name;
    bool operator==(const SceneName&) const = default;
};

// An audio clip by name, one of game.json's "clips".
struct AudioClip {
    std::string name;
    [[nodiscard]] bool is_set() const noexcept { return !name.empty(); }
    bool operator==(const AudioClip&) const = default;
};

// RGBA, each 0..1.
struct Color {
    float r = 1.f, g = 1.f, b = 1.f, a = 1.f;
    bool operator==(const Color&) const = default;
};

struct TemplateDef;
// A template (scene-local or game-wide) by name.
struct TemplateRef {
    std::string name;
    const TemplateDef* def = nullptr;
    [[nodiscard]] bool is_set() const noexcept { return def != nullptr; }
};

}  // namespace gs
