/*
 * Counts physics steps until a random wait is over, then copies the enemy template at a random
 * child's pose and draws the next wait. The step count decides when to spawn; the public time and
 * spawnTime fields only mirror it in seconds. A second behaviour passes timed damage to body parts
 * that stay inside a trigger volume.
 */
#include "combat/enemy_spawner.h"

#include "platform/engine/engine.h"
#include "platform/core/float_text.h"
#include "platform/core/time.h"
#include "platform/fps/hit_location.h"
#include "platform/physics/bodies.h"

#include <cmath>

namespace gs {

namespace {
// A float as its shortest round-trip decimal ("10", "23.456789").
std::string decimal(float v) {
    char buf[kShortestFloatChars];
    return std::string(buf, write_shortest(buf, buf + sizeof buf, v));
}
}  // namespace

void EnemySpawner::describe(TypeBuilder<EnemySpawner>& t) {
    t.field("enemy", &EnemySpawner::enemy);
    t.uses("enemy", "nothing is spawned");
    t.field("spawnPoints", &EnemySpawner::spawnPoints);
    t.field("maxTime", &EnemySpawner::maxTime);
    t.field("minTime", &EnemySpawner::minTime);
    t.field("time", &EnemySpawner::time);
    t.field("spawnTime", &EnemySpawner::spawnTime);
}

void EnemySpawner::Awake() {
    spawnPoints.clear();
    for (Entity* child : entity().children()) {
        spawnPoints.emplace_back(child);
        spawnPoints.back().set_origin({this, "spawnPoints"});
    }
}

void EnemySpawner::Start() {
    SetRandomTime();
    time = 0.f;
    steps_ = 0;
}

void EnemySpawner::SetRandomTime() {
    spawnTime = engine().random().range(minTime, maxTime);
    // Whole physics steps, counted as an integer: 1 s is exactly 50 steps of 0.02 s.
    const double step = engine().time().fixed_delta_time;
    // The subtracted millionth of a step absorbs floating-point error, so an exact multiple isn't
    // rounded up once more. With 0.02 s steps, 10 s gives 500, while 10.01 s gives 500.5 and so
    // 501.
    spawn_steps_ = static_cast<std::int64_t>(std::ceil(static_cast<double>(spawnTime) / step - 1e-6));
    log("Next object spawn in " + decimal(spawnTime) + " seconds.");
}

void EnemySpawner::FixedUpdate() {
    ++steps_;
    // Derived from the count instead of summed, so rounding errors don't build up over a long
    // wait.
    time = static_cast<float>(static_cast<double>(steps_) * engine().time().fixed_delta_time);
    if (steps_ < spawn_steps_) return;
    log("Time to spawn: " + enemy.name);
    // A spawn that finds no template or point still starts a new wait.
    Spawn();
    SetRandomTime();
    time = 0.f;
    steps_ = 0;
}

void EnemySpawner::Spawn() {
    if (spawnPoints.empty() || !enemy.is_set()) return;
    const int index = engine().random().range_int(0, static_cast<int>(spawnPoints.size()));
    Entity* point = spawnPoints[static_cast<std::size_t>(index)].use("Spawn");
    if (!point) return;
    engine().instantiate(*enemy.def, point->position(), point->rotation());
}

void DamageZoneNPC::describe(TypeBuilder<DamageZoneNPC>& t) {
    t.field("NpcDamage", &DamageZoneNPC::NpcDamage);
    t.trigger_volume("no NPC in it is ever hurt");
    t.field("delay", &DamageZoneNPC::delay);
    t.field("damageTime", &DamageZoneNPC::damageTime);
}

void DamageZoneNPC::OnTriggerStay(Collider& other) {
    const double now = time().time_since_level_load;
    if (damageTime >= now) return;
    HitLocation* part = other.entity().get_component<HitLocation>();
    if (!part) return;
    // The cooldown starts only once a body part is found, so other colliders don't use it up. A
    // hit at 10 s with delay 1.75 blocks hits up to and including 11.75 s.
    damageTime = now + static_cast<double>(delay);
    part->ApplyDamage(NpcDamage, Vec3(0.0), entity().position(), nullptr, false, false);
}

GS_REGISTER_COMPONENT(EnemySpawner)
GS_REGISTER_COMPONENT(DamageZoneNPC)

}  // namespace gs
