#include "common/large_buffer.h"

#include <cstdlib>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gizlova {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kAlign = 64;

}  // namespace

LargeBuffer::~LargeBuffer() { release(); }

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void* LargeBuffer::reserve(std::size_t bytes) {
    if (bytes <= capacity_ && data_) return data_;
    release();
    // Small buffers are not worth a whole huge page.
    const std::size_t align = bytes >= kHugePage ? kHugePage : kAlign;
    const std::size_t size = (bytes + align - 1) / align * align;
    void* p = std::aligned_alloc(align, size == 0 ? align : size);
    if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (align == kHugePage) madvise(p, size, MADV_HUGEPAGE);  // a hint: refused, plain pages serve
#endif
    data_ = p;
    capacity_ = size;
    return p;
}

void LargeBuffer::release() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
}

}  // namespace gizlova
