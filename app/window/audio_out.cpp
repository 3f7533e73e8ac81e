#include "window/audio_out.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/media/audio.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace gs::window {

namespace {
constexpr int kRate = 48000;

Entity* find_entity(Engine& engine, const std::string& label) {
    World& w = engine.world();
    if (auto it = w.scene_ids.find(label); it != w.scene_ids.end())
        if (Entity* e = w.resolve(it->second)) return e;
    return w.find_by_name(label);
}
}  // namespace

AudioOut::AudioOut(std::filesystem::path game_folder) : folder_(std::move(game_folder)) {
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
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device_) {
        std::cerr << "graveshift: no audio device (" << SDL_GetError() << "): sounds are not played\n";
        return;
    }
    SDL_PauseAudioDevice(device_, 0);
}

AudioOut::~AudioOut() {
    if (device_) SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const std::vector<float>& AudioOut::clip(const std::string& name) {
    if (auto it = clips_.find(name); it != clips_.end()) return it->second;
    std::vector<float> samples;
    const std::filesystem::path file = folder_ / "sounds" / (name + ".wav");
    std::error_code ec;
    const bool has_folder = std::filesystem::is_directory(folder_ / "sounds", ec);
    if (std::filesystem::exists(file, ec)) {
        SDL_AudioSpec format{};
        Uint8* buf = nullptr;
        Uint32 len = 0;
        if (SDL_LoadWAV(file.string().c_str(), &format, &buf, &len)) {
            SDL_AudioCVT cvt;
            if (SDL_BuildAudioCVT(&cvt, format.format, format.channels, format.freq, AUDIO_F32SYS, 1, kRate) >= 0) {
                std::vector<Uint8> work(static_cast<std::size_t>(len) * static_cast<std::size_t>(std::max(cvt.len_mult, 1)));
                std::copy(buf, buf + len, work.begin());
                cvt.buf = work.data();
                cvt.len = static_cast<int>(len);
                if (cvt.needed == 0 || SDL_ConvertAudio(&cvt) == 0) {
                    const int bytes = cvt.needed ? cvt.len_cvt : static_cast<int>(len);
                    const auto* f = reinterpret_cast<const float*>(work.data());
                    samples.assign(f, f + bytes / static_cast<int>(sizeof(float)));
                }
            }
            SDL_FreeWAV(buf);
        }
        if (samples.empty())
            std::cerr << "warning: " << file.string() << ": not a readable wav file (" << SDL_GetError()
                      << "); clip '" << name << "' plays a tone\n";
    } else if (has_folder) {
        std::cerr << "warning: " << file.string() << ": no such file; clip '" << name << "' plays a tone\n";
    }
    if (samples.empty()) {
        // A quarter-second tone whose pitch comes from the clip's name.
        std::uint32_t h = 2166136261u;
        for (unsigned char ch : name) h = (h ^ ch) * 16777619u;
        const double freq = 220.0 * std::pow(2.0, static_cast<double>(h % 25) / 12.0);
        const int n = kRate / 4;
        samples.resize(n);
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double env = std::min(1.0, i / 240.0) * std::exp(-t * 9.0);
            samples[static_cast<std::size_t>(i)] = static_cast<float>(0.3 * env * std::sin(2.0 * M_PI * freq * t));
        }
    }
    return clips_.emplace(name, std::move(samples)).first->second;
}

