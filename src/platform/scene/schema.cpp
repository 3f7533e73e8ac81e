/*
 * Builds a JSON Schema for scene files as one ordered JSON value. The top level and the shared
 * definitions for vectors, colors, events and entities are written out by hand. A definition for
 * each registered component type is generated from its fields, custom keys and operations, with
 * kind_schema turning a field's kind into its value schema. The pieces refer to one another
 * through "#/$defs/..." references, so a key of the definitions object and the references to it
 * must change together.
 */
#include "platform/scene/schema.h"

#include "platform/core/registry.h"

#include <algorithm>
#include <cmath>

namespace gs {

namespace {

// Maps a field kind to the schema of its value. A kind that no line here names falls through to
// the empty object, which accepts any value, so a new kind loses checking but does not break the
// schema.
nlohmann::ordered_json kind_schema(const std::string& kind) {
    using J = nlohmann::ordered_json;
    // Brace depth matters here: {{"type", "integer"}} makes an object with one key, while
    // {"string", "null"} makes an array of two strings.
    if (kind == "int") return J{{"type", "integer"}};
    if (kind == "float") return J{{"type", "number"}};
    if (kind == "bool") return J{{"type", "boolean"}};
    if (kind == "string") return J{{"type", "string"}};
    if (kind == "vector3") return J{{"$ref", "#/$defs/vector3"}};
    if (kind == "color") return J{{"$ref", "#/$defs/color"}};
    // Both kinds are written in the file as an entity id, and null stands for no reference.
    if (kind == "entity" || kind == "component") return J{{"type", {"string", "null"}}, {"description", "an entity id"}};
    if (kind == "scene") return J{{"type", "string"}, {"description", "a scene name from game.json"}};
    if (kind == "clip") return J{{"type", {"string", "null"}}, {"description", "a clip name from game.json"}};
    if (kind == "template") return J{{"type", {"string", "null"}}, {"description", "a template name"}};
    if (kind == "event") return J{{"$ref", "#/$defs/event"}};
    if (kind == "list") return J{{"type", "array"}};
    if (kind == "model") return J{{"type", {"string", "null"}}, {"description", "a model file of the game folder (models/NAME.glb)"}};
    return J::object();
}

}  // namespace

nlohmann::ordered_json scene_schema() {
    using J = nlohmann::ordered_json;
    J schema;
    schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
    schema["title"] = "Graveshift scene file";
    schema["type"] = "object";
    // Unknown top-level keys are refused, so a section that a layer registers with
    // add_scene_section must also be listed by hand below, as "navigation" is.
    schema["additionalProperties"] = false;
    schema["properties"] = {{"entities", {{"type", "array"}, {"items", {{"$ref", "#/$defs/entity"}}}}},
                            {"templates", {{"type", "object"}, {"additionalProperties", {{"$ref", "#/$defs/entity"}}}}},
                            {"navigation",
                             {{"type", "object"},
                              {"additionalProperties", false},
                              {"properties",
                               {{"agentRadius", {{"type", "number"}, {"minimum", 0}}},
                                {"agentHeight", {{"type", "number"}, {"exclusiveMinimum", 0}}},
                                {"agentClimb", {{"type", "number"}, {"minimum", 0}}},
                                {"agentMaxSlope", {{"type", "number"}, {"exclusiveMinimum", 0}, {"exclusiveMaximum", 90}}},
                                {"cellSize", {{"type", "number"}, {"exclusiveMinimum", 0}}},
                                {"cellHeight", {{"type", "number"}, {"exclusiveMinimum", 0}}},
                                {"maxAgents", {{"type", "integer"}, {"minimum", 1}, {"maximum", 65535}}}}}}}};

    J defs;
    defs["vector3"] = {{"type", "array"}, {"items", {{"type", "number"}}}, {"minItems", 3}, {"maxItems", 3}};
    // Three or four channels, each from 0 to 1: [1, 0.5, 0] and [1, 0.5, 0, 1] pass, [255, 0, 0]
    // does not.
    defs["color"] = {{"type", "array"}, {"items", {{"type", "number"}, {"minimum", 0}, {"maximum", 1}}}, {"minItems", 3}, {"maxItems", 4}};
    defs["event"] = {{"type", "array"},
                     {"items",
                      {{"type", "object"},
                       {"required", {"target", "component", "op"}},
                       {"additionalProperties", false},
                       {"properties",
                        {{"target", {{"type", "string"}}},
                         {"component", {{"type", "string"}}},
                         {"op", {{"type", "string"}}},
                         {"arg", {{"type", {"boolean", "integer", "number", "string"}}}},
                         {"pass_value", {{"type", "boolean"}}}}}}}};
    // The definition refers to itself through "children", which is how one entry describes trees
    // of any depth.
    defs["entity"] = {{"type", "object"},
                      {"additionalProperties", false},
                      {"properties",
                       {{"id", {{"type", "string"}, {"minLength", 1}}},
                        {"name", {{"type", "string"}}},
                        {"tag", {{"type", "string"}}},
                        {"layer", {{"type", "integer"}, {"minimum", 0}, {"maximum", 31}}},
                        {"active", {{"type", "boolean"}}},
                        {"position", {{"$ref", "#/$defs/vector3"}}},
                        {"rotation", {{"$ref", "#/$defs/vector3"}}},
                        {"scale", {{"$ref", "#/$defs/vector3"}}},
                        {"components", {{"type", "array"}, {"items", {{"$ref", "#/$defs/component"}}}}},
                        {"children", {{"type", "array"}, {"items", {{"$ref", "#/$defs/entity"}}}}}}}};

    std::vector<const ComponentType*> types;
    for (const auto& t : ComponentRegistry::instance().all()) types.push_back(t.get());
    // Sorting by name makes the output independent of the order in which the types were
    // registered.
    std::sort(types.begin(), types.end(), [](const ComponentType* a, const ComponentType* b) { return a->name < b->name; });
    J one_of = J::array();
    for (const ComponentType* t : types) {
        J props;
        // The constant ties this definition to one type name, so a component object can match only
        // the "oneOf" branch that carries its own "type".
        props["type"] = {{"const", t->name}};
        props["enabled"] = {{"type", "boolean"}};
        for (const auto& f : t->fields) {
            J p = kind_schema(f.kind);
            // A default or bound without a JSON number (an infinite break force) is left out.
            const bool endless = f.default_value.is_number_float() && !std::isfinite(f.default_value.get<double>());
            if (!f.default_value.is_null() && !endless) p["default"] = f.default_value;
            // Bounds are written only when the field has both. A minimum of 0 with an infinite
            // maximum gives "minimum": 0 and no "maximum".
            if (f.minimum && f.maximum) {
                const J range = {{"type", "number"}, {"minimum", *f.minimum}, {"maximum", *f.maximum}};
                if (f.kind == "vector3") {
                    // The range applies to each element, which the shared vector3 definition
                    // cannot express, so the reference is replaced by an array schema written out
                    // in place.
                    p.erase("$ref");
                    p["type"] = "array";
                    p["items"] = range;
                    p["minItems"] = 3;
                    p["maxItems"] = 3;
                } else {
                    p["minimum"] = *f.minimum;
                    if (std::isfinite(*f.maximum)) p["maximum"] = *f.maximum;
                }
            }
            props[f.name] = std::move(p);
        }
        // Custom keys have no field description to check against, so they accept any value. They
        // still have to be listed, because additionalProperties is false below and would refuse
        // them.
        for (const auto& k : t->custom_keys) props[k] = J::object();
        // The prefix keeps a component type's definition from overwriting a shared one such as
        // "entity" or "event".
        const std::string def_name = "component_" + t->name;
        defs[def_name] = {{"type", "object"}, {"required", {"type"}}, {"additionalProperties", false}, {"properties", props}};
        // Operations have no place in a component's own JSON, so they are only described, as
        // "name(kind), name(kind)", for whoever writes events.
        std::string ops;
        for (const auto& o : t->ops) {
            if (!ops.empty()) ops += ", ";
            ops += o.name;
            ops += '(';
            ops += arg_kind_name(o.arg);
            ops += ')';
        }
        if (!ops.empty()) defs[def_name]["description"] = "operations: " + ops;
        one_of.push_back({{"$ref", "#/$defs/" + def_name}});
    }
    defs["component"] = {{"oneOf", one_of}};
    // Moved in last, once the loop has added the component definitions; defs must not be used
    // after this.
    schema["$defs"] = std::move(defs);
    return schema;
}

}  // namespace gs
