#include "common/large_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gizlova {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::atomic<bool> huge_pages{true};

}  // namespace

void set_large_buffer_huge_pages(bool use) { huge_pages.store(use, std::memory_order_relaxed); }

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
    const std::size_t size = (std::max<std::size_t>(bytes, 1) + kHugePage - 1) / kHugePage * kHugePage;
#if defined(__linux__)
    // Mapped directly rather than taken from malloc: given back to the system when released (a
    // worker thread's malloc arena would keep it), and on a 2 MB boundary, where the kernel can
    // use huge pages for it.
    const std::size_t span = size + kHugePage;
    void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t aligned = (base + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > base) munmap(m, aligned - base);
    if (base + span > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), base + span - aligned - size);
    void* p = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    // A hint: where it is refused, plain pages serve.
    if (huge_pages.load(std::memory_order_relaxed)) madvise(p, size, MADV_HUGEPAGE);
#endif
#else
    void* p = std::aligned_alloc(kHugePage, size);
    if (!p) throw std::bad_alloc();
#endif
    data_ = p;
    capacity_ = size;
    return p;
}

void LargeBuffer::release() {
    if (!data_) return;
#if defined(__linux__)
    munmap(data_, capacity_);
#else
    std::free(data_);
#endif
    data_ = nullptr;
    capacity_ = 0;
}

}  // namespace gizlova
