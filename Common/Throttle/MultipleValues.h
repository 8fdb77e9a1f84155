// Throttle::MultipleValues: a rate limit per distinct value. Each value passes freely `activationCount`
// times, then at most once per time window; every later pass reports how many occurrences were held back
// since the previous one. The window is shared by all values and multiplied by `backoffMultiplier` each
// time a window has expired and a value passes. All decisions are taken inside add(); nothing runs on its
// own, and the wall-clock time is read from the injected clock.
// Records stay until flushValues() or forgetBeyond() removes them: owners of unbounded value sets bound
// them. The records lie in a flat table (RecordTable): a value seen before is found in about two memory
// reads.
// Threading: no lock; the owner calls it from one serialised context at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Common/Throttle/RecordTable.h"
#include "Common/Throttle/WallTimeArithmetic.h"
#include "Platform/runtime/Runtime.h"

namespace Throttle {

template <typename T, typename Hash = std::hash<T>, typename Equal = std::equal_to<T>>
class MultipleValues {
  public:
    // A closed range of counts, both bounds included.
    struct CountRange {
        std::int64_t lowerBound;
        std::int64_t upperBound;
        bool contains(std::int64_t count) const { return lowerBound <= count && count <= upperBound; }
    };

    // The three values are kept unchecked.
    MultipleValues(Seconds throttleInterval, std::int64_t activationCount, double backoffMultiplier,
                   rt::Clock& clock = rt::currentClock())
        : throttleInterval_(throttleInterval),
          activationCount_(activationCount),
          backoffMultiplier_(backoffMultiplier),
          clock_(&clock) {}

    // The value with its count when it may pass, nothing when it is held back. The count runs
    // 1 - activationCount ... 0 through the free passes (0: the last one; throttling begins after it), and
    // afterwards is the number of occurrences held back since the value's previous pass.
    // A value seen before is decided without copying it; only a passing value is copied (into the result)
    // or, given as an rvalue, moved there.
    std::optional<std::pair<T, std::int64_t>> add(const T& value) {
        const auto count = addCounting(value);
        if (!count) return std::nullopt;
        return std::pair<T, std::int64_t>{value, *count};
    }
    std::optional<std::pair<T, std::int64_t>> add(T&& value) {
        const auto count = addCounting(value);
        if (!count) return std::nullopt;
        return std::pair<T, std::int64_t>{std::move(value), *count};
    }

    // add() without handing the value back: the count when the value may pass, nothing when it is held
    // back. Copies the value only the first time it is seen (to keep its record).
    std::optional<std::int64_t> addCounting(const T& value) { return addCounting(value, hashOf(value)); }
    // The same with the value's hash (hashOf) made before.
    std::optional<std::int64_t> addCounting(const T& value, std::size_t hash) {
        auto* entry = throttledValues_.find(value, hash);
        const bool isNew = entry == nullptr;
        if (isNew) entry = &throttledValues_.insertNew(value, hash, ValueMetadata{});
        ValueMetadata working =
            isNew ? ValueMetadata{saturatingAdd(1, negated(activationCount_)), distantFuture()}
                  : entry->record.incrementingCount();
        if (working.count < 1) {
            entry->record = working;
            return working.count;
        }
        const rt::WallTime now = clock_->wallNow();
        if (now <= working.intervalEnd) {
            // The window starts at the first occurrence held back after a pass; later ones never extend it.
            if (working.count == 1) working = working.updatingIntervalEnd(adding(now, throttleInterval_));
            entry->record = working;
            return std::nullopt;
        }
        throttleInterval_ *= backoffMultiplier_;
        entry->record = ValueMetadata{0, adding(now, throttleInterval_)};
        return working.count - 1;
    }

    static std::size_t hashOf(const T& value) { return Table::hashOf(value); }
    // For an owner that knows its next values a while before it adds them: starts reading what deciding on
    // the value of `hash` will read (RecordTable::readAhead), so the decision then waits for no memory.
    void readAhead(std::size_t hash, bool alsoValue) const { throttledValues_.readAhead(hash, alsoValue); }

    // With a range: the values whose count lies in it, each forgotten (its next add() starts afresh).
    // Without: every tracked value; nothing is forgotten. In no particular order.
    std::vector<std::pair<T, std::int64_t>> flushValues(
        std::optional<CountRange> withCountInRange = std::nullopt) {
        std::vector<std::pair<T, std::int64_t>> flushed;
        if (!withCountInRange) {
            throttledValues_.forEach([&](const T& value, const ValueMetadata& record) {
                flushed.emplace_back(value, record.count);
            });
            return flushed;
        }
        throttledValues_.keepOnly([&](T& value, const ValueMetadata& record) {
            if (!withCountInRange->contains(record.count)) return true;
            flushed.emplace_back(std::move(value), record.count);
            return false;
        });
        return flushed;
    }

    // For an owner whose values come from outside and so are not bounded in number (a log text carrying a
    // peer's name): keeps at most `maxRecords` records. Past it, the values still in their free passes are
    // forgotten first (forgotten, such a value only passes again sooner); when more than half of
    // `maxRecords` are still left, every value is. The table then holds at most half, so the work of
    // forgetting is spread over at least that many adds.
    void forgetBeyond(std::size_t maxRecords) {
        if (throttledValues_.size() <= maxRecords) return;
        const std::int64_t firstFreeCount = saturatingAdd(1, negated(activationCount_));
        if (firstFreeCount < 0) forget(CountRange{firstFreeCount, -1});
        if (throttledValues_.size() > maxRecords / 2) forget(CountRange{INT64_MIN, INT64_MAX});
    }
    // How many values have a record.
    std::size_t recordCount() const { return throttledValues_.size(); }

    Seconds throttleInterval() const { return throttleInterval_; }
    std::int64_t activationCount() const { return activationCount_; }
    double backoffMultiplier() const { return backoffMultiplier_; }

  private:
    struct ValueMetadata {
        // Below 1: the value is in its free passes. From 1 up: occurrences since the last pass, this one
        // included.
        std::int64_t count = 0;
        // The end of the current window; the distant future during the free passes.
        rt::WallTime intervalEnd = distantFuture();

        ValueMetadata incrementingCount() const { return {saturatingAdd(count, 1), intervalEnd}; }
        ValueMetadata updatingIntervalEnd(rt::WallTime to) const { return {count, to}; }
    };

    // Counts saturate instead of wrapping, so extreme activation counts stay well defined.
    static std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
        std::int64_t sum = 0;
        if (!__builtin_add_overflow(a, b, &sum)) return sum;
        return b > 0 ? INT64_MAX : INT64_MIN;
    }
    static std::int64_t negated(std::int64_t a) { return a == INT64_MIN ? INT64_MAX : -a; }

    // Drops the records whose count lies in `range`, handing nothing back.
    void forget(CountRange range) {
        throttledValues_.keepOnly(
            [&](T&, const ValueMetadata& record) { return !range.contains(record.count); });
    }

    using Table = RecordTable<T, ValueMetadata, Hash, Equal>;
    Table throttledValues_;
    Seconds throttleInterval_;
    std::int64_t activationCount_;
    double backoffMultiplier_;
    rt::Clock* clock_;
};

}  // namespace Throttle
