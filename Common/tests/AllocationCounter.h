// Counts every allocation of the test program it is included in: the replaceable global allocation
// functions, each form of them, so that each block goes back where it came from. Include it in exactly one
// source file of a test program (it defines those functions).
// Threading: any thread; the count is one atomic. Lifetime: the program's.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace testsupport {

// Allocations made so far by every thread of the program.
inline std::atomic<long> allocationCount{0};

inline void* countedAllocation(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

inline void* countedAlignedAllocation(std::size_t size, std::align_val_t alignment) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    const auto bytes = static_cast<std::size_t>(alignment);
    if (void* block = std::aligned_alloc(bytes, (size + bytes - 1) / bytes * bytes)) return block;
    throw std::bad_alloc();
}

}  // namespace testsupport

void* operator new(std::size_t size) {
    return testsupport::countedAllocation(size);
}
void* operator new[](std::size_t size) {
    return testsupport::countedAllocation(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return testsupport::countedAlignedAllocation(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return testsupport::countedAlignedAllocation(size, alignment);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
