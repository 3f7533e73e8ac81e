/*
 * Drives the glitch shader of two camera effects by rewriting its material's parameters on each
 * rendered image. A render call fetches the material, writes the constants, advances the
 * accumulators, runs the random steps, reports changes to the trace and finally draws through the
 * material. The step functions hold no state: timers and thresholds live in the component and are
 * passed by reference. The steps draw from the engine's one generator, so reordering them or
 * adding a draw changes the glitches a seed gives.
 */
#include "camera/glitch_effects.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/core/random.h"
#include "platform/core/time.h"
#include "platform/core/image.h"

namespace gs {

namespace {

// A uniform random value in [0, 1] as the shader's floats take it.
float random_value(Random& random) { return static_cast<float>(random.value()); }

// The steps both effects share. `k` is the intensity, `dt` the frame's scaled duration.

// 1. The values written every frame.
void set_constants(Material& m, float k, const Texture& displacementMap) {
    m.SetFloat(glitch::kIntensity, k);
    m.SetTexture(glitch::kDispTex, displacementMap);
}

// 3. Flicker: a new filter radius and a new threshold.
void flicker_step(Material& m, Random& random, float k, float& flicker, float& flickerTime) {
    // The accumulator goes back to 0 and the excess is dropped, so a long frame causes one flicker
    // at most. The new threshold lies between 0 and 1, so at intensity 1 flickers come about every
    // half second on average.
    if (flicker > flickerTime) {
        m.SetFloat(glitch::kFilterRadius, random.range(-3.0f, 3.0f) * k);
        flicker = 0.0f;
        flickerTime = random_value(random);
    }
}

// 4 and 5. A tear: with chance k x 0.1 a torn value, else the resting one.
void tear_step(Material& m, Random& random, float k, const char* property, float& accumulator, float& threshold,
               bool downward) {
    if (accumulator > threshold) {
        const float r = random_value(random);
        // At intensity 1 one test in ten tears; at 10 nearly every one does.
        if (r < k * 0.1f) {
            // The downward tear is mirrored and rests at 1. With k = 0.5 and a draw of 0.4, torn
            // is 0.2: the upward property becomes 0.2, the downward one 0.8.
            const float torn = random_value(random) * k;
            m.SetFloat(property, downward ? 1.0f - torn : torn);
        } else {
            m.SetFloat(property, downward ? 1.0f : 0.0f);
        }
        accumulator = 0.0f;
        // At most 0.1, so tests come far more often than flickers. The value just written holds
        // until the next test.
        threshold = random_value(random) / 10.0f;
    }
}

// 6. Displacement burst, tested in double precision: with k x 0.05 at 1 or
// more it passes for every value below 1.
void burst_step(Material& m, Random& random, float k) {
    // Drawn on every call, with no timer. The comparison is strict, so intensity 0 never bursts;
    // intensity 1 bursts in about 5% of frames.
    const float r = random_value(random);
    if (static_cast<double>(k) * 0.05 > static_cast<double>(r)) {
        m.SetFloat(glitch::kDisplace, random_value(random) * k);
        m.SetFloat(glitch::kScale, 1.0f - random_value(random) * k);
    } else {
        // Only the displacement is cleared; the scale keeps the value of the last burst.
        m.SetFloat(glitch::kDisplace, 0.0f);
    }
}

// The material, starting a fresh trace record when it is new.
Material& glitch_material(ImageEffectBase& effect, GlitchTraceState& traced) {
    // Must be asked before material(), which creates the material on first use; afterwards a new
    // one could not be told from an old one.
    if (!effect.has_material()) traced.reset();
    return effect.material();
}

}  // namespace

// --- Trace ----------------------------------------------------------------------------

void GlitchTraceState::report(const Behaviour& owner, const Material& m) {
    Trace& trace = owner.engine().trace();
    if (!trace.enabled()) {
        // Forgets while tracing is off, so that switching it on reports the current values in
        // full.
        known_ = false;
        return;
    }
    nlohmann::json values = nlohmann::json::object();
    for (std::size_t i = 0; i < kFloats.size(); ++i) {
        const bool present = m.HasProperty(kFloats[i]);
        if (!present) continue;
        const double v = m.GetFloat(kFloats[i]);
        // present_ matters for a parameter that first appears as 0: it would equal the initial 0.0
        // in floats_ and go unreported.
        if (known_ && present_[i] && floats_[i] == v) continue;
        values[kFloats[i]] = v;
        floats_[i] = v;
        present_[i] = true;
    }
    const Texture& texture = m.GetTexture(glitch::kDispTex);
    if (!known_ || texture != texture_) {
        values[glitch::kDispTex] = texture.is_set() ? nlohmann::json(texture.name) : nlohmann::json(nullptr);
        texture_ = texture;
    }
    // Set only after both comparisons, which still need to know whether this is the first report.
    known_ = true;
    if (!values.empty()) trace.emit("glitch", {{"entity", owner.entity().label()}, {"values", values}});
}

// --- GlitchEffect ---------------------------------------------------------------------

void GlitchEffect::describe(TypeBuilder<GlitchEffect>& t) {
    describe_base(t);
    t.uses("shader", "without its shader the effect switches itself off");
    t.field("displacementMap", &GlitchEffect::displacementMap);
    t.uses("displacementMap", "the displacement bursts have no noise to move the picture by");
    t.field("intensity", &GlitchEffect::intensity);
}

void GlitchEffect::OnRenderImage(RenderTexture& source, RenderTexture& destination) {
    Material& m = glitch_material(*this, traced_);
    Random& random = engine().random();
    const float dt = static_cast<float>(time().delta_time);
    const float k = intensity;

    set_constants(m, k, displacementMap);
    // Advanced before the tests, so this frame's time counts. At intensity 0.5 a 0.02 s frame adds
    // 0.01.
    glitchup += dt * k;
    glitchdown += dt * k;
    flicker += dt * k;
    flicker_step(m, random, k, flicker, flickerTime);
    tear_step(m, random, k, glitch::kFlipUp, glitchup, glitchupTime, false);
    tear_step(m, random, k, glitch::kFlipDown, glitchdown, glitchdownTime, true);
    burst_step(m, random, k);
    // Runs after all the steps, so it sees the values this image is drawn with.
    traced_.report(*this, m);
    blit(source, destination, &m);
}

GS_REGISTER_COMPONENT(GlitchEffect)

// --- GlitchEffect_Cam -----------------------------------------------------------------

void GlitchEffect_Cam::describe(TypeBuilder<GlitchEffect_Cam>& t) {
    describe_base(t);
    t.uses("shader", "without its shader the effect switches itself off");
    t.field("displacementMap", &GlitchEffect_Cam::displacementMap);
    t.uses("displacementMap", "the displacement bursts have no noise to move the picture by");
    t.field("intensity", &GlitchEffect_Cam::intensity);
}

// Leaves the tear parameters alone and makes no draws for them, so one seed gives a different
// glitch sequence here than in the full effect.
void GlitchEffect_Cam::OnRenderImage(RenderTexture& source, RenderTexture& destination) {
    Material& m = glitch_material(*this, traced_);
    Random& random = engine().random();
    const float dt = static_cast<float>(time().delta_time);
    const float k = intensity;

    set_constants(m, k, displacementMap);
    flicker += dt * k;
    flicker_step(m, random, k, flicker, flickerTime);
    burst_step(m, random, k);
    traced_.report(*this, m);
    blit(source, destination, &m);
}

GS_REGISTER_COMPONENT(GlitchEffect_Cam)

}  // namespace gs
