#pragma once
// Small behaviours of the menu scenes: the volume slider, a volume handler
// that keeps nothing, hover and click sounds for buttons, the cursor release
// and the quit button.
//
// SetVolume sits beside (or points at) the volume slider. Before its first
// frame it puts the slider at the float stored under "MusicVolume" (0.75
// when absent) without firing the slider's value-changed event, so a fresh
// install writes nothing and the master volume stays as the scene left it.
// SetLevel is the operation for that event: it stores the value and applies
// it as the master volume. The stored volume reaches the master volume only
// through SetLevel: the title screen and each level's pause menu set the
// master volume to 1 at creation, overriding it until the slider moves again.
//
// A stored "MusicVolume" that is not a float (an integer or a string written
// by something else, or NaN) reads as 0.75; a float outside 0..1 is clamped.
// Either is one warning naming the behaviour and its entity, and nothing is
// written back: the store keeps the bad value until the player moves the
// slider. SetLevel clamps its argument to 0..1 before storing it.
//
// VolumeValueChange.SetVolume applies a volume and remembers it in
// musicVolume, storing nothing. btnFX plays its hover or click sound once on
// its audio source; plays overlap. mouseUnlock frees and shows the cursor
// before its first frame. ApplicationManager.Quit quits.

#include "platform/core/behaviour.h"
#include "platform/core/refs.h"
#include "platform/core/values.h"
#include "platform/core/registry.h"

#include <string_view>

namespace gs {

class AudioSource;
class Slider;

inline constexpr std::string_view kMusicVolumeKey = "MusicVolume";
inline constexpr float kMusicVolumeDefault = 0.75f;

class SetVolume final : public Behaviour {
public:
    Ref<Slider> slider;  // the volume slider; its values are master volumes, 0 to 1

    static void describe(TypeBuilder<SetVolume>& t);

    // Before the first frame: the slider shows the stored volume (no event).
    void Start() override;
    // The slider's value-changed operation: store, then apply.
    void SetLevel(float sliderValue);
};

class VolumeValueChange final : public Behaviour {
public:
    float musicVolume = 1.0f;  // the last volume this behaviour applied

    static void describe(TypeBuilder<VolumeValueChange>& t);

    // Applies `vol` as the master volume; nothing is stored.
    void SetVolume(float vol);
};

class btnFX final : public Behaviour {
public:
    Ref<AudioSource> myFx;  // the source that plays both sounds
    AudioClip hoverFx;      // played by HoverSound (bind it to the pointer entering the button)
    AudioClip clickFx;      // played by ClickSound (bind it to the click)

    static void describe(TypeBuilder<btnFX>& t);

    void HoverSound();
    void ClickSound();
};

class mouseUnlock final : public Behaviour {
public:
    static void describe(TypeBuilder<mouseUnlock>& t);

    // Before the first frame: cursor free and visible.
    void Start() override;
};

class ApplicationManager final : public Behaviour {
public:
    static void describe(TypeBuilder<ApplicationManager>& t);

    void Quit();
};

}  // namespace gs
