// EngineHeap: the allocator's heap grown ahead of the script engine's start, and pages mapped ahead of use.
// The start allocates a few hundred kilobytes in small pieces; left to itself, the heap grows a little at a
// time and the system maps each new page on first touch, one page fault per page. Mapping the same pages
// within one call costs less than half as much, and nothing on the thread that runs the start when another
// thread makes that call.
// Threading: GrowHeapAhead on the thread that starts the engine, before the engine starts; MapPagesAhead on
// any thread. Lifetime: the grown space stays the heap's, free for any allocation; a few bytes stay
// allocated for the process's life.
#pragma once

#include <cstddef>
#include <span>

namespace cef_internal {

// Grows the allocator's heap so that at least `bytes` lie free at its top, where the allocations that follow
// go, and returns those pages; empty when the allocator does not grow its heap this way (another
// allocator, a sanitizer's), and then nothing changed.
std::span<std::byte> GrowHeapAhead(std::size_t bytes);

// Maps `pages` (whole pages of this process's writable memory) into the page tables in one call, as a
// write to each would. False when the system cannot (a kernel before Linux 5.14): the pages are then
// mapped on first touch, as always.
bool MapPagesAhead(std::span<std::byte> pages);

}  // namespace cef_internal
