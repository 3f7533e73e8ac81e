#pragma once
// A JSON Schema (draft 2020-12) for scene files, made from the component
// registry, so that it always lists exactly the types and fields the loader
// accepts.

#include <nlohmann/json.hpp>

namespace gs {

[[nodiscard]] nlohmann::ordered_json scene_schema();

}  // namespace gs
