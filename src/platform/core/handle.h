#pragma once
// Generation-checked ids. A slot is reused only with a new generation, so an
// id whose target was destroyed never resolves to a newer object.

#include <compare>
#include <cstdint>
#include <functional>

namespace gs {

struct EntityId {
    std::uint32_t index = 0;
    std::uint32_t generation = 0;  // 0 = never valid
    [[nodiscard]] constexpr bool is_null() const noexcept { return generation == 0; }
    constexpr auto operator<=>(const EntityId&) const = default;
};

struct ComponentId {
    std::uint32_t index = 0;
    std::uint32_t generation = 0;
    [[nodiscard]] constexpr bool is_null() const noexcept { return generation == 0; }
    constexpr auto operator<=>(const ComponentId&) const = default;
};

}  // namespace gs

template <>
struct std::hash<gs::EntityId> {
    std::size_t operator()(const gs::EntityId& id) const noexcept {
        // Where size_t has 32 bits (WebAssembly) the generation is mixed in
        // rather than shifted out of the word.
        if constexpr (sizeof(std::size_t) >= 8) {
            return static_cast<std::size_t>((std::uint64_t(id.generation) << 32) ^ id.index);
        } else {
            return static_cast<std::size_t>(id.index ^ (id.generation * 0x9E3779B9u));
        }
    }
};
