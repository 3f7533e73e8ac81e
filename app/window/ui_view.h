#pragma once
// The scene's UI elements laid out in the window (the rules are in
// platform/media/ui.h), drawn, and found under the pointer.

#include "window/gpu.h"

#include <string>
#include <vector>

namespace gs {
class Engine;
class Image;
class Entity;
class Component;
}  // namespace gs

namespace gs::window {

struct UiItem {
    enum class Kind { Text, Button, Image, Slider } kind = Kind::Text;
    const Component* component = nullptr;
    std::string entity;  // the entity's label (scene id, else name), as script steps name it
    Rect rect;
    int font_px = 28;
    const Entity* owner = nullptr;  // the element's entity
    // A button: its "label" field, drawn on it when no Text on its entity or
    // below gives it one (after whatever covers the button, a lock image).
    std::string label;
    // A slider: its Text, drawn beside the track, and the value after it.
    std::string slider_text;
};

// What the pointer does to the buttons, and whether a menu is up.
struct UiDrawState {
    std::string hovered;  // the entity of the button under the pointer
    std::string pressed;  // the entity of the button held down
    bool menu = false;    // hides the scene's crosshair and hand pictures
};

class UiView {
public:
    // Lays out every element that is active and enabled, in scene order.
    void layout(Engine& engine, Gpu& gpu, int width, int height);
    void draw(Gpu& gpu, const UiDrawState& state = {}) const;

    // The clickable button under (x, y), the topmost first; null if none.
    [[nodiscard]] const UiItem* button_at(float x, float y) const;
    [[nodiscard]] const UiItem* slider_at(float x, float y) const;
    // Any button under (x, y), clickable or not (the pointer hovers over it).
    [[nodiscard]] const UiItem* any_button_at(float x, float y) const;
    // True when a clickable button or a slider is on screen (a menu is open).
    [[nodiscard]] bool menu_open() const noexcept { return interactive_ > 0; }
    [[nodiscard]] int interactive_count() const noexcept { return interactive_; }
    // The scene draws its own crosshair or use prompt.
    [[nodiscard]] bool has_crosshair() const noexcept { return has_crosshair_; }
    // The slider value at pointer position x.
    [[nodiscard]] static double slider_value_at(const UiItem& slider, float x);

    [[nodiscard]] const std::vector<UiItem>& items() const noexcept { return items_; }

private:
    std::vector<UiItem> items_;
    int interactive_ = 0;
    bool has_crosshair_ = false;
    float scale_ = 1.f;
};

// The built-in picture an Image shows: its "sprite", else "crosshair" or
// "hand" when its entity's id or name holds that word (any case), else none.
[[nodiscard]] std::string image_sprite(const gs::Image& image);

// Built-in pictures of Image sprites.
void draw_crosshair(Gpu& gpu, float cx, float cy, float size, const Color& c);
void draw_hand(Gpu& gpu, float cx, float cy, float size, const Color& c);

}  // namespace gs::window
