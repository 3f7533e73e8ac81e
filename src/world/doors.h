#pragma once
// Doors, drawers and the use prompt.
//
// InteractionScript, on the entity of the player's view: every frame a ray
// from its world position along its forward direction, 3 units long, on the
// default ray layers:
//   - nothing hit: the hand icon off, the crosshair on, `looking` false (a
//     "Use" press does nothing);
//   - a hit tagged "Door", "Drawer", "DoorUp" or "Objective": the hand icon
//     on, the crosshair off, `looking` true; any other tag: as for nothing;
//   - at the press edge of "Use" (one press toggles once however long it is
//     held): "Door" calls ChangeDoorState of the DoorScript on the hit
//     collider's entity, "DoorUp" ChangeDoorUpState of its DoorUpScript,
//     "Drawer" ChangeDrawerState of its DrawerScript; "Objective" and every
//     other tag nothing.
// Several behaviours switch the hand icon and the crosshair; the last writer
// in a frame wins.
//
// DoorScript (hinged) and DoorUpScript (sliding) toggle:
//   1. locked (isLocked) and the player holds no key named doorName (exact,
//      case-sensitive): lockedDoorSound on myFx, the locked message for 2 s
//      (TextActive), nothing else;
//   2. otherwise `open` flips, the door's sound plays on myFx and the locked
//      message goes at once.
// The key is asked for on every use; nothing unlocks a door for good. Each
// refusal starts its own 2-second routine; running ones are not stopped, so
// the message goes when the first of them ends.
// Switching the door's entity off (a power switch does it) or destroying it
// ends those routines before they hide the message, so a door that goes off
// while its locked message shows hides the message at that moment; it would
// stay on screen for good otherwise.
//
// Movement follows `open` every frame, scaled by the frame time (a frozen game
// freezes the doors):
//   DoorScript    local rotation := slerp(current, yaw doorOpenAngle or
//                 doorCloseAngle, smooth x frame time clamped to 0..1)
//   DoorUpScript  doorBody's local coordinate on `direction` (0 x, 1 y, 2 z;
//                 any other value moves nothing) := lerp(current, rest +
//                 openDistance when open / rest when shut, frame time x
//                 openSpeed clamped to 0..1); without doorBody nothing moves
// A collider tagged "Flesh" (an enemy) walking into a DoorUpScript's trigger
// volume flips it, without lock test, sound or message.
//
// DrawerScript: ChangeDrawerState flips `open` and plays doorSound on myFx;
// every frame the animator of its own entity gets the bool "isOpen".
//
// ShowUseIcon: the hand icon while the player (tag "Player") is inside its
// trigger volume; off before the first frame and when the player leaves.
//
// Doors take the player controller before their first frame through the
// player lookup (main camera -> camera control -> player); without a main
// camera a locked door warns once and stays locked.

#include "platform/core/behaviour.h"
#include "platform/core/math.h"
#include "platform/core/refs.h"
#include "platform/core/routine.h"
#include "platform/core/values.h"
#include "platform/media/animator.h"
#include "platform/media/audio.h"
#include "platform/core/registry.h"

#include <cstdint>
#include <string>

namespace gs {

class Collider;
class PlayerController;

class InteractionScript final : public Behaviour {
public:
    static constexpr double kRayLength = 3.0;

    bool looking = false;
    EntityRef handIconObject;  // shown while the ray rests on something usable
    EntityRef Crosshair;       // shown otherwise

    static void describe(TypeBuilder<InteractionScript>& t);
    void Update() override;
};

// The lock and the locked message, shared by both door classes.
template <typename Self>
class LockableDoor : public Behaviour {
public:
    void Start() override;
    // Going off (disabled, switched off, destroyed) while the locked message
    // shows: the message goes with the door's routines.
    void OnDisable() override;
    // The 2-second locked message.
    void TextActive() { start_routine(ShowLocked(), "TextActive"); }

protected:
    // Step 1 of a toggle: true when the lock refuses (sound and message given).
    bool refused();
    // Step 2: flip, sound, message off.
    void accept(const AudioClip& sound);

    Ref<PlayerController> player;  // from the player lookup

private:
    Routine ShowLocked();
};

class DoorScript final : public LockableDoor<DoorScript> {
public:
    bool open = false;
    float doorOpenAngle = 90.f;   // degrees about the parent's y axis when open
    float doorCloseAngle = 0.f;   // ... when shut
    float smooth = 2.f;           // per second
    Ref<AudioSource> myFx;
    AudioClip doorSound;
    AudioClip lockedDoorSound;
    bool isLocked = false;
    std::string doorName;         // the key that opens it while locked
    EntityRef lockedText;         // the locked message

    static void describe(TypeBuilder<DoorScript>& t);
    void Update() override;
    void ChangeDoorState();

private:
    friend LockableDoor<DoorScript>;
};

enum class OpenDirection : std::int32_t { x = 0, y = 1, z = 2 };

class DoorUpScript final : public LockableDoor<DoorUpScript> {
public:
    Ref<AudioSource> myFx;
    AudioClip doorUpSound;
    AudioClip lockedDoorSound;
    bool isLocked = false;
    std::string doorName;
    EntityRef lockedText;
    int direction = static_cast<int>(OpenDirection::y);  // OpenDirection: 0 x, 1 y, 2 z
    float openDistance = 3.f;     // scene units from the rest position when open
    float openSpeed = 2.f;        // per second
    EntityRef doorBody;           // the moving part (may be empty)
    bool open = false;
    Vec3 defaultDoorPosition{0.0};  // doorBody's rest position in its parent's space

    static void describe(TypeBuilder<DoorUpScript>& t);
    void Start() override;
    void Update() override;
    void OnTriggerEnter(Collider& other) override;
    void ChangeDoorUpState();

private:
    friend LockableDoor<DoorUpScript>;
};

class DrawerScript final : public Behaviour {
public:
    Ref<Animator> newAnimator;  // the animator of its own entity, taken before the first frame
    bool open = false;
    Ref<AudioSource> myFx;
    AudioClip doorSound;

    static void describe(TypeBuilder<DrawerScript>& t);
    void Start() override;
    void Update() override;
    void ChangeDrawerState();
};

class ShowUseIcon final : public Behaviour {
public:
    EntityRef handIconObject;

    static void describe(TypeBuilder<ShowUseIcon>& t);
    void Start() override;
    void OnTriggerEnter(Collider& other) override;
    void OnTriggerExit(Collider& other) override;
};

}  // namespace gs
