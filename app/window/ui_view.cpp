/*
 * Turns the scene's live interface elements into a flat list of screen rects, draws that list and
 * finds which button or slider lies under a point. UiView::layout collects the entities in scene
 * order and runs them through a Placer, which appends to items_. The list's order is the stacking
 * order: draw goes forwards through it, and the hit tests go backwards so that the element on top
 * is found first. The items hold plain pointers to components and entities, so the layout must be
 * made again before it is used once any of those may be gone.
 */
#include "window/ui_view.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/media/ui.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <map>

namespace gs::window {

namespace {

// Element sizes, offsets and font sizes count in lines of a picture this high. At 1080 lines the
// scale is 1.5, so a button 200 wide takes 300 pixels; the window's width does not affect the
// scale.
constexpr float kReferenceHeight = 720.f;

// Gives the anchor as fractions of width and height from the top left, y downwards. Auto falls
// through to the centre, but the Placer handles Auto itself before it calls place().
std::pair<float, float> anchor_point(UiAnchor a) {
    switch (a) {
        case UiAnchor::TopLeft: return {0.f, 0.f};
        case UiAnchor::Top: return {0.5f, 0.f};
        case UiAnchor::TopRight: return {1.f, 0.f};
        case UiAnchor::Left: return {0.f, 0.5f};
        case UiAnchor::Right: return {1.f, 0.5f};
        case UiAnchor::BottomLeft: return {0.f, 1.f};
        case UiAnchor::Bottom: return {0.5f, 1.f};
        case UiAnchor::BottomRight: return {1.f, 1.f};
        case UiAnchor::Auto:
        case UiAnchor::Center: break;
    }
    return {0.5f, 0.5f};
}

// Null counts as not live, so the result of get_component can be passed straight in.
bool live(const Component* c) { return c && c->is_active_and_enabled(); }

std::string lower(std::string s) {
    // The cast to unsigned char is needed: std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can have.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The picture an Image shows: its sprite, else one its entity is named for
// (a level's "crosshair" and "handIcon" entities), else none.
std::string image_sprite(const Image& i) {
    // A sprite name of its own wins even if draw() has no shape for it; such an image is placed
    // like a sprite but drawn as a filled rect.
    if (!i.sprite.empty()) return i.sprite;
    // The label is tried before the name, each as a lower-case substring search: "handIcon"
    // becomes "handicon" and gives "hand".
    for (const std::string* n : {&i.entity().label(), &i.entity().name()}) {
        const std::string l = lower(*n);
        if (l.find("crosshair") != std::string::npos) return "crosshair";
        if (l.find("hand") != std::string::npos) return "hand";
    }
    return {};
}

namespace {

}  // namespace

// The item must be a Slider, since the cast is unchecked. A pointer past either end gives the
// minimum or maximum, and a rect without width gives the minimum. With a track from x 100, 200
// wide, and a range of 0 to 10, x 150 gives 2.5.
double UiView::slider_value_at(const UiItem& item, float x) {
    const auto* s = static_cast<const Slider*>(item.component);
    const double t = item.rect.w > 0 ? std::clamp((x - item.rect.x) / item.rect.w, 0.f, 1.f) : 0.0;
    return s->minValue + t * (s->maxValue - s->minValue);
}

namespace {

// An entity in scene order with its live elements.
struct UiNode {
    const Entity* e;
    // Null in these four means that the entity has no such element or that it is not live.
    const Text* text = nullptr;
    const Button* button = nullptr;
    const Image* image = nullptr;
    const Slider* slider = nullptr;
};

// The elements of one layout pass placed in turn: unplaced buttons and
// sliders in a middle column, unplaced texts in a column from the top (below
// the texts placed along it),
// labels and unplaced images in the rect of their entity (or a parent's).
struct Placer {
    // The item list and the counter are references to the view's own members, so results land
    // there directly. start_column and start_texts must run before the first element is placed, as
    // they set where the two columns begin.
    Placer(Gpu& g, std::vector<UiItem>& out, int& count, float width, float height, float scale)
        : gpu(g), items(out), interactive(count), W(width), H(height), k(scale), gap(14.f * scale), text_y(28.f * scale) {}

    Gpu& gpu;
    std::vector<UiItem>& items;
    int& interactive;
    float W, H, k;
    float gap;
    float column_y = 0.f;
    float text_y;
    // Rects that labels and auto images of an entity or its children use.
    std::map<const Entity*, Rect> owners;

    // A font size of zero or less counts as 1, and the scaled result is again at least one pixel.
    [[nodiscard]] int font_px(const UiElement& e) const {
        return std::max(1, static_cast<int>(std::lround(std::max(1, e.fontSize) * k)));
    }
    // The element's own anchor point is put on the same point of the screen and then moved by its
    // position. For TopRight at 1280 pixels and scale 1, a width of 100 and a position x of -20
    // give a left edge of 1280 - 20 - 100 = 1160, so the right edge stays 20 from the border.
    [[nodiscard]] Rect place(const UiElement& e, float w, float h) const {
        const auto [ax, ay] = anchor_point(e.anchor);
        return Rect{ax * W + static_cast<float>(e.position.x) * k - ax * w, ay * H + static_cast<float>(e.position.y) * k - ay * h, w, h};
    }
    [[nodiscard]] std::pair<float, float> sized(const UiElement& e, float own_w, float own_h) const {
        // The size counts only when both parts are positive: 200 x 0 falls back to the element's
        // own size, which is already in pixels.
        if (e.size.x > 0 && e.size.y > 0) return {static_cast<float>(e.size.x) * k, static_cast<float>(e.size.y) * k};
        return {own_w, own_h};
    }
    // Finds the nearest rect on the way up, starting with the entity itself. Only elements placed
    // earlier in the pass are known. The pointer leads into the map, where later insertions leave
    // it valid.
    [[nodiscard]] const Rect* owner_rect(const Entity* e) const {
        for (; e; e = e->parent())
            if (auto it = owners.find(e); it != owners.end()) return &it->second;
        return nullptr;
    }

    // The whole column is measured before anything is placed, so that it can be centred. Three
    // buttons 60 high at scale 1 make 180 + 2 * 14 = 208, and at 720 lines the column starts at
    // 360 - 104 + 40 = 296. A column too tall for the screen starts at 0.
    void start_column(const std::vector<UiNode>& nodes) {
        float column_h = 0.f;
        int column_n = 0;
        for (const UiNode& n : nodes) {
            const UiElement* c = n.button ? static_cast<const UiElement*>(n.button) : n.slider;
            if (c && c->anchor == UiAnchor::Auto) {
                column_h += static_cast<float>(c->size.y) * k + (column_n ? gap : 0.f);
                ++column_n;
            }
        }
        column_y = std::max(H * 0.5f - column_h * 0.5f + 40.f * k, 0.f);
    }

    // Unplaced texts (a level's messages) stack below the lines placed along
    // the top of the screen (the objective, a counter), not over them.
    void start_texts(const std::vector<UiNode>& nodes) {
        for (const UiNode& n : nodes) {
            if (!n.text) continue;
            const Text& t = *n.text;
            if (t.anchor != UiAnchor::TopLeft && t.anchor != UiAnchor::Top && t.anchor != UiAnchor::TopRight) continue;
            const auto [tw, th] = gpu.measure(t.shown(), font_px(t));
            const auto [w, h] = sized(t, static_cast<float>(tw), static_cast<float>(th));
            const Rect r = place(t, w, h);
            // Only a text that ends within the top quarter pushes the column down. At scale 1 one
            // ending at 50 moves the start from 28 to 62; the lowest such text decides.
            if (r.y + r.h < H * 0.25f) text_y = std::max(text_y, r.y + r.h + 12.f * k);
        }
    }

    // Buttons and sliders first: they give the entity its rect.
    void controls(const UiNode& n) {
        for (const UiElement* c : {static_cast<const UiElement*>(n.button), static_cast<const UiElement*>(n.slider)}) {
            if (!c) continue;
            const float w = static_cast<float>(c->size.x) * k, h = static_cast<float>(c->size.y) * k;
            Rect r;
            if (c->anchor == UiAnchor::Auto) {
                r = {W * 0.5f - w * 0.5f, column_y, w, h};
                column_y += h + gap;
            } else {
                r = place(*c, w, h);
            }
            // Recorded before the entity's image and text are placed, because both look it up to
            // cover or centre on the control.
            owners[n.e] = r;
            const bool is_button = c == n.button;
            items.push_back({is_button ? UiItem::Kind::Button : UiItem::Kind::Slider, c, n.e->label(), r, font_px(*c), n.e, {}, {}});
            // A button that cannot be clicked is still placed and drawn, but not counted.
            if (!is_button || n.button->can_click()) ++interactive;
        }
    }

    void image(const UiNode& n) {
        const Image& i = *n.image;
        Rect r;
        const bool sprite = !image_sprite(i).empty();
        // An unplaced sprite sits in the middle of the screen, 48 units square. An unplaced plain
        // image covers the nearest owner's rect, or the whole screen without one. Neither records
        // a rect, so labels further down still find the button or panel above.
        if (i.anchor == UiAnchor::Auto) {
            if (sprite) {
                const float s = 48.f * k;
                r = {W * 0.5f - s * 0.5f, H * 0.5f - s * 0.5f, s, s};
            } else if (const Rect* o = owner_rect(n.e)) {
                r = *o;
            } else {
                r = {0, 0, W, H};
            }
        } else {
            const auto [w, h] = sized(i, (sprite ? 48.f : 100.f) * k, (sprite ? 48.f : 100.f) * k);
            r = place(i, w, h);
            // The rect of a button or slider on the same entity is kept; otherwise a placed image
            // becomes the panel its children centre on.
            if (!owners.count(n.e)) owners[n.e] = r;
        }
        items.push_back({UiItem::Kind::Image, &i, n.e->label(), r, font_px(i), n.e, {}, {}});
    }

    void text(const UiNode& n) {
        const Text& t = *n.text;
        const int px = font_px(t);
        // A slider's own text is drawn beside its track, with the value.
        if (n.slider && t.anchor == UiAnchor::Auto) {
            // controls() has already added this entity's slider, so it is found near the end of
            // the list. The text moves into that item together with its font size, and no Text
            // item is made.
            for (auto it = items.rbegin(); it != items.rend(); ++it)
                if (it->kind == UiItem::Kind::Slider && it->owner == n.e) {
                    it->slider_text = t.shown();
                    it->font_px = px;
                    return;
                }
        }
        const auto [tw, th] = gpu.measure(t.shown(), px);
        Rect r;
        if (t.anchor == UiAnchor::Auto) {
            // A text inside a button or panel is centred there and may stick out if it is larger;
            // only a text without an owner takes a line of the column.
            if (const Rect* o = owner_rect(n.e)) {
                r = {o->x + (o->w - tw) * 0.5f, o->y + (o->h - th) * 0.5f, static_cast<float>(tw), static_cast<float>(th)};
            } else {
                r = {W * 0.5f - tw * 0.5f, text_y, static_cast<float>(tw), static_cast<float>(th)};
                text_y += th + 8.f * k;
            }
        } else {
            const auto [w, h] = sized(t, static_cast<float>(tw), static_cast<float>(th));
            r = place(t, w, h);
            // Children get the whole box, so it is recorded before r shrinks to the text itself.
            if (!owners.count(n.e)) owners[n.e] = r;
            // The text is centred in a box given by "size".
            r = {r.x + (r.w - tw) * 0.5f, r.y + (r.h - th) * 0.5f, static_cast<float>(tw), static_cast<float>(th)};
        }
        items.push_back({UiItem::Kind::Text, &t, n.e->label(), r, px, n.e, {}, {}});
    }
};

// An entity counts as under itself, so a Text on the button's own entity is found too.
bool is_under(const Entity* e, const Entity* root) {
    for (; e; e = e->parent())
        if (e == root) return true;
    return false;
}

// Buttons that no Text labels take their "label" field.
void label_buttons(const std::vector<UiNode>& nodes, std::vector<UiItem>& items) {
    for (UiItem& it : items) {
        if (it.kind != UiItem::Kind::Button) continue;
        const auto* b = static_cast<const Button*>(it.component);
        if (b->label.empty()) continue;
        bool has_text = false;
        // Any live Text on the button or below it suppresses the field, whatever that text says.
        for (const UiNode& n : nodes) has_text = has_text || (n.text && is_under(n.e, it.owner));
        if (!has_text) it.label = b->label;
    }
}

// The entities in scene order with their live elements; `crosshair` is set
// when an Image shows a built-in picture.
std::vector<UiNode> collect_nodes(Engine& engine, bool& crosshair) {
    std::vector<UiNode> nodes;
    engine.world().for_each_entity([&](Entity& e) {
        if (!e.active_in_hierarchy()) return;
        UiNode n{&e};
        if (auto* t = e.get_component<Text>(); live(t)) n.text = t;
        if (auto* b = e.get_component<Button>(); live(b)) n.button = b;
        if (auto* i = e.get_component<Image>(); live(i)) n.image = i;
        if (auto* s = e.get_component<Slider>(); live(s)) n.slider = s;
        // This looks at the Image again without the live test, so a disabled one on an active
        // entity also sets the flag. The flag is only ever raised here; layout() clears it first.
        if (auto* i = e.get_component<Image>(); i && !image_sprite(*i).empty()) crosshair = true;
        if (n.text || n.button || n.image || n.slider) nodes.push_back(n);
    });
    return nodes;
}

}  // namespace

// Rebuilds everything from nothing. Clearing the list ends the life of any UiItem pointer that
// button_at or slider_at returned earlier.
void UiView::layout(Engine& engine, Gpu& gpu, int width, int height) {
    items_.clear();
    interactive_ = 0;
    has_crosshair_ = false;
    const float H = static_cast<float>(height);
    const float k = H / kReferenceHeight;
    scale_ = k;
    const std::vector<UiNode> nodes = collect_nodes(engine, has_crosshair_);
    Placer placer(gpu, items_, interactive_, static_cast<float>(width), H, k);
    placer.start_column(nodes);
    placer.start_texts(nodes);
    // Within an entity the control comes first, then its image, then its text, so each is stacked
    // over the one before and finds the rect it needs.
    for (const UiNode& n : nodes) {
        placer.controls(n);
        if (n.image) placer.image(n);
        if (n.text) placer.text(n);
    }
    // Needs the finished list, as it only fills in labels on items already there.
    label_buttons(nodes, items_);
}

namespace {

// Channels stop at 1, and alpha stays as it is here and in scaled().
Color lighter(const Color& c, float by) { return {std::min(1.f, c.r + by), std::min(1.f, c.g + by), std::min(1.f, c.b + by), c.a}; }
Color scaled(const Color& c, float f) { return {c.r * f, c.g * f, c.b * f, c.a}; }

void shadowed_text(Gpu& gpu, const std::string& s, int px, float x, float y, const Color& c, float k) {
    // The shadow is offset by whole pixels and by at least one: 3 at 1080 lines. Its alpha follows
    // the text's, so a fading text takes its shadow along.
    const float d = std::max(1.f, std::round(2.f * k));
    gpu.text(s, px, x + d, y + d, {0.f, 0.f, 0.f, 0.6f * c.a});
    gpu.text(s, px, x, y, c);
}

// A range of exactly 0 to 1 reads as a percentage, so 0.256 shows "26 %"; any other range shows
// two decimals, so 2.5 shows "2.50".
std::string slider_value(const Slider& s) {
    if (s.minValue == 0.0 && s.maxValue == 1.0) return std::to_string(static_cast<int>(std::lround(s.value() * 100.0))) + " %";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", s.value());
    return buf;
}

}  // namespace

void UiView::draw(Gpu& gpu, const UiDrawState& state) const {
    const float k = scale_;
    // A button's label goes after the last element of its entity's subtree,
    // so that a lock image over it dims the face but not the words, while a
    // later panel (a dialog) covers both.
    std::vector<std::vector<const UiItem*>> labels_after(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].label.empty()) continue;
        // Finds the last item of the button's subtree. With a button at 0, its lock image at 1 and
        // a separate panel at 2, last is 1: the label is drawn over the lock and under the panel.
        std::size_t last = i;
        for (std::size_t j = i + 1; j < items_.size(); ++j)
            if (is_under(items_[j].owner, items_[i].owner)) last = j;
        labels_after[last].push_back(&items_[i]);
    }
    auto draw_label = [&](const UiItem& it) {
        // The cast holds because label_buttons gives labels to Button items only.
        const auto* b = static_cast<const Button*>(it.component);
        const auto [tw, th] = gpu.measure(it.label, it.font_px);
        const float dy = it.entity == state.pressed && b->can_click() ? 2.f * k : 0.f;
        const Color c = b->interactable ? Color{1.f, 1.f, 1.f, 1.f} : Color{0.7f, 0.7f, 0.72f, 1.f};
        shadowed_text(gpu, it.label, it.font_px, it.rect.x + (it.rect.w - static_cast<float>(tw)) * 0.5f,
                      it.rect.y + (it.rect.h - static_cast<float>(th)) * 0.5f + dy, c, k);
    };
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const UiItem& it = items_[i];
        switch (it.kind) {
            case UiItem::Kind::Button: {
                const auto* b = static_cast<const Button*>(it.component);
                Color face = b->color;
                // A button is kept nearly opaque even if its colour asks for less.
                face.a = std::max(face.a, 0.92f);
                Color edge{1.f, 1.f, 1.f, b->interactable ? 0.35f : 0.12f};
                // Disabled wins over pressed, and pressed over hovered, so a disabled button does
                // not react to the pointer.
                if (!b->interactable) {
                    face = scaled(face, 0.55f);
                } else if (it.entity == state.pressed) {
                    face = scaled(face, 0.7f);  // pressed: darker, the label sinks
                    edge.a = 0.8f;
                } else if (it.entity == state.hovered) {
                    face = lighter(face, 0.14f);  // under the pointer: lit, with a bright edge
                    edge = {1.f, 0.9f, 0.55f, 0.9f};
                }
                gpu.fill(it.rect, face);
                gpu.frame_rect(it.rect, edge, std::max(1.f, 2.f * k));
                break;
            }
            case UiItem::Kind::Slider: {
                const auto* s = static_cast<const Slider*>(it.component);
                const double span = s->maxValue - s->minValue;
                // An empty or reversed range puts the knob at the left end instead of dividing by
                // zero.
                const float t = span > 0 ? static_cast<float>((s->value() - s->minValue) / span) : 0.f;
                // The visible track is the middle 30 % of the rect's height, while slider_at
                // accepts the full height.
                const Rect track{it.rect.x, it.rect.y + it.rect.h * 0.35f, it.rect.w, it.rect.h * 0.3f};
                gpu.fill(track, {0.1f, 0.1f, 0.12f, 0.85f});
                gpu.fill({track.x, track.y, track.w * t, track.h}, s->color);
                const float knob = it.rect.h;
                // The knob is centred on the value, so at either end it sticks out of the rect by
                // 0.3 of the height.
                gpu.fill({it.rect.x + it.rect.w * t - knob * 0.3f, it.rect.y, knob * 0.6f, knob}, {0.95f, 0.95f, 0.95f, 1.f});
                // Its text on the left of the track, the value on the right.
                const Color white{1.f, 1.f, 1.f, 1.f};
                if (!it.slider_text.empty()) {
                    const auto [tw, th] = gpu.measure(it.slider_text, it.font_px);
                    shadowed_text(gpu, it.slider_text, it.font_px, it.rect.x - 18.f * k - static_cast<float>(tw),
                                  it.rect.y + (it.rect.h - static_cast<float>(th)) * 0.5f, white, k);
                }
                const std::string value = slider_value(*s);
                const auto [vw, vh] = gpu.measure(value, it.font_px);
                shadowed_text(gpu, value, it.font_px, it.rect.x + it.rect.w + 18.f * k,
                              it.rect.y + (it.rect.h - static_cast<float>(vh)) * 0.5f, white, k);
                break;
            }
            case UiItem::Kind::Image: {
                const auto* im = static_cast<const Image*>(it.component);
                const float cx = it.rect.x + it.rect.w * 0.5f, cy = it.rect.y + it.rect.h * 0.5f;
                const std::string sprite = image_sprite(*im);
                if (sprite == "crosshair") {
                    // The crosshair and the hand are left out while a menu is up; plain images are
                    // still drawn.
                    if (!state.menu) draw_crosshair(gpu, cx, cy, std::min(it.rect.w, it.rect.h), im->color());
                } else if (sprite == "hand") {
                    if (!state.menu) draw_hand(gpu, cx, cy, std::min(it.rect.w, it.rect.h), im->color());
                } else {
                    gpu.fill(it.rect, im->color());
                }
                break;
            }
            case UiItem::Kind::Text: {
                const auto* t = static_cast<const Text*>(it.component);
                // A thin shadow keeps light text readable on a light view.
                shadowed_text(gpu, t->shown(), it.font_px, it.rect.x, it.rect.y, t->color, k);
                break;
            }
        }
        for (const UiItem* l : labels_after[i]) draw_label(*l);
    }
}

