#pragma once
// On-screen UI elements: text, buttons, images and sliders. Headless runs draw
// nothing; the elements keep their state, fire their editor-wired events and
// report changes in the trace.
//
//   { "type": "Text", "text": "0", "format": "Fuses {}/3" }
//   { "type": "Button", "label": "Play", "interactable": true, "onClick": [ {call}, ... ] }
//   { "type": "Image", "color": [0, 0, 0, 1], "enabled": false }
//   { "type": "Slider", "value": 0.75, "minValue": 0, "maxValue": 1, "onValueChanged": [ {call}, ... ] }
//
// Values given in the scene file are the elements' starting state: loading
// them neither traces nor fires events.
//
// Layout (read by the window only; headless runs ignore it). Every element has
//   "anchor":   "auto" (default), "top-left", "top", "top-right", "left",
//               "center", "right", "bottom-left", "bottom", "bottom-right"
//   "position": [x, y]  offset from the anchor in pixels of a 1280 x 720
//               screen, x to the right, y downwards (default [0, 0])
//   "size":     [w, h]  in the same pixels ([0, 0]: the element's own size)
//   "fontSize": text height in the same pixels (default 28)
//   "color":    text colour of a Text, face of a Button, fill of a Slider
//               (an Image's "color" is its tint)
// The window scales the 1280 x 720 pixels to its height. A placed element
// puts the same point of itself on its anchor (a "top-right" element's top
// right corner sits in the screen's top right corner, moved by position).
// "auto" places an element where a menu or a HUD would have it: a Text on
// a Button's entity, or under an entity with a Button or a placed element, is
// that element's label, centred on it (a Button's own "label" field is
// another way to give it one); other texts stack down from the top
// centre, below the texts placed in the top quarter of the screen with a
// top anchor (a level's objective and counter); buttons and sliders stack in a column in the middle of the screen;
// an Image fills its parent element, else the whole screen (a fade panel),
// and an Image with a "sprite" (crosshair, hand) sits in the middle.

#include "platform/core/component.h"
#include "platform/core/event.h"
#include "platform/core/values.h"
#include "platform/core/registry.h"

#include <string>

namespace gs {

enum class UiAnchor { Auto, TopLeft, Top, TopRight, Left, Center, Right, BottomLeft, Bottom, BottomRight };
[[nodiscard]] const char* anchor_name(UiAnchor a) noexcept;

// A pair of pixel values: [x, y] or [width, height].
struct UiVec2 {
    double x = 0.0, y = 0.0;
    bool operator==(const UiVec2&) const = default;
};

// What every element holds for the window's layout (see the top of this file).
class UiElement : public Component {
public:
    UiAnchor anchor = UiAnchor::Auto;  // "auto": placed by the window's rules
    UiVec2 position;                   // offset from the anchor, reference pixels
    UiVec2 size;                       // [0, 0]: the element's own size
    int fontSize = 28;                 // reference pixels; values under 1 count as 1
    Color color{1.f, 1.f, 1.f, 1.f};   // text, button face or slider fill

    template <typename T>
    static void describe_layout(TypeBuilder<T>& t, bool with_color = true) {
        t.field("anchor", &UiElement::anchor);
        t.field("position", &UiElement::position);
        t.field("size", &UiElement::size);
        t.field("fontSize", &UiElement::fontSize);
        if (with_color) t.field("color", &UiElement::color);
    }
};

// A string on screen. A change is traced as `text` {entity, text}; setting
// the same string again is not. `format` is how the window shows it: each
// "{}" in it stands for the text ("Fuses {}/3" shows a counter's "1" as
// "Fuses 1/3"); empty, the text as it is. The behaviours and the trace see
// the text only.
class Text : public UiElement {
public:
    std::string format;

    static void describe(TypeBuilder<Text>& t);
    // What the window draws: the text put into `format`.
    [[nodiscard]] std::string shown() const;

    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    void set_text(std::string text);
    // The scene-file operation (an event or the script can set a text).
    void SetText(const std::string& text) { set_text(text); }

private:
    std::string text_;
};

// A clickable button. Click() fires onClick only while the button's entity is
// active in hierarchy and the button is enabled and interactable; every click
// is traced as `click` {entity, fired}. PointerEnter() (the pointer moves onto
// the button: the button sounds' hover) fires onPointerEnter while the button
// is active and enabled, interactable or not, traced as `hover` {entity, fired}.
// set_interactable traces a change as `interactable` {entity, interactable}.
class Button : public UiElement {
public:
    Button() {
        size = {280.0, 56.0};
        color = {0.22f, 0.26f, 0.32f, 0.92f};
    }
    bool interactable = true;  // set it through set_interactable, so that the trace shows it
    std::string label;         // drawn on the button when no Text on its entity or below it gives one
    Event onClick;
    Event onPointerEnter;

    static void describe(TypeBuilder<Button>& t);

    void Click();
    void PointerEnter();
    void set_interactable(bool on);
    [[nodiscard]] bool can_click() const noexcept { return interactable && is_active_and_enabled(); }
};

// A picture or a coloured panel: shown while enabled (the component's enabled
// flag), tinted by an RGBA colour. A change of the enabled flag is traced as
// `image` {entity, enabled}.
class Image : public UiElement {
public:
    // A built-in picture instead of a plain panel: "crosshair" or "hand"
    // (the use prompt). Empty: a rectangle of `color`, except on an entity
    // whose id or name holds "crosshair" or "hand" (any case), which shows
    // that picture (a level's crosshair and hand icon entities).
    std::string sprite;

    static void describe(TypeBuilder<Image>& t);

    [[nodiscard]] const Color& color() const noexcept { return color_; }
    void set_color(const Color& c) noexcept { color_ = c; }

protected:
    void on_enabled_changed() override;

private:
    Color color_{};
};

// A slider between minValue and maxValue. A change of its value (clamped to
// the range) is traced as `slider` {entity, value} and fires onValueChanged
// with the new value as the event's argument.
class Slider : public UiElement {
public:
    Slider() {
        size = {320.0, 28.0};
        color = {0.85f, 0.75f, 0.35f, 1.f};
    }
    double minValue = 0.0;
    double maxValue = 1.0;
    Event onValueChanged;

    static void describe(TypeBuilder<Slider>& t);

    [[nodiscard]] double value() const noexcept { return value_; }
    void set_value(double v);
    // Sets the value (clamped) without the trace line or the event.
    void set_value_without_notify(double v) noexcept { value_ = clamp(v); }
    // The scene-file operation: the script's "slider" step and events call it.
    void SetValue(float v) { set_value(v); }

private:
    [[nodiscard]] double clamp(double v) const noexcept;
    double value_ = 0.0;
};

template <>
struct FieldTraits<UiAnchor> {
    static constexpr const char* kind = "string";
    static bool load(const nlohmann::json& v, LoadContext& ctx, UiAnchor& out);
    static nlohmann::json dump(const UiAnchor& v) { return anchor_name(v); }
};
template <>
struct FieldTraits<UiVec2> {
    static constexpr const char* kind = "list";
    static bool load(const nlohmann::json& v, LoadContext& ctx, UiVec2& out);
    static nlohmann::json dump(const UiVec2& v) { return {v.x, v.y}; }
};

}  // namespace gs
