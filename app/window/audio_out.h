#pragma once
// Sounds through SDL audio. The engine's audio layer decides what plays (its
// `sound` trace events); this mixes it: a clip is sounds/<name>.wav in the
// game folder when that file exists, else a short tone made from the clip's
// name. Positional sounds fade with the distance from the listener; the
// master volume scales everything.

#include "platform/core/math.h"

#include <SDL.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace gs {
class Engine;
}

namespace gs::window {

class AudioOut {
public:
    explicit AudioOut(std::filesystem::path game_folder);
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;
    ~AudioOut();

    [[nodiscard]] bool open() const noexcept { return device_ != 0; }
    // A `sound` trace event.
    void on_sound(Engine& engine, const nlohmann::json& event);
    // Once per frame: the listener's pose, the master volume and the
    // positions of playing sources.
    void update(Engine& engine, const Vec3& listener, const Quat& listener_rotation);

    // The samples of a clip (48 kHz mono): from its wav file or a tone.
    const std::vector<float>& clip(const std::string& name);

private:
    struct Voice {
        const std::vector<float>* samples = nullptr;
        double position = 0.0;  // in samples
        double rate = 1.0;      // pitch
        float volume = 1.f;
        bool loop = false;
        std::string entity;     // empty for a sound at a point
        bool positional = false;
        Vec3 at{0.0};
        double min_distance = 1.0, max_distance = 500.0;
        float gain_l = 1.f, gain_r = 1.f;
    };
    static void callback(void* self, Uint8* stream, int len);
    void mix(float* out, int frames);
    void pan(Voice& v) const;

    std::filesystem::path folder_;
    SDL_AudioDeviceID device_ = 0;
    std::map<std::string, std::vector<float>> clips_;
    std::vector<Voice> voices_;  // guarded by the device lock
    float master_ = 1.f;
    Vec3 listener_{0.0};
    Quat listener_rotation_{1.0, 0.0, 0.0, 0.0};
};

}  // namespace gs::window
