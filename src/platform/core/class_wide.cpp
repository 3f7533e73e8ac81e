/*
 * Holds the process-wide list through which class-wide values are reset and read.
 */
#include "platform/core/class_wide.h"

#include <algorithm>

namespace gs {

ClassWideRegistry& ClassWideRegistry::instance() {
    // Built on first use, so static ClassWide objects can register during static initialisation.
    static ClassWideRegistry registry;
    return registry;
}

void ClassWideRegistry::reset_all() {
    for (auto& e : entries_) e.reset();
}

nlohmann::json ClassWideRegistry::snapshot() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& e : entries_) out[e.name] = e.get();
    return out;
}

}  // namespace gs
