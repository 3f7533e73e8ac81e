#include "platform/core/trace.h"

namespace gs {

void Trace::emit(std::string_view event, const nlohmann::json& fields) {
    if (!enabled()) return;
    // Keys are written in insertion order: frame, time, event, then the fields.
    nlohmann::ordered_json line;
    line["frame"] = frame_;
    line["time"] = time_;
    line["event"] = event;
    if (fields.is_object()) {
        for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    }
    // Invalid UTF-8 in a text (a stored string, a scene name) is replaced, never thrown.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (out_) *out_ << text << '\n';
    if (listener_) listener_(nlohmann::json::parse(text));
    if (capture_) lines_.push_back(std::move(text));
}

std::vector<nlohmann::json> Trace::events(std::string_view event) const {
    std::vector<nlohmann::json> found;
    for (const auto& l : lines_) {
        auto j = nlohmann::json::parse(l);
        if (j.value("event", "") == event) found.push_back(std::move(j));
    }
    return found;
}

}  // namespace gs
