#pragma once
// Class-wide values of behaviours: one variable per class, alive for a whole
// program run, across scene loads. Each registers its initial value so that
// a new program run can put every one of them back (tests start many runs in
// one process).
//
//   static inline ClassWide<int> releasedLevelStatic{"ButtonSettings.releasedLevelStatic", 1};

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

class ClassWideRegistry {
public:
    struct Entry {
        std::string name;
        std::function<void()> reset;
        std::function<nlohmann::json()> get;
    };
    static ClassWideRegistry& instance();
    void add(Entry e) { entries_.push_back(std::move(e)); }
    // Back to the initial values: called when a program run starts.
    void reset_all();
    // {"Class.field": value, ...} sorted by name.
    [[nodiscard]] nlohmann::json snapshot() const;
    [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }

private:
    std::vector<Entry> entries_;
};

template <typename T>
class ClassWide {
public:
    ClassWide(std::string_view qualified_name, T initial) : value_(initial), initial_(initial) {
        ClassWideRegistry::instance().add({std::string(qualified_name), [this] { value_ = initial_; },
                                           [this] { return nlohmann::json(value_); }});
    }
    ClassWide(const ClassWide&) = delete;
    ClassWide& operator=(const ClassWide&) = delete;

    ClassWide& operator=(const T& v) {
        value_ = v;
        return *this;
    }
    operator const T&() const noexcept { return value_; }
    [[nodiscard]] const T& get() const noexcept { return value_; }
    T& ref() noexcept { return value_; }
    ClassWide& operator+=(const T& v) {
        value_ += v;
        return *this;
    }
    ClassWide& operator++() {
        ++value_;
        return *this;
    }

private:
    T value_;
    T initial_;
};

}  // namespace gs
