#pragma once
// On-screen UI elements: text, buttons, images and sliders. Headless runs draw
// nothing; the elements keep their state, fire their editor-wired events and
// report changes in the trace.
//
//   { "type": "Text", "text": "0" }
//   { "type": "Button", "interactable": true, "onClick": [ {call}, ... ] }
//   { "type": "Image", "color": [0, 0, 0, 1], "enabled": false }
//   { "type": "Slider", "value": 0.75, "minValue": 0, "maxValue": 1, "onValueChanged": [ {call}, ... ] }
//
// Values given in the scene file are the elements' starting state: loading
// them neither traces nor fires events.

#include "platform/core/component.h"
#include "platform/core/event.h"
#include "platform/core/values.h"

#include <string>

namespace gs {

template <typename T>
class TypeBuilder;

// A string on screen. A change is traced as `text` {entity, text}; setting
// the same string again is not.
class Text : public Component {
public:
    static void describe(TypeBuilder<Text>& t);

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
class Button : public Component {
public:
    bool interactable = true;  // set it through set_interactable, so that the trace shows it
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
class Image : public Component {
public:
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
class Slider : public Component {
public:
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

}  // namespace gs
