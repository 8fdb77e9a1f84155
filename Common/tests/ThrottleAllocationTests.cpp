// The throttles' decisions over long texts, with every allocation of this program counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "Common/Throttle/FilteredValue.h"
#include "Common/Throttle/MultipleValues.h"
#include "Common/Throttle/StringContainingSubstring.h"
#include "Platform/runtime/Clock.h"

using namespace std::chrono_literals;

namespace {
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
}  // namespace

// Every form that the plain and array allocations take, so that each block goes back where it came from.
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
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

namespace {

const std::string kLongText(200, 'x');

TEST(ThrottleAllocation, AValueSeenBeforeIsDecidedWithoutAllocating) {
    rt::ManualClock clock;
    Throttle::MultipleValues<std::string> multiple(60s, 1, 1.0, clock);
    Throttle::FilteredValue<std::string> filtered(
        kLongText, 60s, [](std::string value, std::int64_t) { return value; }, clock);
    Throttle::StringContainingSubstring containing(
        kLongText, 60s, [](std::string value, std::int64_t) { return value; }, clock);
    const std::string message = kLongText + " and more";
    // Past the free pass, inside the window: each further occurrence is held back.
    for (int i = 0; i < 2; ++i) {
        multiple.add(kLongText);
        filtered.add(kLongText);
        containing.add(message);
    }
    std::string forFiltered = kLongText, forContaining = message;  // the callers' own texts, moved in
    bool anyPassed = false;
    const long before = allocations.load();
    anyPassed |= multiple.add(kLongText).has_value();
    anyPassed |= filtered.add(std::move(forFiltered)).has_value();
    anyPassed |= containing.add(std::move(forContaining)).has_value();
    const long during = allocations.load() - before;
    EXPECT_FALSE(anyPassed);
    EXPECT_EQ(during, 0);
}

}  // namespace
