#pragma once
// A deliberate break of the layer table: the scene layer reaching up into physics.
#include "platform/physics/bodies.h"
#include "platform/core/entity.h"
