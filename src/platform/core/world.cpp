/*
 * Owns a scene's entities and drives their components from creation to destruction. Entities and
 * components are reached through slots, and an id pairs a slot's index with its generation, so an
 * id kept after the object is gone resolves to null. A tree is first built without hooks;
 * bring_to_life then activates it, which runs Awake and OnEnable and queues Start for
 * run_pending_starts. Destruction is queued too: flush_destructions runs the last hooks, takes the
 * dying objects out of the lists that point at them, and only then frees them.
 */
#include "platform/core/world.h"

#include "platform/core/run.h"
#include "platform/core/registry.h"

#include <algorithm>

namespace gs {

World::World(Run& run) : run_(&run) {}

// Components keep their own pointer to the run, so each registered one is changed along with the
// world's.
void World::rebind(Run& run) noexcept {
    run_ = &run;
    for (const ComponentSlot& s : component_slots_)
        if (s.component) s.component->run_ = &run;
}

World::~World() { clear(); }

// --- Building ----------------------------------------------------------------

Entity& World::create_entity(std::string name, Entity* parent, std::string scene_id, std::string tag) {
    std::uint32_t index;
    // Freed slots are used before the array grows. If slot 3 was freed at generation 4, the new
    // entity gets index 3 with generation 5, and the old id no longer matches.
    if (!free_entity_slots_.empty()) {
        index = free_entity_slots_.back();
        free_entity_slots_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(entity_slots_.size());
        entity_slots_.push_back({});
    }
    // Taken only after push_back, which may move the whole array.
    EntitySlot& slot = entity_slots_[index];
    slot.entity.reset(new Entity(*this));  // Entity's constructor is private to the world
    Entity& e = *slot.entity;
    e.id_ = EntityId{index, slot.generation};
    e.name_ = std::move(name);
    e.scene_id_ = std::move(scene_id);
    e.tag_ = std::move(tag);
    if (parent) {
        e.parent_ = parent;
        parent->children_.push_back(&e);
    } else {
        roots_.push_back(&e);
    }
    ++live_entities_;
    // The tag picks the bucket, so it has to be set by now.
    tag_add(e);
    return e;
}

// On an entity that is inactive or still being built, the component is only registered;
// activate_subtree wakes it later. The entity owns the component, so the returned reference lasts
// as long as the component does.
Component& World::add_component(Entity& e, const ComponentType& type) {
    std::unique_ptr<Component> c = type.create();
    Component& ref = *c;
    // Binding comes before any hook, so Awake already finds the fields bound.
    for (const auto& f : type.fields)
        if (f.bind) f.bind(ref);
    register_component(e, std::move(c), type);
    // Added to an entity of the live scene: it joins in at once.
    if (e.in_world_ && e.active_in_hierarchy_) {
        ref.born_ = true;
        if (auto* b = dynamic_cast<Behaviour*>(&ref)) {
            b->awake_ = true;
            if (observer_) observer_->on_created(*b);
            if (b->hooks_ & kHookAwake) {
                note_hook(*b, kHookAwake);
                b->Awake();
            }
            // Awake may have disabled the behaviour or switched its entity off, so the state is
            // read again before OnEnable.
            if (b->enabled_ && e.active_in_hierarchy_ && !b->dying_) enable_behaviour(*b);
        } else {
            update_live(ref);
        }
    }
    return ref;
}

// The counts are added to what is there: with 2 components present, asking for 3 makes room for at
// least 5.
void World::reserve(Entity& e, std::size_t components, std::size_t children) {
    e.components_.reserve(e.components_.size() + components);
    e.children_.reserve(e.children_.size() + children);
}

// Gives the component its id and back pointers and enters it in the list of each pass it takes
// part in. The slot and those lists hold plain pointers; only the entity owns the component.
void World::register_component(Entity& e, std::unique_ptr<Component> c, const ComponentType& type) {
    std::uint32_t index;
    if (!free_component_slots_.empty()) {
        index = free_component_slots_.back();
        free_component_slots_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(component_slots_.size());
        component_slots_.push_back({});
    }
    ComponentSlot& slot = component_slots_[index];
    slot.component = c.get();
    c->id_ = ComponentId{index, slot.generation};
    c->entity_ = &e;
    c->run_ = run_;
    c->world_ = this;
    c->type_ = &type;
    if (auto* b = dynamic_cast<Behaviour*>(c.get())) {
        b->hooks_ = type.hooks;
        // Hook order within a pass is creation order: scene-file order, depth
        // first, components in file order; later entities come after.
        if (b->hooks_ & kHookUpdate) update_list_.push_back(b);
        if (b->hooks_ & kHookLateUpdate) late_update_list_.push_back(b);
        if (b->hooks_ & kHookFixedUpdate) fixed_update_list_.push_back(b);
        if (b->hooks_ & kHookRenderImage) render_list_.push_back(b);
    } else if (type.ticks) {
        tick_list_.push_back(c.get());
    }
    // Moving the unique_ptr does not move the object, so the pointers stored above stay valid.
    e.components_.push_back(std::move(c));
}

// The whole tree is marked in_world_ before the first hook runs. A hook that switches or moves a
// part not yet reached then gets the full effect, not just a changed flag.
void World::bring_to_life(Entity& root) {
    // Only flags change below, no hook runs: one list serves every call.
    thread_local std::vector<Entity*> stack;
    stack.assign(1, &root);
    while (!stack.empty()) {
        Entity* e = stack.back();
        stack.pop_back();
        e->in_world_ = true;
        for (Entity* c : e->children_) stack.push_back(c);
    }
    // An inactive part is born later, at its first activation in hierarchy.
    if (root.parent_ == nullptr || root.parent_->active_in_hierarchy_) activate_subtree(root);
}

// --- Lookup ------------------------------------------------------------------

Entity* World::resolve(EntityId id) const noexcept {
    // The range test also covers ids from before forget_unborn_scene, which empties the slot
    // arrays.
    if (id.is_null() || id.index >= entity_slots_.size()) return nullptr;
    const EntitySlot& s = entity_slots_[id.index];
    if (s.generation != id.generation || !s.entity) return nullptr;
    return s.entity.get();
}

Component* World::resolve(ComponentId id) const noexcept {
    if (id.is_null() || id.index >= component_slots_.size()) return nullptr;
    const ComponentSlot& s = component_slots_[id.index];
    if (s.generation != id.generation) return nullptr;
    return s.component;
}

// Visits parents before children, inactive entities included, without recursion. Children are
// pushed in reverse so that the first is popped first: A with children B and C is visited as A, B,
// C. They are read after fn returns, so children that fn adds to the visited entity are visited
// too. fn must not free an entity still waiting on the stack.
void World::for_each_entity(const std::function<void(Entity&)>& fn) const {
    std::vector<Entity*> stack(roots_.rbegin(), roots_.rend());
    while (!stack.empty()) {
        Entity* e = stack.back();
        stack.pop_back();
        fn(*e);
        for (auto it = e->children_.rbegin(); it != e->children_.rend(); ++it) stack.push_back(*it);
    }
}

// With duplicate ids the first in scene order wins. The walk has no early exit, so it covers the
// whole tree even after a match.
Entity* World::find_by_scene_id(std::string_view id) const {
    Entity* found = nullptr;
    for_each_entity([&](Entity& e) {
        if (!found && e.scene_id_ == id) found = &e;
    });
    return found;
}

// Inactive entities are found too, unlike in the tag lookups; the first match in scene order wins.
Entity* World::find_by_name(std::string_view name) const {
    Entity* found = nullptr;
    for_each_entity([&](Entity& e) {
        if (!found && e.name_ == name) found = &e;
    });
    return found;
}

int World::count_active_with_tag(std::string_view tag) const noexcept {
    auto it = tags_.find(tag);
    if (it == tags_.end()) return 0;
    int n = 0;
    // The flags are 0 or 1, so their sum is the count: 1, 0, 1 gives 2.
    for (const std::uint8_t a : it->second.active) n += a;
    return n;
}

// tag_add appends, so of several active entities the one that took the tag first is returned.
Entity* World::find_active_with_tag(std::string_view tag) const noexcept {
    auto it = tags_.find(tag);
    if (it == tags_.end()) return nullptr;
    const TagBucket& b = it->second;
    for (std::size_t i = 0; i < b.entities.size(); ++i)
        if (b.active[i]) return b.entities[i];
    return nullptr;
}

void World::find_active_with_tag(std::string_view tag, std::vector<Entity*>& out) const {
    // Cleared before the lookup, so an unknown tag leaves no old results behind.
    out.clear();
    auto it = tags_.find(tag);
    if (it == tags_.end()) return;
    const TagBucket& b = it->second;
    for (std::size_t i = 0; i < b.entities.size(); ++i)
        if (b.active[i]) out.push_back(b.entities[i]);
}

// An entity's tag_index_ must equal its position in the bucket, as tag_remove and set_in_hierarchy
// use it without searching. After an erase, all positions from there on have shifted.
void TagBucket::reindex(std::size_t from) {
    for (std::size_t i = from; i < entities.size(); ++i) entities[i]->tag_index_ = static_cast<std::uint32_t>(i);
}

// The bucket's two arrays run in step: active[i] belongs to entities[i]. The flag is taken from
// the entity, so an active entity that changes its tag is found under the new one at once.
void World::tag_add(Entity& e) {
    auto it = tags_.find(std::string_view(e.tag_));
    if (it == tags_.end()) it = tags_.emplace(e.tag_, TagBucket{}).first;
    TagBucket& b = it->second;
    e.tag_bucket_ = &b;
    e.tag_index_ = static_cast<std::uint32_t>(b.entities.size());
    b.entities.push_back(&e);
    b.active.push_back(e.active_in_hierarchy_ ? 1 : 0);
}

// Erasing keeps the order of the others, which the lookups depend on, at the cost of renumbering:
// with index 1 of 4 removed, 2 and 3 become 1 and 2. Without a bucket there is nothing to do.
void World::tag_remove(Entity& e) {
    TagBucket* b = e.tag_bucket_;
    if (!b) return;
    const std::size_t i = e.tag_index_;
    b->entities.erase(b->entities.begin() + static_cast<std::ptrdiff_t>(i));
    b->active.erase(b->active.begin() + static_cast<std::ptrdiff_t>(i));
    b->reindex(i);
    e.tag_bucket_ = nullptr;
}

// The flag and its copy in the tag bucket must change together, or tag lookups would disagree with
// the hierarchy.
void World::set_in_hierarchy(Entity& e, bool on) noexcept {
    e.active_in_hierarchy_ = on;
    if (e.tag_bucket_) e.tag_bucket_->active[e.tag_index_] = on ? 1 : 0;
}

// --- Changes -----------------------------------------------------------------

void World::trace_active(const Entity& e) {
    if (!e.in_world_) return;  // a scene being built is not a change anyone sees
    Trace& t = run_->trace();
    if (t.enabled()) t.emit("active", {{"entity", e.label()}, {"active", e.active_self_}});
}

// Changes the entity's own switch; hooks run only if its state in the hierarchy changes as well.
// Under an inactive parent the switch is just remembered, and activate_subtree reads it when the
// parent comes on.
void World::set_active(Entity& e, bool on) {
    if (e.active_self_ == on || e.dying_) return;
    e.active_self_ = on;
    trace_active(e);
    // Entities still being built change only their flag.
    if (!e.in_world_) return;
    const bool parent_active = e.parent_ == nullptr || e.parent_->active_in_hierarchy_;
    if (!parent_active) return;
    if (on) activate_subtree(e);
    else deactivate_subtree(e);
}

void World::enable_behaviour(Behaviour& b) {
    if (b.hooks_ & kHookOnEnable) {
        note_hook(b, kHookOnEnable);
        b.OnEnable();
    }
    // Start is queued, not run here. The two flags keep a behaviour that is disabled and enabled
    // again from being queued twice or started twice. If OnEnable switched it off again,
    // run_pending_starts notices.
    if (!b.started_ && !b.start_queued_) {
        b.start_queued_ = true;
        start_queue_.push_back(&b);
    }
}

// Serves the components that are not behaviours; those keep live_ in step with their hooks
// themselves. The callback runs only when the combined state changes, so disabling a component on
// an inactive entity does not report it again.
void World::update_live(Component& c) {
    const bool live = c.born_ && !c.dying_ && c.enabled_ && c.entity_->active_in_hierarchy_;
    if (live == c.live_) return;
    // Stored before the callback, so a nested call with the same state returns early.
    c.live_ = live;
    c.on_live_changed(live);
}

// Works from the parent down: an entity runs its components' hooks before its children are
// reached, and one whose own switch is off keeps its whole subtree inactive. An entity already
// active returns at once, so its hooks do not run again.
void World::activate_subtree(Entity& e) {
    if (!e.active_self_ || e.dying_) return;
    if (e.parent_ && !e.parent_->active_in_hierarchy_) return;
    if (e.active_in_hierarchy_) return;
    // Set before the hooks, because update_live reads it and a nested activation of this entity
    // must return early.
    set_in_hierarchy(e, true);
    // Hooks may add components or children: walk by index.
    for (std::size_t i = 0; i < e.components_.size(); ++i) {
        Component* c = e.components_[i].get();
        if (!e.active_in_hierarchy_) break;  // a hook switched the entity off again
        if (auto* b = dynamic_cast<Behaviour*>(c)) {
            b->born_ = true;
            if (!b->awake_) {
                // Set before Awake, which runs once in a behaviour's life; later activations run
                // only OnEnable.
                b->awake_ = true;
                if (observer_) observer_->on_created(*b);
                if (b->hooks_ & kHookAwake) {
                    note_hook(*b, kHookAwake);
                    b->Awake();
                }
            }
            if (b->enabled_ && e.active_in_hierarchy_ && !b->dying_) {
                b->live_ = true;
                enable_behaviour(*b);
            }
        } else {
            c->born_ = true;
            update_live(*c);
        }
    }
    // If a hook below switches this entity off, the children not yet reached stay inactive.
    for (std::size_t i = 0; i < e.children_.size(); ++i) {
        if (!e.active_in_hierarchy_) break;
        activate_subtree(*e.children_[i]);
    }
}

// The flag drops before the hooks, so OnDisable already sees the entity as inactive and tag
// lookups pass over it.
void World::deactivate_subtree(Entity& e) {
    if (!e.active_in_hierarchy_) return;
    set_in_hierarchy(e, false);
    for (std::size_t i = 0; i < e.components_.size(); ++i) {
        Component* c = e.components_[i].get();
        if (auto* b = dynamic_cast<Behaviour*>(c)) {
            // A behaviour that was disabled earlier is not live and gets no second OnDisable.
            if (b->live_) {
                b->live_ = false;
                if (b->hooks_ & kHookOnDisable) {
                    note_hook(*b, kHookOnDisable);
                    b->OnDisable();
                }
            }
            // Deactivation cancels the behaviour's routines (disabling does not).
            run_->routines().stop_owner(b->id_);
        } else {
            update_live(*c);
        }
    }
    for (std::size_t i = 0; i < e.children_.size(); ++i) deactivate_subtree(*e.children_[i]);
}

// While the entity is inactive in the hierarchy, a behaviour changes only its flag, which
// activate_subtree reads later.
void World::set_enabled(Component& c, bool on) {
    if (c.enabled_ == on || c.dying_) return;
    c.enabled_ = on;
    if (auto* b = dynamic_cast<Behaviour*>(&c)) {
        if (!b->born_ || !b->entity_->active_in_hierarchy_) return;
        if (on) {
            // Set before OnEnable runs, so that a behaviour which disables itself there still gets
            // its OnDisable.
            b->live_ = true;
            enable_behaviour(*b);
        } else if (b->live_) {
            b->live_ = false;
            if (b->hooks_ & kHookOnDisable) {
                note_hook(*b, kHookOnDisable);
                b->OnDisable();
            }
        }
    } else {
        // Reported for a change of the switch even on an inactive entity, where update_live sees
        // no difference.
        if (c.entity_->in_world_) c.on_enabled_changed();
        update_live(c);
    }
}

void World::set_tag(Entity& e, std::string tag) {
    if (e.tag_ == tag) return;
    // The old bucket must be left before the new tag is set and its bucket joined. The entity goes
    // to the end of the new bucket, so it comes last in tag lookups.
    tag_remove(e);
    e.tag_ = std::move(tag);
    tag_add(e);
}

// Moves the entity to the end of its new parent's children, or of the roots when parent is null. A
// parent that is the entity itself or lies below it is refused without a warning.
void World::set_parent(Entity& e, Entity* parent) {
    if (parent == e.parent_ || parent == &e) return;
    for (Entity* p = parent; p; p = p->parent_)
        if (p == &e) return;  // would make a cycle
    if (e.parent_) std::erase(e.parent_->children_, &e);
    else std::erase(roots_, &e);
    e.parent_ = parent;
    e.touch_pose();
    if (parent) parent->children_.push_back(&e);
    else roots_.push_back(&e);
    if (!e.in_world_) return;
    // Hooks run only if the move changes the state in the hierarchy: going from an inactive parent
    // to an active one activates an entity whose own switch is on, and the reverse move
    // deactivates it.
    const bool should = e.active_self_ && (parent == nullptr || parent->active_in_hierarchy_);
    if (should && !e.active_in_hierarchy_) activate_subtree(e);
    else if (!should && e.active_in_hierarchy_) deactivate_subtree(e);
}

// The entity stays in place until the next flush. A repeated request is dropped by the flag, and
// descendants need no request of their own, since teardown reaches them.
void World::destroy(Entity& e) {
    if (e.destroy_pending_ || e.dying_) return;
    e.destroy_pending_ = true;
    pending_destroy_.push_back(&e);
    Trace& t = run_->trace();
    if (t.enabled() && !clearing_) t.emit("destroy", {{"entity", e.label()}});
}

// Runs the last hooks but frees nothing: teardown_order_ collects the entities for free_batch. A
// live behaviour gets OnDisable before OnDestroy, and one that never woke gets neither.
void World::teardown(Entity& e) {
    // Pre-order: the entity, then its descendants.
    e.dying_ = true;
    teardown_order_.push_back(&e);
    for (auto& c : e.components_) {
        c->dying_ = true;
        if (auto* b = dynamic_cast<Behaviour*>(c.get())) {
            if (b->live_) {
                b->live_ = false;
                if (b->hooks_ & kHookOnDisable) {
                    note_hook(*b, kHookOnDisable);
                    b->OnDisable();
                }
            }
            if (b->awake_ && (b->hooks_ & kHookOnDestroy)) {
                note_hook(*b, kHookOnDestroy);
                b->OnDestroy();
            }
            // Comes after the hooks, so that routines started in OnDisable or OnDestroy are
            // cancelled as well.
            run_->routines().stop_owner(b->id_);
        } else {
            if (c->live_) {
                c->live_ = false;
                c->on_live_changed(false);
            }
            if (c->born_) c->on_destroyed();
        }
    }
    // A child destroyed in its own right may have been torn down already; the test keeps its hooks
    // from running twice.
    for (std::size_t i = 0; i < e.children_.size(); ++i)
        if (!e.children_[i]->dying_) teardown(*e.children_[i]);
    // Unlike in deactivate_subtree, the flag drops last, so the hooks of the whole subtree still
    // see the state from before.
    set_in_hierarchy(e, false);
}

void World::free_entity(Entity& e) {
    // The tag index, the parent's child list and the roots no longer hold it (free_batch).
    for (auto& c : e.components_) {
        ComponentSlot& s = component_slots_[c->id_.index];
        s.component = nullptr;
        ++s.generation;
        free_component_slots_.push_back(c->id_.index);
    }
    --live_entities_;
    const std::uint32_t index = e.id_.index;
    EntitySlot& slot = entity_slots_[index];
    ++slot.generation;
    free_entity_slots_.push_back(index);
    // Destroys e and the components it owns, so nothing may read e after this.
    slot.entity.reset();
}

// Has to run between teardown and freeing, because the tests read dying_ through the stored
// pointers. The hook passes walk these lists by index, so erasing during a pass would shift
// entries past it.
void World::compact_lists() {
    auto dead = [](const Behaviour* b) { return b->dying_; };
    std::erase_if(update_list_, dead);
    std::erase_if(late_update_list_, dead);
    std::erase_if(fixed_update_list_, dead);
    std::erase_if(render_list_, dead);
    std::erase_if(start_queue_, dead);
    std::erase_if(tick_list_, [](const Component* c) { return c->dying_; });
}

void World::flush_destructions() {
    if (pending_destroy_.empty()) return;
    // Hooks run by the teardown may ask for more destructions: repeat.
    while (!pending_destroy_.empty()) {
        std::vector<Entity*> batch;
        // The swap leaves an empty queue for requests made by hooks, so the batch being walked
        // does not change.
        batch.swap(pending_destroy_);
        for (Entity* e : batch)
            if (!e->dying_) teardown(*e);
    }
    compact_lists();
    // Freed only after the last round, so an entity torn down in an early round can still be read
    // by hooks of a later one.
    free_batch(teardown_order_);
    teardown_order_.clear();
}

// Expects every entity in order to be marked dying. Removing 100 children of one parent this way
// takes one pass over its list, not 100.
void World::free_batch(std::vector<Entity*>& order) {
    auto dying = [](const Entity* e) { return e->dying_; };
    // Each list that holds a dying entity is filtered once.
    std::vector<Entity*> parents;
    std::vector<TagBucket*> buckets;
    for (Entity* e : order) {
        // A dying parent needs no filtering, as its list goes with it.
        if (e->parent_ && !e->parent_->dying_) parents.push_back(e->parent_);
        if (e->tag_bucket_) buckets.push_back(e->tag_bucket_);
    }
    // unique drops only equal neighbours, hence the sort. Ten dying siblings enter their parent
    // ten times, and one entry is left.
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    std::sort(buckets.begin(), buckets.end());
    buckets.erase(std::unique(buckets.begin(), buckets.end()), buckets.end());
    for (Entity* p : parents) std::erase_if(p->children_, dying);
    for (TagBucket* b : buckets) {
        // Filter both arrays in step, then renumber what is left.
        std::size_t w = 0;
        for (std::size_t r = 0; r < b->entities.size(); ++r) {
            if (b->entities[r]->dying_) continue;
            // Survivors move down in order: A, B, C with B dying becomes A, C, and C's index goes
            // from 2 to 1.
            b->entities[w] = b->entities[r];
            b->active[w] = b->active[r];
            ++w;
        }
        b->entities.resize(w);
        b->active.resize(w);
        b->reindex(0);
    }
    std::erase_if(roots_, dying);
    // Children first so that no parent is freed before its children.
    for (auto it = order.rbegin(); it != order.rend(); ++it) free_entity(**it);
}

void World::clear() {
    // The whole scene goes: its entities' destruction is not traced one by one.
    clearing_ = true;
    // destroy only queues, so roots_ does not change during the walk.
    for (Entity* r : roots_) destroy(*r);
    // Teardown hooks may create entities; they are destroyed in turn.
    for (int guard = 0; guard < 8 && (!pending_destroy_.empty() || !roots_.empty()); ++guard) {
        flush_destructions();
        for (Entity* r : roots_) destroy(*r);
    }
    clearing_ = false;
    start_queue_.clear();
    warned_.clear();
    scene_ids.clear();
}

// Takes only the roots that are not yet in the world, with everything below them.
void World::discard_unborn() {
    // Unborn trees run no hooks: free them directly.
    std::vector<Entity*> order;
    for (Entity* r : roots_) {
        if (r->in_world_) continue;
        std::vector<Entity*> stack{r};
        while (!stack.empty()) {
            Entity* e = stack.back();
            stack.pop_back();
            e->dying_ = true;
            for (auto& c : e->components_) c->dying_ = true;
            // A parent is listed before its children, which the reverse walk in free_batch relies
            // on.
            order.push_back(e);
            for (Entity* ch : e->children_) stack.push_back(ch);
        }
    }
    if (order.empty()) return;
    // Registration already put these components in the hook and tick lists, so they must leave
    // them before they are freed.
    compact_lists();
    free_batch(order);
}

void World::forget_unborn_scene() {
    discard_unborn();
    // The slots own the entities, so clearing them while any is left would destroy it. Once they
    // are empty, indices start again from 0.
    if (live_entities_ != 0) return;
    entity_slots_.clear();
    free_entity_slots_.clear();
    component_slots_.clear();
    free_component_slots_.clear();
    roots_.clear();
    tags_.clear();
    scene_ids.clear();
}

// --- Hook passes ---------------------------------------------------------------

void World::run_pending_starts() {
    // Start every behaviour that became ready; repeat while Starts make more.
    while (!start_queue_.empty()) {
        start_batch_.clear();
        // A Start that enables another behaviour appends to start_queue_, not to the batch being
        // walked; the outer loop then picks it up in the same call.
        start_batch_.swap(start_queue_);
        for (std::size_t i = 0; i < start_batch_.size(); ++i) {
            Behaviour* b = start_batch_[i];
            // Cleared before the checks, so that enable_behaviour can queue a behaviour that is
            // skipped here.
            b->start_queued_ = false;
            if (b->started_ || b->dying_) continue;
            if (!b->enabled_ || !b->entity_->active_in_hierarchy_) continue;  // queued again at its next OnEnable
            // Set even without a Start hook, since the update passes wait for it, and before Start
            // runs, so that enabling the behaviour in there does not queue it again.
            b->started_ = true;
            if (b->hooks_ & kHookStart) {
                note_hook(*b, kHookStart);
                b->Start();
            }
        }
    }
    start_batch_.clear();
}

namespace {
// Requiring started keeps the per-frame hooks from running before Start.
inline bool runnable(const Behaviour* b, bool started, bool enabled, bool active) {
    (void)b;
    return started && enabled && active;
}
}  // namespace

// Walks by index and reads the size each time, because a hook that adds a component may grow the
// list and move its storage.
void World::run_fixed_update() {
    for (std::size_t i = 0; i < fixed_update_list_.size(); ++i) {
        Behaviour* b = fixed_update_list_[i];
        if (runnable(b, b->started_, b->enabled_, b->entity_->active_in_hierarchy_) && !b->dying_) {
            note_hook(*b, kHookFixedUpdate);
            b->FixedUpdate();
        }
    }
}

// A behaviour added during the pass is reached at the end of the list but skipped, as its Start is
// still queued.
void World::run_update() {
    for (std::size_t i = 0; i < update_list_.size(); ++i) {
        Behaviour* b = update_list_[i];
        if (runnable(b, b->started_, b->enabled_, b->entity_->active_in_hierarchy_) && !b->dying_) {
            note_hook(*b, kHookUpdate);
            b->Update();
        }
    }
}

// The flags are read anew, so a behaviour switched off earlier in this pass or before it is
// skipped.
void World::run_late_update() {
    for (std::size_t i = 0; i < late_update_list_.size(); ++i) {
        Behaviour* b = late_update_list_[i];
        if (runnable(b, b->started_, b->enabled_, b->entity_->active_in_hierarchy_) && !b->dying_) {
            note_hook(*b, kHookLateUpdate);
            b->LateUpdate();
        }
    }
}

// For components that are not behaviours and whose type asks for ticks. live_ alone is enough
// here: it already combines enabled, active and not dying.
void World::run_engine_ticks(double scaled_dt, double unscaled_dt) {
    for (std::size_t i = 0; i < tick_list_.size(); ++i) {
        Component* c = tick_list_[i];
        if (c->live_) c->tick(scaled_dt, unscaled_dt);
    }
}

// --- Warnings --------------------------------------------------------------------

void World::warn_once(const std::string& message) {
    // The full text is the key, so the same trouble on two differently labelled entities is logged
    // twice. clear() empties the record, after which a message can appear again.
    if (warned_.emplace(message, true).second) run_->log_warning(message);
}

// was_set tells a reference whose target is not there from one that was never filled in. Without
// an owner the message starts with "a reference", and without a field name that part is left out.
void World::warn_missing(const RefOrigin& origin, std::string_view what, std::string_view action, bool was_set) {
    std::string msg;
    if (origin.owner) {
        msg += std::string(origin.owner->type_name());
        msg += " on '" + origin.owner->entity().label() + "'";
    } else {
        msg += "a reference";
    }
    if (origin.field) msg += std::string(": field '") + origin.field + "'";
    msg += was_set ? " refers to no " : " is not set: it names no ";
    msg += what;
    msg += " (";
    msg += action;
    msg += " ignored)";
    warn_once(msg);
}

// The first request for a kind creates its empty list; later requests with the same name find that
// list by a linear search.
std::vector<Component*>& World::live_list(std::string_view kind) {
    for (auto& [k, list] : live_lists_)
        if (k == kind) return list;
    return live_lists_.emplace_back(std::string(kind), std::vector<Component*>{}).second;
}

}  // namespace gs
