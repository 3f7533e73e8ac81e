#pragma once
// Glitch screen effects: post-processing that makes a camera's picture tear,
// flicker and jump.
//
// GlitchEffect is the full effect: two randomly timed tears ("flip_up",
// "flip_down"), a flickering filter radius ("filterRadius") and occasional
// displacement bursts ("displace", "scale"). GlitchEffect_Cam is the reduced
// one: the flicker and the bursts only. Both sit on a camera's entity and
// run when its image is post-processed, once per rendered frame: they update
// the glitch material's parameters, then draw the camera's image through
// that material into the output.
//
// One value sets the strength: `intensity`. The accumulators fill by the
// frame's scaled duration times `intensity`, so larger values make the
// changes both more frequent and larger. While the game is frozen (time
// scale 0) the accumulators stand still, so flicker and tears stop, but a
// displacement burst is still drawn in every rendered frame.
//
// Every random number comes from the program run's seeded generator, in a
// fixed order within each frame: flicker (the radius, then the new
// threshold), upward tear (the test, the value if it passes, the new
// threshold), downward tear (the same), burst (the test, then "displace" and
// "scale" if it passes). The same seed gives the same glitches.
//
// Trace: `glitch` {entity, values}, one per rendered frame in which a
// parameter of the material changed value, listing only the changed ones
// ("_Intensity" and "_DispTex" appear once, when the material is made).
//
// Set-up: `shader` names the glitch shader (the game's asset); without one,
// with one the device does not support, or on a device without image
// effects, the effect disables itself before its first frame with one
// warning and the camera's image is shown untouched. Disabling the effect
// destroys its material; enabling it again makes a new one on first use.

#include "platform/media/materials.h"
#include "platform/core/registry.h"

#include <array>

namespace gs {

// Parameter names of the glitch shader, exact and case-sensitive.
namespace glitch {
inline constexpr const char* kIntensity = "_Intensity";
inline constexpr const char* kDispTex = "_DispTex";
inline constexpr const char* kFilterRadius = "filterRadius";
inline constexpr const char* kFlipUp = "flip_up";
inline constexpr const char* kFlipDown = "flip_down";
inline constexpr const char* kDisplace = "displace";
inline constexpr const char* kScale = "scale";
}  // namespace glitch

// What the trace has last seen of one effect's material, so that only
// changes are written.
class GlitchTraceState {
public:
    // Forget everything: the next frame's values are all new (a new material).
    void reset() noexcept { known_ = false; }
    // Writes the `glitch` event for the values of `m` that changed since the last call.
    void report(const Behaviour& owner, const Material& m);

private:
    static constexpr std::array<const char*, 6> kFloats = {glitch::kIntensity, glitch::kFilterRadius, glitch::kFlipUp,
                                                           glitch::kFlipDown,  glitch::kDisplace,     glitch::kScale};
    bool known_ = false;
    std::array<double, kFloats.size()> floats_{};
    std::array<bool, kFloats.size()> present_{};
    Texture texture_;
};

class GlitchEffect final : public ImageEffectBase {
public:
    Texture displacementMap;      // noise texture, passed to the shader as "_DispTex"
    float glitchup = 0.0f;        // accumulator of the upward tear
    float glitchdown = 0.0f;      // accumulator of the downward tear
    float flicker = 0.0f;         // accumulator of the flicker
    float glitchupTime = 0.05f;   // threshold of glitchup, redrawn after each upward tear
    float glitchdownTime = 0.05f; // threshold of glitchdown, redrawn after each downward tear
    float flickerTime = 0.5f;     // threshold of flicker, redrawn after each flicker
    float intensity = 0.0f;       // strength: how fast the accumulators fill and how large the values get

    static void describe(TypeBuilder<GlitchEffect>& t);

    // Render step: update the material, then draw through it.
    void OnRenderImage(RenderTexture& source, RenderTexture& destination) override;

private:
    GlitchTraceState traced_;
};

class GlitchEffect_Cam final : public ImageEffectBase {
public:
    Texture displacementMap;   // noise texture, passed to the shader as "_DispTex"
    float flicker = 0.0f;      // accumulator of the flicker
    float flickerTime = 0.5f;  // threshold of flicker, redrawn after each flicker
    float intensity = 0.0f;    // strength: how fast the accumulator fills and how large the values get

    static void describe(TypeBuilder<GlitchEffect_Cam>& t);

    // Render step: the full effect's steps without the tears.
    void OnRenderImage(RenderTexture& source, RenderTexture& destination) override;

private:
    GlitchTraceState traced_;
};

}  // namespace gs
