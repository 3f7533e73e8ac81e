#pragma once
// Physics on Bullet, all of it: the world and its step, bodies and colliders,
// joints and the ragdoll switch, the walker, trigger reports, ray and sphere
// casts. Include the one header you need where that is enough.

#include "platform/physics/bodies.h"
#include "platform/physics/joints.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/queries.h"
#include "platform/physics/ragdoll.h"
#include "platform/physics/triggers.h"
#include "platform/physics/walker.h"
