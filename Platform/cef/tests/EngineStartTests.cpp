#include <gmock/gmock.h>

#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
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

// How many pages of `range` are not in the page tables (for `written`: not as a page of this process's
// own, which a write to it would fault to make); -1 when the page tables cannot be read.
long PagesNotMapped(std::span<const std::byte> range, bool written) {
  const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap < 0)
    return -1;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  long missing = 0;
  for (std::size_t offset = 0; offset < range.size(); offset += page) {
    std::uint64_t entry = 0;
    const auto index = reinterpret_cast<std::uintptr_t>(range.data() + offset) / page;
    if (pread(pagemap, &entry, sizeof entry, static_cast<off_t>(index * sizeof entry)) != sizeof entry) {
      close(pagemap);
      return -1;
    }
    const bool present = (entry >> 63) & 1;
    const bool exclusive = (entry >> 56) & 1;
    missing += present && (exclusive || !written) ? 0 : 1;
  }
  close(pagemap);
  return missing;
}

// The start maps the engine's code whole, rather than a page fault at a time as code first runs: every
// page of it is in the page tables, run or not.
TEST_F(EngineStart, TheEnginesCodeIsMappedWholeAtStart) {
  if (!SystemMapsAhead())
    GTEST_SKIP() << "this kernel cannot map a range ahead of use (MADV_POPULATE_READ, Linux 5.14)";
  const auto code = cef_internal::EngineCode();
  ASSERT_GT(code.size(), 1u << 20);
  EXPECT_EQ(PagesNotMapped(code, false), 0) << "of " << code.size() / sysconf(_SC_PAGESIZE) << " pages";
}

// The page faults the calling thread takes at addresses in one range while recording, from the kernel's
// page-fault event with the faulting address of each: faults elsewhere (code run for the first time, the
// stack, pages a loaded machine took back) are not the range's. Unavailable where the system does not
// let a process observe its own faults (perf_event_open refused).
class RangePageFaults {
 public:
  RangePageFaults() {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_PAGE_FAULTS;
    attr.sample_period = 1;
    attr.sample_type = PERF_SAMPLE_ADDR;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
    if (fd_ < 0)
      return;
    ring_ = mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (ring_ == MAP_FAILED)
      ring_ = nullptr;
  }
  ~RangePageFaults() {
    if (ring_)
      munmap(ring_, kRingBytes);
    if (fd_ >= 0)
      close(fd_);
  }
  RangePageFaults(const RangePageFaults&) = delete;
  RangePageFaults& operator=(const RangePageFaults&) = delete;

  bool available() const { return ring_ != nullptr; }
  void Start() { ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0); }
  void Stop() { ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0); }
  // The faults recorded in `range`; -1 when records were lost (the ring overflowed).
  long In(std::span<const std::byte> range) const {
    const auto* meta = static_cast<const perf_event_mmap_page*>(ring_);
    const std::uint64_t head = __atomic_load_n(&meta->data_head, __ATOMIC_ACQUIRE);
    const auto* data = static_cast<const unsigned char*>(ring_) + meta->data_offset;
    long faults = 0;
    for (std::uint64_t offset = meta->data_tail; offset < head;) {
      perf_event_header header{};
      std::memcpy(&header, data + offset % meta->data_size, sizeof header);
      if (header.type == PERF_RECORD_LOST || header.size == 0)
        return -1;
      if (header.type == PERF_RECORD_SAMPLE) {
        std::uint64_t address = 0;
        std::memcpy(&address, data + (offset + sizeof header) % meta->data_size, sizeof address);
        const auto* byte = reinterpret_cast<const std::byte*>(address);
        faults += byte >= range.data() && byte < range.data() + range.size() ? 1 : 0;
      }
      offset += header.size;
    }
    return faults;
  }

 private:
  static constexpr std::size_t kRingBytes = (1 + 16) * 4096;  // the header page and 16 pages of records
  int fd_ = -1;
  void* ring_ = nullptr;
};

// The heap grown ahead stays the heap's: small allocations come from it once the allocator's own free
// pieces are used up (how many the process holds by then depends on what ran before), and once its pages
// are mapped, each is in the page tables as the process's own and writing to it takes no page fault (left
// to itself, one per page). The faults counted are those at the heap's addresses, where the system lets a
// process record them.
TEST(EngineHeap, AllocationsFollowingTheHeapGrownAndMappedAheadTakeNoPageFault) {
  if (!SystemMapsAhead())
    GTEST_SKIP() << "this kernel cannot map a range ahead of use (MADV_POPULATE_WRITE, Linux 5.14)";
  RangePageFaults faults;
  constexpr std::size_t kBytes = 256 * 1024;
  constexpr std::size_t kPiece = 1000;
  constexpr std::size_t kPieces = 200;       // most of kBytes, over about 50 pages
  constexpr std::size_t kMostPieces = 4000;  // more than the free pieces an allocator holds after a test run
  const std::span<std::byte> heap = cef_internal::GrowHeapAhead(kBytes);
  if (heap.empty())
    GTEST_SKIP() << "this allocator does not grow its heap at the program break (a sanitizer's?)";
  ASSERT_GE(heap.size(), kBytes);
  ASSERT_TRUE(cef_internal::MapPagesAhead(heap));
  EXPECT_EQ(PagesNotMapped(heap, true), 0) << "of " << heap.size() / sysconf(_SC_PAGESIZE) << " pages";
  std::vector<char*> pieces;
  pieces.reserve(kMostPieces);
  std::size_t inHeap = 0;
  if (faults.available())
    faults.Start();
  while (inHeap < kPieces && pieces.size() < kMostPieces) {
    pieces.push_back(static_cast<char*>(std::malloc(kPiece)));
    std::memset(pieces.back(), 1, kPiece);
    const auto* byte = reinterpret_cast<std::byte*>(pieces.back());
    inHeap += byte >= heap.data() && byte + kPiece <= heap.data() + heap.size() ? 1 : 0;
  }
  if (faults.available())
    faults.Stop();
  for (char* piece : pieces)
    std::free(piece);
  EXPECT_EQ(inHeap, kPieces) << "after " << pieces.size() << " allocations";
  if (faults.available()) {
    EXPECT_EQ(faults.In(heap), 0);
  }
}

}  // namespace
