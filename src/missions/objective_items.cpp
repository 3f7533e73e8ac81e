/*
 * Handles pickups that record themselves on the player controller, and a door that reads some of
 * those records. An item finds the player in set_up; its PickUpItem later frees the pooled
 * children, plays the sound, updates the player and destroys the item. EndDoor reads the hammer,
 * battery and key flags but never clears them, so its own used flags make each step happen once.
 * Names added by KeyPickup through AddKey play no part in that door.
 */
#include "missions/objective_items.h"

#include "platform/engine/engine.h"
#include "platform/core/world.h"
#include "platform/fps/camera.h"
#include "platform/fps/player.h"
#include "platform/fps/pool.h"
#include "platform/fps/sound.h"
#include "platform/media/audio.h"
#include "platform/physics/physics.h"

#include <vector>

namespace gs {

GS_REGISTER_COMPONENT(ObjectiveItem)
GS_REGISTER_COMPONENT(KeyPickup)
GS_REGISTER_COMPONENT(EndDoor)

// --- Shared by the two items ---------------------------------------------------------

template <typename Self>
void CarriedItem<Self>::set_up() {
    myTransform = &entity();
    player = Ref<PlayerController>(find_player_component<PlayerController>(*this, "PlayerController"),
                                   RefOrigin{this, "player controller"});
    PlayerController* p = player.get();
    Collider* own = get_component<Collider>();
    CharacterController* walker = p ? p->walker() : nullptr;
    if (own && walker) engine().physics().ignore_collision(*own, *walker);
}

template <typename Self>
void CarriedItem<Self>::play_pickup_sound() {
    play_sound_at(engine(), pickupSound, entity().position(), SoundSpread{0.75, 1.0, 1.0, 1.0, 500.0});
}

template <typename Self>
void CarriedItem<Self>::FreePooledObjects() {
    // 1. Impact marks back to the pool.
    std::vector<ImpactMark*> marks;
    // Collected into a list before any mark is moved, since returning one takes it out of the
    // hierarchy being searched.
    entity().get_components_in_children(marks);
    for (ImpactMark* m : marks) m->return_to_pool();
    // 2. Arrows drop off as usable pickups.
    std::vector<Arrow*> arrows;
    entity().get_components_in_children(arrows);
    for (Arrow* a : arrows) a->release();
}

// The member bodies live in this file, so each item type needs its own instantiation here, or
// other files using it fail to link.
template class CarriedItem<ObjectiveItem>;
template class CarriedItem<KeyPickup>;

void ObjectiveItem::PickUpItem(EntityRef) {
    // Must come before the destroy, which would take the marks and arrows down with the item.
    FreePooledObjects();
    play_pickup_sound();
    // Destruction waits for the end of the frame, so player and itemName are still readable below.
    // Without a player the item is gone all the same and no flag is set.
    entity().destroy();
    PlayerController* p = player.use("set its carried item");
    if (!p) return;
    if (itemName == "hammer") p->hasHammer = true;
    else if (itemName == "battery") p->hasBattery = true;
    else if (itemName == "key") p->hasKey = true;
}

void KeyPickup::PickUpItem(EntityRef) {
    if (PlayerController* p = player.use("AddKey")) p->AddKey(itemName);
    play_pickup_sound();
    FreePooledObjects();
    entity().destroy();
}

// --- EndDoor -------------------------------------------------------------------------

void EndDoor::describe(TypeBuilder<EndDoor>& t) {
    t.field("player", &EndDoor::player);
    t.uses("player", "the door asks it for the carried items");
    t.field("board1", &EndDoor::board1);
    t.field("board2", &EndDoor::board2);
    t.field("sphere1", &EndDoor::sphere1);
    t.field("sphere2", &EndDoor::sphere2);
    t.field("lightButtonGreen", &EndDoor::lightButtonGreen);
    t.field("batteries", &EndDoor::batteries);
    t.field("keyUse", &EndDoor::keyUse);
    t.field("EndLevel", &EndDoor::EndLevel);
    t.uses("EndLevel", "it is switched on when the door is open");
    t.field("text1", &EndDoor::text1);
    t.field("text2", &EndDoor::text2);
    t.field("removeOnUse", &EndDoor::removeOnUse);
    t.field("removeTime", &EndDoor::removeTime);
    t.field("lightButtonRed", &EndDoor::lightButtonRed);
    t.op("PickUpItem", &EndDoor::PickUpItem);
    t.op("checkEnd", &EndDoor::checkEnd);
}

void EndDoor::PickUpItem() {
    PlayerController* p = player.use("read the carried items");
    if (p) {
        // One step per use: with hammer and key held, the first use drops the boards, the second
        // turns the key, and a third does nothing until the battery is held.
        if (p->hasHammer && !hammerUsed) {
            // 1. The boards fall.
            for (const EntityRef* board : {&board1, &board2})
                if (Entity* b = board->use("add a Rigidbody")) world().add_component<Rigidbody>(*b);
            hammerUsed = true;
        } else if (p->hasBattery && !batteryUsed) {
            // 2. The lamps turn green, the batteries show.
            for (const Ref<Renderer>* lamp : {&sphere1, &sphere2})
                if (Renderer* r = lamp->use("set_material")) r->set_material(lightButtonGreen);
            batteries.set_active(true);
            batteryUsed = true;
        } else if (p->hasKey && !keyUsed) {
            // 3. The key turns in the lock.
            if (auto* source = get_component<AudioSource>()) source->PlayOneShot(keyUse);
            else world().warn_once("EndDoor on '" + entity().label() + "': no AudioSource for keyUse");
            // Set even without an AudioSource, so a missing sound cannot keep the door shut.
            keyUsed = true;
        }
    }
    // 4. Always the end test.
    checkEnd();
}

void EndDoor::checkEnd() {
    // Runs after every use, so the use that completes the third step also switches EndLevel on.
    if (hammerUsed && batteryUsed && keyUsed) EndLevel.set_active(true);
}

void EndDoor::OnTriggerEnter(Collider& other) {
    if (!other.entity().compare_tag("Player")) return;
    const PlayerController* p = player.use("read the carried items");
    // Chosen once on entry: an item picked up inside leaves text1 showing until the player walks
    // out and in again.
    if (p && (p->hasHammer || p->hasBattery || p->hasKey)) text2.set_active(true);
    else text1.set_active(true);
}

void EndDoor::OnTriggerExit(Collider& other) {
    if (!other.entity().compare_tag("Player")) return;
    text1.set_active(false);
    text2.set_active(false);
}

}  // namespace gs
