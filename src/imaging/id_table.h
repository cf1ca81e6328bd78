#pragma once

// Enums whose values have identifier texts (styles, detection methods): one table of
// (value, text) pairs per enum, looked up both ways.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace gizlova {

template <class Enum, std::size_t N>
using IdTable = std::pair<Enum, std::string_view>[N];

// The value whose text is id; nullopt when none is.
template <class Enum, std::size_t N>
std::optional<Enum> value_of_id(const IdTable<Enum, N>& table, std::string_view id) {
    for (const auto& [value, text] : table) {
        if (text == id) return value;
    }
    return std::nullopt;
}

// The text of value; empty when the table lacks it.
template <class Enum, std::size_t N>
std::string_view id_of_value(const IdTable<Enum, N>& table, Enum value) {
    for (const auto& [known, text] : table) {
        if (known == value) return text;
    }
    return {};
}

}  // namespace gizlova
