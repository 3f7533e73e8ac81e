#pragma once
// Objective items, keys and the end door: objectives that are carried, not
// counted, all driven by the shooter framework's use action (the player looks
// at the item within reach and presses "Use"; the framework calls PickUpItem
// on the used entity's behaviours). Their entities carry the tag "Usable" and
// a collider.
//
// ObjectiveItem: one of the three carried items, by itemName (exact,
// case-sensitive): "hammer", "battery", "key" set hasHammer, hasBattery,
// hasKey on the player controller. PickUpItem, in this order:
//   1. FreePooledObjects; 2. the pickup sound; 3. the item's entity destroyed
//   (at the end of the frame); 4. the flag (any other name sets none).
//
// KeyPickup: a named key for locked doors. PickUpItem, in this order:
//   1. itemName into the player controller's key list (no duplicates);
//   2. the pickup sound; 3. FreePooledObjects; 4. the entity destroyed.
//
// Both, before the first frame: keep their transform, look up the player
// controller (main camera -> camera control -> player), and make the
// physics ignore collisions between the item's own collider and the player's
// walker, so the item never blocks the player. The pickup sound is
// pickupSound at the item's position through the positional sound helper:
// volume 0.75, spatial blend 1, pitch 1, distances 1 to 500.
//
// FreePooledObjects, over every descendant, inactive ones included: impact
// marks go back to the object pool (holder under the pool's root, off);
// arrows drop off as falling, usable pickups.
//
// EndDoor: a barred exit opened with the three carried items, one per use,
// in this order of preference: the hammer knocks off the boards (each gets a
// rigid body and falls), the battery lights the lamps green and shows the
// batteries, the key plays keyUse on the door's audio source. After each use
// checkEnd switches EndLevel on once all three are used. Walking in (a
// collider tagged "Player") shows text2 if the player holds any carried item,
// used or not, else text1; walking out hides both.

#include "platform/core/behaviour.h"
#include "platform/core/refs.h"
#include "platform/core/values.h"
#include "platform/fps/camera.h"
#include "platform/media/materials.h"
#include "platform/core/registry.h"

#include <string>

namespace gs {

class Collider;
class PlayerController;

template <typename Self>
class CarriedItem : public Behaviour {
public:
    bool removeOnUse = true;  // not read: the item always removes itself
    AudioClip pickupSound;
    std::string itemName;

    static void describe(TypeBuilder<Self>& t) {
        t.tagged("Usable", "the framework's use action acts only on entities tagged \"Usable\"");
        t.collider("the use action finds the item by a ray that must hit a collider");
        t.in_scene(on_entity<CameraControl>, "the item finds the player through the main camera's CameraControl");
        t.field("removeOnUse", &CarriedItem::removeOnUse);
        t.field("pickupSound", &CarriedItem::pickupSound);
        t.uses("pickupSound", "the pickup is silent");
        t.field("itemName", &CarriedItem::itemName);
        Self::describe_name(t);
        t.call("PickUpItem", &Self::PickUpItem);
        t.op("FreePooledObjects", &CarriedItem::FreePooledObjects);
    }

    void Start() override { set_up(); }
    void FreePooledObjects();

protected:
    void set_up();
    void play_pickup_sound();

    Entity* myTransform = nullptr;  // the item's own entity, kept before the first frame
    Ref<PlayerController> player;   // from the player lookup
};

class ObjectiveItem final : public CarriedItem<ObjectiveItem> {
public:
    void PickUpItem(EntityRef user);

private:
    friend CarriedItem<ObjectiveItem>;
    static void describe_name(TypeBuilder<ObjectiveItem>& t) {
        t.one_of("itemName", {"hammer", "battery", "key"}, "any other name is taken without effect");
    }
};

class KeyPickup final : public CarriedItem<KeyPickup> {
public:
    void PickUpItem(EntityRef user);

private:
    friend CarriedItem<KeyPickup>;
    static void describe_name(TypeBuilder<KeyPickup>& t) {
        t.uses("itemName", "the key opens no door (its name is the doors' doorName)");
    }
};

class EndDoor final : public Behaviour {
public:
    Ref<PlayerController> player;  // set in the editor (the door does not look it up)
    EntityRef board1, board2;      // the boards across the door
    Ref<Renderer> sphere1, sphere2;  // the indicator lamps
    MaterialPtr lightButtonGreen;  // the lamps once the battery is in
    EntityRef batteries;           // shown in place
    AudioClip keyUse;              // the key in the lock, on the door's AudioSource
    EntityRef EndLevel;            // switched on when the door is open
    EntityRef text1;               // message: no carried item
    EntityRef text2;               // message: at least one carried item
    // Declared for the editor, not read.
    bool removeOnUse = true;
    float removeTime = 0.f;
    MaterialPtr lightButtonRed;

    static void describe(TypeBuilder<EndDoor>& t);
    void PickUpItem();
    void checkEnd();
    void OnTriggerEnter(Collider& other) override;
    void OnTriggerExit(Collider& other) override;

    [[nodiscard]] bool hammer_used() const noexcept { return hammerUsed; }
    [[nodiscard]] bool battery_used() const noexcept { return batteryUsed; }
    [[nodiscard]] bool key_used() const noexcept { return keyUsed; }

private:
    bool hammerUsed = false;
    bool batteryUsed = false;
    bool keyUsed = false;
};

}  // namespace gs
