/*
 * Holds the registered component types and answers lookups by name or C++ type with a linear
 * search, where the first match wins. The reference helpers go from a component's type to its
 * FieldInfo and run the callback stored there.
 */
#include "platform/core/registry.h"

#include "platform/core/world.h"

namespace gs {

const FieldInfo* ComponentType::field(std::string_view n) const noexcept {
    for (const auto& f : fields)
        if (f.name == n) return &f;
    return nullptr;
}

const OpInfo* ComponentType::op(std::string_view n) const noexcept {
    for (const auto& o : ops)
        if (o.name == n) return &o;
    return nullptr;
}

// The signature must match too, because the arguments travel as a void pointer that the callback
// casts to its own tuple type.
const CallInfo* ComponentType::call(std::string_view n, std::type_index signature) const noexcept {
    for (const auto& c : calls)
        if (c.name == n && c.signature == signature) return &c;
    return nullptr;
}

bool set_reference_field(Component& c, std::string_view field, Entity* target) {
    const FieldInfo* f = c.type().field(field);
    // set_entity is empty for other kinds of field, and calling an empty std::function would
    // throw.
    return f && f->set_entity && f->set_entity(c, target);
}

bool set_reference_field(Component& c, std::string_view field, Component* target) {
    const FieldInfo* f = c.type().field(field);
    return f && f->set_component && f->set_component(c, target);
}

Entity* reference_field_entity(const Component& c, std::string_view field) {
    const FieldInfo* f = c.type().field(field);
    return f && f->get_entity ? f->get_entity(c) : nullptr;
}

ComponentRegistry& ComponentRegistry::instance() {
    // Built on first use, so static registrations in other source files can run in whatever order.
    static ComponentRegistry registry;
    return registry;
}

ComponentType& ComponentRegistry::add(ComponentType t) {
    // Each type has its own heap allocation, so references and pointers to it stay valid as the
    // vector grows.
    types_.push_back(std::make_unique<ComponentType>(std::move(t)));
    return *types_.back();
}

const ComponentType* ComponentRegistry::find(std::string_view name) const noexcept {
    for (const auto& t : types_)
        if (t->name == name) return t.get();
    return nullptr;
}

const ComponentType* ComponentRegistry::find(std::type_index ti) const noexcept {
    for (const auto& t : types_)
        if (t->cpp_type == ti) return t.get();
    return nullptr;
}

namespace detail {

void note_operation(Component& c, const char* name) {
    if (RunObserver* o = c.world().observer()) o->on_operation(c, name);
}

}  // namespace detail

}  // namespace gs
