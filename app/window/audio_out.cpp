/*
 * Feeds SDL's audio device from a mixer that listens to the engine's sounds. Clips are loaded on
 * first request, converted to mono floats at one rate and cached for the life of the object, with
 * a generated tone standing in for a missing or unreadable file. The frame loop calls update()
 * while SDL calls callback(), and both meet in the mixer. Without a device the object still
 * exists, but no observer is attached and update() does nothing.
 */
#include "window/audio_out.h"

#include "platform/engine/engine.h"
#include "platform/media/audio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>

namespace gs::window {

namespace {
constexpr int kRate = 48000;

// A quarter-second tone whose pitch comes from the clip's name.
std::vector<float> tone(const std::string& name) {
    // The hash makes the pitch repeatable for a given name; its unsigned multiplication is meant
    // to wrap.
    std::uint32_t h = 2166136261u;
    for (unsigned char ch : name) h = (h ^ ch) * 16777619u;
    // The remainder 0 to 24 counts semitones above 220 Hz: 12 gives 440 Hz and 24 gives 880 Hz.
    const double freq = 220.0 * std::pow(2.0, static_cast<double>(h % 25) / 12.0);
    const int n = kRate / 4;
    std::vector<float> samples(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The 240-sample ramp (5 ms) avoids a click at the start; the decay has fallen to about a
        // tenth by the end.
        const double env = std::min(1.0, i / 240.0) * std::exp(-t * 9.0);
        samples[static_cast<std::size_t>(i)] = static_cast<float>(0.3 * env * std::sin(2.0 * M_PI * freq * t));
    }
    return samples;
}

// The samples of a wave file as mono floats at kRate; empty when SDL cannot read it.
std::vector<float> load_wav(const std::filesystem::path& file) {
    std::vector<float> samples;
    SDL_AudioSpec format{};
    Uint8* buf = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV(file.string().c_str(), &format, &buf, &len)) return samples;
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, format.format, format.channels, format.freq, AUDIO_F32SYS, 1, kRate) >= 0) {
        // SDL converts in place, so the buffer needs room for the largest intermediate size, not
        // just the input.
        std::vector<Uint8> work(static_cast<std::size_t>(len) * static_cast<std::size_t>(std::max(cvt.len_mult, 1)));
        std::copy(buf, buf + len, work.begin());
        cvt.buf = work.data();
        cvt.len = static_cast<int>(len);
        if (cvt.needed == 0 || SDL_ConvertAudio(&cvt) == 0) {
            // For example, one second of 24 kHz stereo 16-bit sound is 96000 bytes in and 192000
            // bytes out, which makes 48000 floats.
            const int bytes = cvt.needed ? cvt.len_cvt : static_cast<int>(len);
            const auto* f = reinterpret_cast<const float*>(work.data());
            samples.assign(f, f + bytes / static_cast<int>(sizeof(float)));
        }
    }
    SDL_FreeWAV(buf);
    return samples;
}
}  // namespace

AudioOut::AudioOut(std::filesystem::path game_folder, Engine& engine)
    : folder_(std::move(game_folder)), engine_(engine), mixer_(kRate, [this](const std::string& name) { return &clip(name); }) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::cerr << "graveshift: no audio (" << SDL_GetError() << "): sounds are not played\n";
        return;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = kRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &AudioOut::callback;
    want.userdata = this;
    // With no changes allowed, SDL converts to the hardware's format itself, so callback() can
    // rely on stereo floats at kRate. The device starts paused.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device_) {
        std::cerr << "graveshift: no audio device (" << SDL_GetError() << "): sounds are not played\n";
        return;
    }
    engine_.audio().set_observer(&mixer_);
    SDL_PauseAudioDevice(device_, 0);
}

AudioOut::~AudioOut() {
    // Another observer may have taken the place since, and must be left alone.
    if (engine_.audio().observer() == &mixer_) engine_.audio().set_observer(nullptr);
    // Closing the device ends the callbacks, so it must come before mixer_ and clips_ are
    // destroyed.
    if (device_) SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const std::vector<float>& AudioOut::clip(const std::string& name) {
    if (auto it = clips_.find(name); it != clips_.end()) return it->second;
    const std::filesystem::path file = folder_ / "sounds" / (name + ".wav");
    std::error_code ec;
    std::vector<float> samples;
    if (std::filesystem::exists(file, ec)) {
        samples = load_wav(file);
        if (samples.empty())
            std::cerr << "warning: " << file.string() << ": not a readable wav file (" << SDL_GetError() << "); clip '"
                      << name << "' plays a tone\n";
    } else {
        std::cerr << "warning: " << file.string() << ": no such file; clip '" << name << "' plays a tone\n";
    }
    if (samples.empty()) samples = tone(name);
    // The tone is cached like a real clip, so the file is not tried again and the warning is not
    // repeated.
    return clips_.emplace(name, std::move(samples)).first->second;
}

void AudioOut::update(const Vec3& listener, const Quat& rotation) {
    if (device_) mixer_.update(engine_, listener, rotation);
}

void AudioOut::callback(void* self, Uint8* stream, int len) {
    // One stereo frame is two floats, 8 bytes, so 8192 bytes ask for 1024 frames.
    static_cast<AudioOut*>(self)->mixer_.mix(reinterpret_cast<float*>(stream), len / static_cast<int>(2 * sizeof(float)));
}

}  // namespace gs::window
