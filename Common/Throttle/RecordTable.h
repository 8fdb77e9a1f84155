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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Throttle {

template <typename T, typename Record, typename Hash, typename Equal>
class RecordTable {
  public:
    struct Slot {
        std::size_t hash = 0;
        Record record{};
        std::optional<T> value;  // empty: a free slot
    };

    std::size_t size() const { return size_; }

    // The slot of `value`, or null when it has none.
    Slot* find(const T& value) {
        if (slots_.empty()) return nullptr;
        const std::size_t hash = Hash{}(value);
        for (std::size_t i = home(hash);; i = (i + 1) & mask()) {
            Slot& slot = slots_[i];
            if (!slot.value) return nullptr;
            if (slot.hash == hash && Equal{}(*slot.value, value)) return &slot;
        }
    }

    // A slot made for `value`, which has none (find() gave null), with `record` and a copy of the value.
    Slot& insertNew(const T& value, const Record& record) {
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        const std::size_t hash = Hash{}(value);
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
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.size()));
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
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        for (Slot& slot : old) {
            if (slot.value) freeSlotFor(slot.hash) = std::move(slot);
        }
    }

    std::vector<Slot> slots_;  // a power of two of them, or none
    unsigned shift_ = 64;
    std::size_t size_ = 0;
};

}  // namespace Throttle
