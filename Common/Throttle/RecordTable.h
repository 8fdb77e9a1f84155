// Throttle::RecordTable: the throttles' store of a record per distinct value, an open-addressing hash table
// whose slots hold the value's hash, the value and its record side by side in one array. Finding a value
// seen before reads its slot and, when the hashes agree, the value to compare: about two memory reads
// for a large table, where a node-based map reads its bucket, a neighbour node, the node and the value.
// Values are always compared in full, so two values never share a record.
// Invariant (linear probing): a value lies in its home slot or after it, with no free slot in between;
// so a search stops at the first free slot. Nothing is removed one at a time (which would break that
// chain); keepOnly() rebuilds the table from the kept slots instead. The table grows (doubling, every
// value moved, none copied) before it is three quarters full.
// Threading: none; the owner serialises every call. Lifetime: a plain value; a reference from find() or
// insertNew() holds until the next insertNew() or keepOnly().
#pragma once

#include <sys/mman.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace Throttle {

// An allocator that asks for transparent huge pages for arrays of 2 MiB and more (Linux), so a search in a
// large table costs few address-translation misses; smaller arrays come from the heap as usual.
template <typename Element>
struct LargeArrayAllocator {
    using value_type = Element;
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    LargeArrayAllocator() = default;
    template <typename Other>
    LargeArrayAllocator(const LargeArrayAllocator<Other>&) {}

    Element* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(Element);
        if (bytes < kHugePage) return std::allocator<Element>{}.allocate(count);
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* block = std::aligned_alloc(kHugePage, rounded);
        if (!block) throw std::bad_alloc();
        (void)::madvise(block, rounded, MADV_HUGEPAGE);  // a hint: without it, ordinary pages
        return static_cast<Element*>(block);
    }
    void deallocate(Element* block, std::size_t count) {
        if (count * sizeof(Element) < kHugePage) {
            std::allocator<Element>{}.deallocate(block, count);
        } else {
            std::free(block);
        }
    }
    template <typename Other>
    bool operator==(const LargeArrayAllocator<Other>&) const {
        return true;
    }
};

template <typename T, typename Record, typename Hash, typename Equal>
class RecordTable {
  public:
    // Slots on cache lines of their own where they fit one, so reading a slot is one memory read.
    struct alignas(64) Slot {
        std::size_t hash = 0;
        Record record{};
        std::optional<T> value;  // empty: a free slot
    };

    using SlotArray = std::vector<Slot, LargeArrayAllocator<Slot>>;

    std::size_t size() const { return size_; }

    static std::size_t hashOf(const T& value) { return Hash{}(value); }

    // The slot of `value`, or null when it has none; `hash` is hashOf(value).
    Slot* find(const T& value) { return find(value, hashOf(value)); }
    Slot* find(const T& value, std::size_t hash) {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = home(hash);; i = (i + 1) & mask()) {
            Slot& slot = slots_[i];
            if (!slot.value) return nullptr;
            if (slot.hash == hash && Equal{}(*slot.value, value)) return &slot;
        }
    }

    // Starts reading the memory a search for the value of `hash` reads first, to have it at hand later: its
    // home slot and, with `alsoValue` (best once that slot was read ahead a while before), the bytes of the
    // value kept there, for a value that has data(). Changes nothing; the table may change in between.
    void readAhead(std::size_t hash, bool alsoValue) const {
        if (slots_.empty()) return;
        const Slot& slot = slots_[home(hash)];
        if (!alsoValue) {
            __builtin_prefetch(&slot);
            return;
        }
        if constexpr (requires(const T& value) { value.data(); }) {
            if (slot.value && slot.hash == hash) __builtin_prefetch(slot.value->data());
        }
    }

    // A slot made for `value`, which has none (find() gave null), with `record` and a copy of the value.
    Slot& insertNew(const T& value, const Record& record) { return insertNew(value, hashOf(value), record); }
    Slot& insertNew(const T& value, std::size_t hash, const Record& record) {
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        Slot& slot = freeSlotFor(hash);
        slot.hash = hash;
        slot.record = record;
        slot.value.emplace(value);
        ++size_;
        return slot;
    }

    // Calls `visit(value, record)` for every value, in no particular order, and keeps only those for which
    // it returns true.
    template <typename Visit>
    void keepOnly(Visit&& visit) {
        SlotArray old = std::exchange(slots_, SlotArray(slots_.size()));
        size_ = 0;
        for (Slot& slot : old) {
            if (!slot.value || !visit(*slot.value, slot.record)) continue;
            freeSlotFor(slot.hash) = std::move(slot);
            ++size_;
        }
    }

    // Calls `visit(value, record)` for every value, in no particular order.
    template <typename Visit>
    void forEach(Visit&& visit) const {
        for (const Slot& slot : slots_) {
            if (slot.value) visit(*slot.value, slot.record);
        }
    }

  private:
    static constexpr std::size_t kSmallestCapacity = 16;

    std::size_t mask() const { return slots_.size() - 1; }
    // Fibonacci hashing: the product's high bits, so a hash with weak low bits still spreads.
    std::size_t home(std::size_t hash) const {
        return static_cast<std::size_t>((std::uint64_t{hash} * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    Slot& freeSlotFor(std::size_t hash) {
        std::size_t i = home(hash);
        while (slots_[i].value) i = (i + 1) & mask();
        return slots_[i];
    }

    void grow() {
        const std::size_t capacity = slots_.empty() ? kSmallestCapacity : slots_.size() * 2;
        SlotArray old = std::exchange(slots_, SlotArray(capacity));
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        for (Slot& slot : old) {
            if (slot.value) freeSlotFor(slot.hash) = std::move(slot);
        }
    }

    SlotArray slots_;  // a power of two of them, or none
    unsigned shift_ = 64;
    std::size_t size_ = 0;
};

}  // namespace Throttle
