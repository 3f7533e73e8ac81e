#pragma once
// The framework's positional sound helper: a clip played once at a point of
// the world, on a temporary source that belongs to the audio layer (it
// outlives whoever asked for it). The trace shows it as a `sound` event of
// kind "at_point" with the spread values.

#include "platform/core/math.h"
#include "platform/core/values.h"

namespace gs {

class Engine;

struct SoundSpread {
    double volume = 1.0;
    double spatialBlend = 1.0;  // 0: heard everywhere alike, 1: fully positional
    double pitch = 1.0;
    double minDistance = 1.0;   // full volume within this distance
    double maxDistance = 500.0; // silent beyond it
};

void play_sound_at(Engine& engine, const AudioClip& clip, const Vec3& position, const SoundSpread& spread = {});

}  // namespace gs
