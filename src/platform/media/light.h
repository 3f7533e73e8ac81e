#pragma once
// Lights: what the window lights the scene with. Nothing is lit headless; a
// light is on while its entity is active in hierarchy and the light is
// enabled, so scenes switch lights the way they switch anything else (the
// power switch turns on its "lights" entity, a blackout turns lamps off).
//
// Scene data:
//   { "type": "Light", "kind": "point", "color": [1, 0.8, 0.5, 1], "intensity": 1.5, "range": 8 }
//   { "type": "Light", "kind": "directional", "color": [0.5, 0.55, 0.7, 1], "intensity": 0.6,
//     "ambient": [0.08, 0.09, 0.12, 1], "fogColor": [0.05, 0.06, 0.09, 1], "fogStart": 10, "fogEnd": 60 }
// A point light shines from its entity's position, fading to nothing at
// `range` metres. A directional light (the moon) shines along its entity's
// forward direction and casts the shadows; it also sets the scene's ambient
// light and its distance fog. The first active directional light counts;
// without one the window uses a dim moon, night ambient and fog.

#include "platform/core/component.h"
#include "platform/core/values.h"

#include <cstdint>
#include <string>

namespace gs {

template <typename T>
class TypeBuilder;

class Light : public Component {
public:
    std::string kind = "point";  // "point" or "directional"
    Color color{1.f, 1.f, 1.f, 1.f};
    float intensity = 1.f;
    float range = 10.f;
    Color ambient{0.1f, 0.11f, 0.14f, 1.f};
    Color fogColor{0.05f, 0.06f, 0.08f, 1.f};
    float fogStart = 15.f;
    float fogEnd = 80.f;

    static void describe(TypeBuilder<Light>& t);

    [[nodiscard]] bool is_directional() const noexcept { return kind == "directional"; }
};

}  // namespace gs
