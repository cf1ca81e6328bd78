#pragma once

// Memory for pictures and maps of megabytes that are written in full on every run: on Linux
// mapped on its own and on 2 MB pages where the kernel allows it (transparent huge pages on
// request), so that first writing it costs a few page faults instead of thousands and releasing
// it gives it back at once; elsewhere it is plain aligned memory.

#include <cstddef>

namespace gizlova {

class LargeBuffer {
public:
    LargeBuffer() = default;
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    // At least bytes bytes (rounded up to 2 MB), 2 MB aligned; what it held before is not kept
    // when it grows.
    // Throws std::bad_alloc.
    void* reserve(std::size_t bytes);
    float* floats(std::size_t count) { return static_cast<float*>(reserve(count * sizeof(float))); }
    void release();
    std::size_t capacity() const { return capacity_; }

private:
    void* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace gizlova
