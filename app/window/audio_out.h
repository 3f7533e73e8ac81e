#pragma once
// Sounds through SDL audio. The engine's audio layer decides what plays; the
// mixer (platform/media/mixer.h) hears it as the layer's observer and mixes
// it; this owns the audio device that pulls the mix, and the clips' samples:
// a clip is sounds/<name>.wav in the game folder, else a short tone made
// from the clip's name, with one warning on the standard error.

#include "platform/core/math.h"
#include "platform/media/mixer.h"

#include <SDL.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace gs {
class Engine;
}

namespace gs::window {

class AudioOut {
public:
    // Observes the engine's audio layer until it goes.
    AudioOut(std::filesystem::path game_folder, Engine& engine);
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;
    ~AudioOut();

    [[nodiscard]] bool open() const noexcept { return device_ != 0; }
    // Once per frame, after it: the listener's pose (the main camera's), the
    // master volume and the sources' state.
    void update(const Vec3& listener, const Quat& listener_rotation);

    // The samples of a clip (mono at the device's rate): from its wav file or a tone.
    const std::vector<float>& clip(const std::string& name);

private:
    static void callback(void* self, Uint8* stream, int len);

    std::filesystem::path folder_;
    Engine& engine_;
    SDL_AudioDeviceID device_ = 0;
    std::map<std::string, std::vector<float>> clips_;  // node-based: the mixer keeps pointers into it
    Mixer mixer_;
};

}  // namespace gs::window