// Buttons that cannot be clicked are passed over, so a clickable one beneath them is found. Images
// and texts do not block the search.
const UiItem* UiView::button_at(float x, float y) const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (it->kind == UiItem::Kind::Button && it->rect.contains(x, y) &&
            static_cast<const Button*>(it->component)->can_click())
            return &*it;
    return nullptr;
}

// Unlike button_at, this also returns a button that cannot be clicked.
const UiItem* UiView::any_button_at(float x, float y) const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (it->kind == UiItem::Kind::Button && it->rect.contains(x, y)) return &*it;
    return nullptr;
}

const UiItem* UiView::slider_at(float x, float y) const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (it->kind == UiItem::Kind::Slider && it->rect.contains(x, y)) return &*it;
    return nullptr;
}

void draw_crosshair(Gpu& gpu, float cx, float cy, float size, const Color& c) {
    // A size of 48 gives bars from 4.8 to 19.2 away from the centre and 2.88 thick; small sizes
    // keep a thickness of 2 pixels.
    const float arm = size * 0.4f, gap = size * 0.1f, t = std::max(2.f, size * 0.06f);
    const Color shadow{0.f, 0.f, 0.f, 0.5f * c.a};
    // The first pass lays the shadow one pixel down and right, and the second draws the colour
    // over it, so the order matters.
    for (int pass = 0; pass < 2; ++pass) {
        const float o = pass == 0 ? 1.f : 0.f;
        const Color& col = pass == 0 ? shadow : c;
        gpu.fill({cx - arm + o, cy - t * 0.5f + o, arm - gap, t}, col);
        gpu.fill({cx + gap + o, cy - t * 0.5f + o, arm - gap, t}, col);
        gpu.fill({cx - t * 0.5f + o, cy - arm + o, t, arm - gap}, col);
        gpu.fill({cx - t * 0.5f + o, cy + gap + o, t, arm - gap}, col);
        gpu.fill({cx - t * 0.5f + o, cy - t * 0.5f + o, t, t}, col);
    }
}

void draw_hand(Gpu& gpu, float cx, float cy, float size, const Color& c) {
    // A palm, four fingers and a thumb.
    const float u = size / 10.f;
    gpu.fill({cx - 2.5f * u, cy - 0.5f * u, 5.f * u, 4.5f * u}, c);
    // Fingers stand 1.3 units apart and are 1 wide, which leaves gaps of 0.3. The outer two start
    // one unit lower; all four reach into the palm, which begins at -0.5.
    for (int f = 0; f < 4; ++f) gpu.fill({cx - 2.5f * u + f * 1.3f * u, cy - 4.f * u + (f == 0 || f == 3 ? u : 0.f), u, 4.f * u}, c);
    gpu.fill({cx + 2.5f * u, cy + 0.2f * u, 1.8f * u, u}, c);
}

}  // namespace gs::window
