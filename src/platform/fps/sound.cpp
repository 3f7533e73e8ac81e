#include "platform/fps/sound.h"

#include "platform/engine/engine.h"
#include "platform/media/audio.h"

namespace gs {

void play_sound_at(Engine& engine, const AudioClip& clip, const Vec3& position, const SoundSpread& spread) {
    if (!clip.is_set()) return;  // a sound left empty in the scene: silence
    engine.audio().play_clip_at_point(clip, position, spread.volume, spread.pitch,
                                      AudioSystem::Spatial{spread.spatialBlend, spread.minDistance, spread.maxDistance});
}

}  // namespace gs
