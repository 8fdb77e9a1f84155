#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/cef/CefV8Embedder.h"
#include "Platform/cef/engine/EngineCode.h"
#include "Platform/cef/engine/EngineHeap.h"
#include "Platform/cef/engine/EngineStart.h"
#include "Platform/cef/testing/V8TestSupport.h"

namespace {

using EngineStart = cef_test_support::V8Test;

// The engine's library functions written in script (sorting with a comparator, regular-expression
// replacement, iteration, promises) come from the code the build compiled; they must behave as compiled
// at start, and the engine must not have had to compile them itself.
TEST_F(EngineStart, SelfHostedCodeComesFromTheBuildAndWorks) {
  EXPECT_TRUE(cef_internal::SelfHostedCodeFromBuild());
  EXPECT_EQ(Json("[3, 1, 2].sort((a, b) => b - a).map(x => x * 2)"), "[6,4,2]");
  EXPECT_EQ(Json("'a-b-c'.replace(/-/g, '+')"), "\"a+b+c\"");
  EXPECT_EQ(Json("Array.from(new Set([1, 1, 2]).values())"), "[1,2]");
  EXPECT_EQ(Json("Object.entries({x: 1}).flat()"), "[\"x\",1]");
  Eval("var settled = 'no'; Promise.all([Promise.resolve(1), 2]).then(v => { settled = v.join(); });");
  context_->Exit();  // promise jobs run once no context is entered
  ASSERT_TRUE(context_->Enter());
  EXPECT_EQ(Json("settled"), "\"1,2\"");
}

// A context's standard classes are made when first named, yet every one is there from the start: listed
// among the global's own properties, and each global has its own.
TEST_F(EngineStart, StandardClassesAreThereBeforeTheirFirstUse) {
  EXPECT_EQ(Json("['Object', 'Array', 'Promise', 'JSON', 'Math', 'Map', 'Date', 'Proxy', 'Reflect']"
                 ".filter(name => Object.getOwnPropertyNames(globalThis).includes(name)).length"),
            "9");
  EXPECT_EQ(Json("typeof Intl + typeof BigInt + typeof Symbol.iterator"), "\"objectfunctionsymbol\"");
  auto other = renderer_.AddFrame(browser_, "other")->GetV8Context();
  ASSERT_TRUE(other->Enter());
  auto otherArray = other->GetGlobal()->GetValue("Array");
  other->Exit();
  EXPECT_FALSE(otherArray->IsSame(context_->GetGlobal()->GetValue("Array")));
}

// Collections hand work to the engine's helper tasks, which run on our pool; a collection of a large heap
// finishes and keeps what is reachable.
TEST_F(EngineStart, CollectionsFinishWithTheEnginesBackgroundWorkOnOurPool) {
  Eval("var kept = []; for (let i = 0; i < 200000; ++i) { kept.push({i, s: 'v' + i}); if (i % 2) kept.pop(); }");
  for (int round = 0; round < 3; ++round)
    cef_embedder::CollectGarbage();
  EXPECT_EQ(Json("kept.length"), "100000");
  EXPECT_EQ(Json("kept[99999].s"), "\"v199998\"");
}

// Whether the system maps a range ahead of use on request (Linux 5.14 and later).
bool SystemMapsAhead() {
  const long page = sysconf(_SC_PAGESIZE);
  void* scratch = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const bool maps = scratch != MAP_FAILED && madvise(scratch, page, MADV_POPULATE_READ) == 0;
  if (scratch != MAP_FAILED)
    munmap(scratch, page);
  return maps;
}

// The start maps the engine's code whole, rather than a page fault at a time as code first runs: every
// page of it is in the page tables, run or not.
TEST_F(EngineStart, TheEnginesCodeIsMappedWholeAtStart) {
  if (!SystemMapsAhead())
    GTEST_SKIP() << "this kernel cannot map a range ahead of use (MADV_POPULATE_READ, Linux 5.14)";
  const auto code = cef_internal::EngineCode();
  ASSERT_GT(code.size(), 1u << 20);
  const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(pagemap, 0);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t missing = 0;
  for (std::size_t offset = 0; offset < code.size(); offset += page) {
    std::uint64_t entry = 0;
    const auto index = reinterpret_cast<std::uintptr_t>(code.data() + offset) / page;
    ASSERT_EQ(pread(pagemap, &entry, sizeof entry, static_cast<off_t>(index * sizeof entry)),
              static_cast<ssize_t>(sizeof entry));
    if ((entry >> 63) == 0)
      ++missing;
  }
  close(pagemap);
  EXPECT_EQ(missing, 0u) << "of " << code.size() / page << " pages";
}

// Page faults the calling thread took so far.
long ThreadPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// The heap grown ahead stays the heap's: the small allocations that follow come from it, and once its
// pages are mapped they take no page fault (left to themselves, one per page).
TEST(EngineHeap, AllocationsFollowingTheHeapGrownAndMappedAheadTakeNoPageFault) {
  if (!SystemMapsAhead())
    GTEST_SKIP() << "this kernel cannot map a range ahead of use (MADV_POPULATE_WRITE, Linux 5.14)";
  constexpr std::size_t kBytes = 256 * 1024;
  constexpr std::size_t kPiece = 1000;
  constexpr std::size_t kPieces = 200;  // most of kBytes, over about 50 pages
  const std::span<std::byte> heap = cef_internal::GrowHeapAhead(kBytes);
  if (heap.empty())
    GTEST_SKIP() << "this allocator does not grow its heap at the program break (a sanitizer's?)";
  ASSERT_GE(heap.size(), kBytes);
  ASSERT_TRUE(cef_internal::MapPagesAhead(heap));
  std::vector<char*> pieces;
  pieces.reserve(kPieces);
  const long faultsBefore = ThreadPageFaults();
  for (std::size_t i = 0; i < kPieces; ++i) {
    pieces.push_back(static_cast<char*>(std::malloc(kPiece)));
    std::memset(pieces.back(), 1, kPiece);
  }
  const long faults = ThreadPageFaults() - faultsBefore;
  std::size_t inHeap = 0;
  for (char* piece : pieces) {
    const auto* byte = reinterpret_cast<std::byte*>(piece);
    inHeap += byte >= heap.data() && byte + kPiece <= heap.data() + heap.size() ? 1 : 0;
    std::free(piece);
  }
  EXPECT_GE(inHeap, kPieces * 9 / 10);
  EXPECT_LE(faults, 3);
}

}  // namespace