void AudioOut::on_sound(Engine& engine, const nlohmann::json& ev) {
    if (!device_) return;
    const std::string kind = ev.value("kind", "");
    const std::string entity = ev.contains("entity") && ev["entity"].is_string() ? ev["entity"].get<std::string>() : "";
    if (kind == "stop") {
        SDL_LockAudioDevice(device_);
        std::erase_if(voices_, [&](const Voice& v) { return !entity.empty() && v.entity == entity; });
        SDL_UnlockAudioDevice(device_);
        return;
    }
    if (kind != "play" && kind != "one_shot" && kind != "at_point") return;
    const std::string name = ev.value("clip", "");
    if (name.empty()) return;
    Voice v;
    v.samples = &clip(name);
    v.volume = static_cast<float>(ev.value("volume", 1.0));
    v.rate = std::clamp(ev.value("pitch", 1.0), 0.05, 8.0);
    v.entity = entity;
    if (kind == "at_point") {
        v.positional = true;
        if (ev.contains("position") && ev["position"].is_array() && ev["position"].size() == 3)
            v.at = {ev["position"][0].get<double>(), ev["position"][1].get<double>(), ev["position"][2].get<double>()};
    } else if (Entity* e = find_entity(engine, entity)) {
        if (auto* src = e->get_component<AudioSource>()) {
            v.loop = kind == "play" && src->loop;
            v.positional = src->spatialBlend > 0.5;
            v.min_distance = std::max(0.01, src->minDistance);
            v.max_distance = std::max(v.min_distance, src->maxDistance);
        }
        v.at = e->position();
    }
    pan(v);
    SDL_LockAudioDevice(device_);
    if (kind == "play") std::erase_if(voices_, [&](const Voice& o) { return o.entity == entity && o.loop; });
    if (voices_.size() < 64) voices_.push_back(std::move(v));
    SDL_UnlockAudioDevice(device_);
}

void AudioOut::pan(Voice& v) const {
    float gain = 1.f, l = 1.f, r = 1.f;
    if (v.positional) {
        const Vec3 d = v.at - listener_;
        const double dist = glm::length(d);
        // Inverse-distance roll-off from minDistance, silent past maxDistance.
        gain = dist >= v.max_distance ? 0.f : static_cast<float>(v.min_distance / std::max(v.min_distance, dist));
        const double side = dist > 1e-6 ? glm::dot(d / dist, listener_rotation_ * kRight) : 0.0;
        l = static_cast<float>(std::sqrt(0.5 * (1.0 - side)));
        r = static_cast<float>(std::sqrt(0.5 * (1.0 + side)));
        l *= 1.41421356f;
        r *= 1.41421356f;
    }
    v.gain_l = gain * l;
    v.gain_r = gain * r;
}

void AudioOut::update(Engine& engine, const Vec3& listener, const Quat& rotation) {
    if (!device_) return;
    SDL_LockAudioDevice(device_);
    master_ = static_cast<float>(engine.audio().master_volume());
    listener_ = listener;
    listener_rotation_ = rotation;
    for (Voice& v : voices_) {
        if (v.positional && !v.entity.empty())
            if (Entity* e = find_entity(engine, v.entity)) v.at = e->position();
        pan(v);
    }
    SDL_UnlockAudioDevice(device_);
}

void AudioOut::callback(void* self, Uint8* stream, int len) {
    static_cast<AudioOut*>(self)->mix(reinterpret_cast<float*>(stream), len / static_cast<int>(2 * sizeof(float)));
}

void AudioOut::mix(float* out, int frames) {
    std::fill(out, out + 2 * frames, 0.f);
    for (Voice& v : voices_) {
        const auto& s = *v.samples;
        const double n = static_cast<double>(s.size());
        if (n < 1) {
            v.position = -1;
            continue;
        }
        for (int i = 0; i < frames; ++i) {
            if (v.position >= n) {
                if (!v.loop) break;
                v.position = std::fmod(v.position, n);
            }
            const float x = s[static_cast<std::size_t>(v.position)] * v.volume * master_;
            out[2 * i] += x * v.gain_l;
            out[2 * i + 1] += x * v.gain_r;
            v.position += v.rate;
        }
    }
    std::erase_if(voices_, [](const Voice& v) { return v.position < 0 || (!v.loop && v.position >= static_cast<double>(v.samples->size())); });
    for (int i = 0; i < 2 * frames; ++i) out[i] = std::clamp(out[i], -1.f, 1.f);
}

}  // namespace gs::window
