/*
 * Implements small menu behaviours: volume controls, button sounds, cursor release and quitting.
 * The volume takes two paths: SetVolume keeps it in the settings store and reads it back in Start
 * to place the slider, while VolumeValueChange only applies it to the audio engine. The other
 * classes share no state with these and pass their calls on to an audio source, the input service
 * or the application service.
 */
#include "frontend/menu_controls.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/media/audio.h"
#include "platform/media/ui.h"
#include "platform/services/input.h"
#include "platform/services/services.h"
#include "platform/services/settings_store.h"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace gs {

namespace {

// NaN fails both comparisons and comes back unchanged, so callers test for it first.
float clamp01(float v) noexcept { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

// --- SetVolume ----------------------------------------------------------------------

void SetVolume::describe(TypeBuilder<SetVolume>& t) {
    t.field("slider", &SetVolume::slider);
    t.uses("slider", "the slider never shows the stored volume");
    t.op("SetLevel", &SetVolume::SetLevel);
    t.called("SetLevel", "moving the slider neither stores nor applies the volume");
}

// Places the slider only; the master volume is not set here. With no stored key the slider shows
// the default, without a warning.
void SetVolume::Start() {
    float volume = kMusicVolumeDefault;
    if (settings().has_key(kMusicVolumeKey)) {
        // NaN as the fallback keeps a failed read apart from every real volume; a fallback of 0
        // would look like a stored silence.
        const float stored = settings().get_float(kMusicVolumeKey, std::numeric_limits<float>::quiet_NaN());
        const std::string who = "SetVolume on '" + entity().label() + "': stored \"MusicVolume\" ";
        if (std::isnan(stored)) {
            log_warning(who + "is not a volume; the slider shows " + fmt::format("{}", kMusicVolumeDefault));
        } else if (stored < 0.0f || stored > 1.0f) {
            // A stored 1.5 shows as 1 and a stored -0.2 as 0. The store keeps its old value until
            // SetLevel writes a new one.
            volume = clamp01(stored);
            log_warning(who + fmt::format("{} is outside 0..1; the slider shows {}", stored, volume));
        } else {
            volume = stored;
        }
    }
    // Setting the value without notifying keeps the slider from calling SetLevel, which would
    // write to the store merely because the menu opened.
    if (Slider* s = slider.use("show the stored volume")) s->set_value_without_notify(volume);
}

// Cleans the value before using it, so the store and the audio engine get the same volume within
// 0..1: 1.3 becomes 1, and NaN becomes the default.
void SetVolume::SetLevel(float sliderValue) {
    const float volume = std::isnan(sliderValue) ? kMusicVolumeDefault : clamp01(sliderValue);
    settings().set_float(kMusicVolumeKey, volume);
    engine().audio().set_master_volume(volume);
}

GS_REGISTER_COMPONENT(SetVolume)

// --- VolumeValueChange --------------------------------------------------------------

void VolumeValueChange::describe(TypeBuilder<VolumeValueChange>& t) {
    t.field("musicVolume", &VolumeValueChange::musicVolume);
    t.op("SetVolume", &VolumeValueChange::SetVolume);
    t.called("SetVolume", "no slider or button ever applies a volume through it");
}

// Writes nothing to the store, so a volume set here does not show on SetVolume's slider at its
// next Start.
void VolumeValueChange::SetVolume(float vol) {
    musicVolume = vol;
    engine().audio().set_master_volume(vol);
}

GS_REGISTER_COMPONENT(VolumeValueChange)

// --- btnFX ----------------------------------------------------------------------------

void btnFX::describe(TypeBuilder<btnFX>& t) {
    t.field("myFx", &btnFX::myFx);
    t.uses("myFx", "its sounds have no source to play on");
    t.field("hoverFx", &btnFX::hoverFx);
    t.uses("hoverFx", "the hover sound is silent").when_called("HoverSound");
    t.field("clickFx", &btnFX::clickFx);
    t.uses("clickFx", "the click sound is silent").when_called("ClickSound");
    t.op("HoverSound", &btnFX::HoverSound);
    t.op("ClickSound", &btnFX::ClickSound);
}

// With myFx unset there is no source to play on, and the call ends without a sound.
void btnFX::HoverSound() {
    if (AudioSource* source = myFx.use("HoverSound")) source->PlayOneShot(hoverFx);
}

void btnFX::ClickSound() {
    if (AudioSource* source = myFx.use("ClickSound")) source->PlayOneShot(clickFx);
}

GS_REGISTER_COMPONENT(btnFX)

// --- mouseUnlock ----------------------------------------------------------------------

void mouseUnlock::describe(TypeBuilder<mouseUnlock>&) {}

// Runs once, before the first frame, and does not repeat: if other code locks or hides the cursor
// afterwards, that state stays.
void mouseUnlock::Start() {
    input().set_cursor_lock(CursorLock::None);
    input().set_cursor_visible(true);
}

GS_REGISTER_COMPONENT(mouseUnlock)

// --- ApplicationManager ---------------------------------------------------------------

void ApplicationManager::describe(TypeBuilder<ApplicationManager>& t) {
    t.op("Quit", &ApplicationManager::Quit);
    t.called("Quit", "no button quits through it");
}

void ApplicationManager::Quit() { engine().services().app.quit(); }

GS_REGISTER_COMPONENT(ApplicationManager)

}  // namespace gs
