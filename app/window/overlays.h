#pragma once
// What the window draws over the game for the services: a simulated
// advertisement, the consent dialog, a reload error, and the banners of the
// second advertisement service. Their buttons answer as script steps.

#include "window/gpu.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gs::window {

struct Overlay {
    enum class Kind { Ad, Consent, Error } kind = Kind::Ad;
    std::string title;
    std::vector<std::string> lines;
    struct Action {
        std::string label;
        std::function<void()> run;
    };
    std::vector<Action> actions;
    std::string placement;  // Ad
};

struct OverlayLayout {
    Rect panel;
    std::vector<Rect> buttons;
};

OverlayLayout layout_overlay(const Overlay& o, int width, int height);

// A banner at the bottom, shown until a frame (or a click on it).
struct Banner {
    std::string text;
    std::int64_t until_frame = 0;
};

// Opens an http or https address with the desktop's opener, without a shell.
void open_in_desktop(const std::string& url);

}  // namespace gs::window
