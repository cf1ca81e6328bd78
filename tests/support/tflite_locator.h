#pragma once

// Finds fields inside a TFLite model's flatbuffer so tests can edit a copy of a real model in
// place. No bounds checks: it is meant for the intact model shipped in resources/.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gizlova::testing {

class TfliteLocator {
public:
    explicit TfliteLocator(const std::vector<std::uint8_t>& bytes) : b_(bytes) {}

    // Table positions.
    std::size_t root() const { return u32(0); }
    std::size_t subgraph() const { return table_item(root(), 2, 0); }
    std::size_t op(std::size_t i) const { return table_item(subgraph(), 3, i); }
    std::size_t tensor(std::size_t i) const { return table_item(subgraph(), 0, i); }
    std::size_t op_count() const { return vector_size(subgraph(), 3); }
    std::size_t tensor_count() const { return vector_size(subgraph(), 0); }
    // The operator's options table (0 when it has none) and the tag saying which kind it is.
    int options_kind(std::size_t op_table) const {
        const std::size_t f = field(op_table, 3);
        return f ? b_[f] : 0;
    }
    std::size_t options(std::size_t op_table) const {
        const std::size_t f = field(op_table, 4);
        return f ? f + u32(f) : 0;
    }

    // Field and vector-element positions (0 when the field is absent).
    std::size_t field(std::size_t table, int slot) const {
        std::int32_t back;
        std::memcpy(&back, b_.data() + table, 4);
        const std::size_t vtable = table - back;
        std::uint16_t vsize, off = 0;
        std::memcpy(&vsize, b_.data() + vtable, 2);
        if (4 + 2 * static_cast<std::size_t>(slot) + 2 > vsize) return 0;
        std::memcpy(&off, b_.data() + vtable + 4 + 2 * slot, 2);
        return off ? table + off : 0;
    }
    std::size_t vector_size(std::size_t table, int slot) const {
        const std::size_t f = field(table, slot);
        return f ? u32(f + u32(f)) : 0;
    }
    std::size_t vector_item(std::size_t table, int slot, std::size_t i) const {
        const std::size_t f = field(table, slot);
        return f + u32(f) + 4 + 4 * i;
    }
    std::size_t table_item(std::size_t table, int slot, std::size_t i) const {
        const std::size_t p = vector_item(table, slot, i);
        return p + u32(p);
    }

    std::int32_t i32(std::size_t p) const {
        std::int32_t v;
        std::memcpy(&v, b_.data() + p, 4);
        return v;
    }
    std::size_t u32(std::size_t p) const {
        std::uint32_t v;
        std::memcpy(&v, b_.data() + p, 4);
        return v;
    }

private:
    const std::vector<std::uint8_t>& b_;
};

inline void put_i32(std::vector<std::uint8_t>& bytes, std::size_t pos, std::int32_t value) {
    std::memcpy(bytes.data() + pos, &value, 4);
}

}  // namespace gizlova::testing
