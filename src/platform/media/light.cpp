/*
 * Binds a light's scene keys to its fields with their allowed kinds and bounds, and registers the
 * component.
 */
#include "platform/media/light.h"

#include "platform/core/registry.h"

namespace gs {

void Light::describe(TypeBuilder<Light>& t) {
    t.field("kind", &Light::kind);
    // is_directional() compares with this exact spelling, so a change here must be made there too.
    t.one_of("kind", {"point", "directional"}, "the window would not know how the light shines");
    t.field("color", &Light::color);
    t.field("intensity", &Light::intensity).range(0.0, 100.0);
    t.field("range", &Light::range).range(0.0, kMaxSceneSize);
    t.field("ambient", &Light::ambient);
    t.field("fogColor", &Light::fogColor);
    t.field("fogStart", &Light::fogStart).range(0.0, kMaxSceneSize);
    t.field("fogEnd", &Light::fogEnd).range(0.0, kMaxSceneSize);
}

GS_REGISTER_COMPONENT(Light)

}  // namespace gs
