// Writes a libFuzzer dictionary made from the scene schema (every component
// type, field and key name, every fixed string) and the input script's step
// names and keys, each as a quoted JSON string, plus JSON punctuation.

#include "platform/scene/schema.h"
#include "runner/script.h"

#include <iostream>
#include <set>
#include <string>

namespace {

void collect(const nlohmann::ordered_json& j, std::set<std::string>& out) {
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it.key().rfind('$', 0) != 0) out.insert(it.key());
            if (it.key() == "const" && it.value().is_string()) out.insert(it.value().get<std::string>());
            if (it.key() == "enum" && it.value().is_array())
                for (const auto& e : it.value())
                    if (e.is_string()) out.insert(e.get<std::string>());
            collect(it.value(), out);
        }
    } else if (j.is_array()) {
        for (const auto& e : j) collect(e, out);
    }
}

// A dictionary entry: the word as a JSON string, in the dictionary's C-like quoting.
std::string entry(const std::string& word) {
    const std::string json = nlohmann::json(word).dump();
    std::string s = "\"";
    for (unsigned char c : json) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            static const char* hex = "0123456789abcdef";
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

}  // namespace

int main() {
    std::set<std::string> words;
    collect(gs::scene_schema(), words);
    for (const auto& w : gs::script_vocabulary()) words.insert(w);
    for (const char* w : {"type", "properties", "items", "description", "default", "required", "additionalProperties"})
        words.erase(w);
    for (const char* w : {"entities", "templates", "components", "children", "id", "target", "component", "op", "arg",
                          "pass_value", "scenes", "start_scene", "ads", "consent", "clips", "game_id", "ready",
                          "terms_url", "privacy_url", "type", "steps"})
        words.insert(w);
    for (const auto& w : words)
        if (!w.empty()) std::cout << entry(w) << '\n';
    for (const char* p : {"{", "}", "[", "]", ":", ",", "true", "false", "null", "1e309", "-1", "4294967297", "0.5"})
        std::cout << '"' << p << "\"\n";
    return 0;
}
