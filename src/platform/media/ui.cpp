/*
 * Connects the UI elements to scene data and carries out their state changes at run time. The
 * describe functions bind fields and named operations, and the FieldTraits loaders turn JSON into
 * anchors and pixel pairs or report what was expected. Text, slider and interactable setters drop
 * a change that changes nothing, then store the value before tracing it. Where an event follows,
 * it fires after the trace line, so the trace shows the cause ahead of whatever the handlers do.
 */
#include "platform/media/ui.h"

#include "platform/core/run.h"
#include "platform/core/entity.h"
#include "platform/scene/loader.h"
#include "platform/core/registry.h"

#include <cmath>

namespace gs {

// --- Layout fields -------------------------------------------------------------------

namespace {
// Both directions use this table: loading looks up the name and dumping looks up the value. An
// enum value left out of it would be saved as "auto".
constexpr std::pair<UiAnchor, const char*> kAnchors[] = {
    {UiAnchor::Auto, "auto"},          {UiAnchor::TopLeft, "top-left"},       {UiAnchor::Top, "top"},
    {UiAnchor::TopRight, "top-right"}, {UiAnchor::Left, "left"},              {UiAnchor::Center, "center"},
    {UiAnchor::Right, "right"},        {UiAnchor::BottomLeft, "bottom-left"}, {UiAnchor::Bottom, "bottom"},
    {UiAnchor::BottomRight, "bottom-right"},
};
}  // namespace

const char* anchor_name(UiAnchor a) noexcept {
    for (const auto& [value, name] : kAnchors)
        if (value == a) return name;
    return "auto";
}

bool FieldTraits<UiAnchor>::load(const nlohmann::json& v, LoadContext& ctx, UiAnchor& out) {
    // The names pile up while the loop searches, so when nothing matches the list is complete for
    // the error message.
    std::string names;
    for (const auto& [value, name] : kAnchors) {
        if (v.is_string() && v.get<std::string>() == name) {
            out = value;
            return true;
        }
        names += names.empty() ? "" : ", ";
        names += name;
    }
    ctx.error("expected an anchor (one of " + names + "), found " +
              (v.is_string() ? "'" + v.get<std::string>() + "'" : std::string(detail::json_type_name(v))));
    return false;
}

bool FieldTraits<UiVec2>::load(const nlohmann::json& v, LoadContext& ctx, UiVec2& out) {
    // The array and length tests come first, since the element reads depend on them. Infinite
    // values are refused as well.
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number() ||
        !std::isfinite(v[0].get<double>()) || !std::isfinite(v[1].get<double>())) {
        ctx.error("expected [x, y] (two numbers)");
        return false;
    }
    out = {v[0].get<double>(), v[1].get<double>()};
    return true;
}

// --- Text -------------------------------------------------------------------------

void Text::describe(TypeBuilder<Text>& t) {
    t.field("text", &Text::text_);
    t.field("format", &Text::format);
    describe_layout(t);
    t.op("SetText", &Text::SetText);
}

void Text::set_text(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    Trace& t = run().trace();
    if (t.enabled()) t.emit("text", {{"entity", entity().label()}, {"text", text_}});
}

// --- Button -------------------------------------------------------------------------

std::string Text::shown() const {
    if (format.empty()) return text_;
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // At the last character compare() sees just one character, so a lone "{" is copied as it
        // is. Each "{}" is replaced, and inserted text is not scanned again: "{}/{}" with "2"
        // gives "2/2".
        if (format.compare(i, 2, "{}") == 0) {
            out += text_;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

void Button::describe(TypeBuilder<Button>& t) {
    t.field("interactable", &Button::interactable);
    t.field("label", &Button::label);
    t.labelled("label", "the button shows no words, so a player cannot tell what it does");
    t.field("onClick", &Button::onClick);
    describe_layout(t);
    t.field("onPointerEnter", &Button::onPointerEnter);
    t.op("Click", &Button::Click);
    t.op("PointerEnter", &Button::PointerEnter);
}

void Button::PointerEnter() {
    // Taken once, so the trace and the event agree; a hover that fires nothing is still traced.
    const bool fire = is_active_and_enabled();
    Trace& t = run().trace();
    if (t.enabled()) t.emit("hover", {{"entity", entity().label()}, {"fired", fire}});
    if (fire) onPointerEnter.fire();
}

void Button::set_interactable(bool on) {
    if (on == interactable) return;
    interactable = on;
    Trace& t = run().trace();
    // A button outside the world still changes, but without a trace line.
    if (t.enabled() && entity().in_world()) t.emit("interactable", {{"entity", entity().label()}, {"interactable", on}});
}

void Button::Click() {
    // Decided before the handlers run, so a handler that disables the button does not alter this
    // click.
    const bool fire = can_click();
    Trace& t = run().trace();
    if (t.enabled()) t.emit("click", {{"entity", entity().label()}, {"fired", fire}});
    if (fire) onClick.fire();
}

// --- Image --------------------------------------------------------------------------

void Image::describe(TypeBuilder<Image>& t) {
    t.field("color", &Image::color_);
    t.field("sprite", &Image::sprite);
    // False leaves out the shared colour field, because "color" is already bound to the image's
    // own color_ above.
    describe_layout(t, false);
}

void Image::on_enabled_changed() {
    Trace& t = run().trace();
    if (t.enabled()) t.emit("image", {{"entity", entity().label()}, {"enabled", enabled()}});
}

// --- Slider -------------------------------------------------------------------------

void Slider::describe(TypeBuilder<Slider>& t) {
    t.field("value", &Slider::value_);
    t.field("minValue", &Slider::minValue);
    t.field("maxValue", &Slider::maxValue);
    t.field("onValueChanged", &Slider::onValueChanged);
    describe_layout(t);
    t.op("SetValue", &Slider::SetValue);
    t.check([](const Slider& s, LoadContext& ctx) {
        // Equal bounds are accepted; the slider then has a single value.
        if (s.minValue > s.maxValue) detail::load_error(ctx, "minValue is above maxValue");
    });
}

double Slider::clamp(double v) const noexcept {
    // Every comparison with NaN is false, so the negated test sends NaN to minValue, where `v <
    // minValue` would let it through.
    if (!(v >= minValue)) return minValue;  // also NaN
    if (v > maxValue) return maxValue;
    return v;
}

void Slider::set_value(double v) {
    // Clamping comes before the comparison: a slider at its maximum of 1 that is set to 5 becomes
    // 1 again and neither traces nor fires.
    v = clamp(v);
    if (v == value_) return;
    // Stored before the event, so handlers read the new value, and one that sets the same value
    // again stops at the comparison above instead of recursing.
    value_ = v;
    Trace& t = run().trace();
    if (t.enabled()) t.emit("slider", {{"entity", entity().label()}, {"value", value_}});
    onValueChanged.fire(value_);
}

GS_REGISTER_COMPONENT(Text)
GS_REGISTER_COMPONENT(Button)
GS_REGISTER_COMPONENT(Image)
GS_REGISTER_COMPONENT(Slider)

}  // namespace gs
