#include "Platform/cef/engine/EngineHeap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace cef_internal {

namespace {

// Blocks this size come from the heap's top, well below the size from which the allocator maps a block
// of its own.
constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kMostBlocks = 32;

// The highest block of each growth, kept: the blocks freed below it then border an allocation rather than
// the heap's top, so freeing them leaves them free in the heap instead of handing them back to the system.
// Each kept block holds the one kept before it.
void* kept = nullptr;

}  // namespace

std::span<std::byte> GrowHeapAhead(std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::array<void*, kMostBlocks + 1> blocks{};
  const std::size_t count = std::min((bytes + kBlock - 1) / kBlock, kMostBlocks) + 1;
  for (std::size_t i = 0; i < count; ++i)
    blocks[i] = std::malloc(kBlock);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const auto [lowest, highest] =
      std::minmax_element(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(count));
  const auto fence = reinterpret_cast<std::uintptr_t>(*highest);
  // The pages of the blocks below the kept one: the heap's top, where the allocations that follow go.
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(*lowest) & ~(page - 1);
  const std::uintptr_t last = fence & ~(page - 1);
  // Blocks from another allocator's own spaces lie outside the heap.
  const bool grown = *lowest != nullptr && end != static_cast<std::uintptr_t>(-1) && fence < end && last > first &&
                     last - first >= (count - 1) * kBlock;
  for (std::size_t i = 0; i < count; ++i) {
    if (blocks[i] != *highest || !grown)
      std::free(blocks[i]);
  }
  if (!grown)
    return {};
  *static_cast<void**>(*highest) = kept;
  kept = *highest;
  return {reinterpret_cast<std::byte*>(first), last - first};
}

bool MapPagesAhead(std::span<std::byte> pages) {
  return !pages.empty() && madvise(pages.data(), pages.size(), MADV_POPULATE_WRITE) == 0;
}

}  // namespace cef_internal
