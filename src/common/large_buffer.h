#pragma once

// Memory for pictures and maps of megabytes that are written in full on every run: on Linux
// mapped on its own, so that releasing it gives it back at once, and by default on 2 MB pages
// where the kernel allows it (transparent huge pages on request), so that first writing it costs
// a few page faults instead of thousands; elsewhere it is plain aligned memory.

#include <cstddef>

namespace gizlova {

// Whether new buffers ask for 2 MB pages (the default). They pay where buffers are mapped and
// released again and again in one process (the window's scans: freed 2 MB pages come straight
// back); a process that maps its buffers once and keeps them (the command-line programs) gains
// nothing from them, and on plain pages holds only what it writes and never waits for the kernel
// to gather free 2 MB pages. Process-wide, for start-up; buffers already mapped keep theirs.
void set_large_buffer_huge_pages(bool use);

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
