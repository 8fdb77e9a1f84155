// BoundedSafeQueue: a first-in, first-out queue of a fixed capacity that several threads may use at once,
// with a policy for an element that arrives at a full queue:
//   newest  the oldest element makes room (reported as queueIsFull carrying the removed one)
//   oldest  the new element is refused (queueIsFull carrying it); the queue is unchanged
//   grow    the element is added beyond the capacity
// Threading: every operation runs whole under the queue's lock; a count predicate runs under it and must
// not call back into the queue.
// Lifetime: owned by its user; elements still queued are released with it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

#include "CameraExtension/LockWrappers.h"
#include "Common/Error/BaseErrorWithAssociatedValues.h"

template <typename Element>
struct BoundedSafeQueueErrorCases {
    struct invalidCapacity {
        std::int64_t capacity = 0;
        bool operator==(const invalidCapacity&) const = default;
    };
    struct queueIsFull {
        std::optional<Element> element;
        bool operator==(const queueIsFull&) const = default;
    };
};

template <typename Element>
class BoundedSafeQueueError
    : public BoundedSafeQueueErrorCases<Element>,
      public BaseErrorWithAssociatedValues<BoundedSafeQueueError<Element>,
                                           typename BoundedSafeQueueErrorCases<Element>::invalidCapacity,
                                           typename BoundedSafeQueueErrorCases<Element>::queueIsFull> {
    using Cases = BoundedSafeQueueErrorCases<Element>;
    using Base = BaseErrorWithAssociatedValues<BoundedSafeQueueError<Element>,
                                               typename Cases::invalidCapacity, typename Cases::queueIsFull>;

  public:
    using Base::Base;

    static std::string domain() { return "CameraExtension.BoundedSafeQueue"; }
    static std::vector<BoundedSafeQueueError> allCases() {
        return {typename Cases::invalidCapacity{0}, typename Cases::queueIsFull{std::nullopt}};
    }
    static std::string message(const typename Cases::invalidCapacity& error) {
        return "Invalid capacity: " + std::to_string(error.capacity);
    }
    static std::string message(const typename Cases::queueIsFull& error) {
        return "Full queue dropped: " + (error.element ? describe(*error.element) : std::string("nil"));
    }

  private:
    static std::string describe(const Element& element) {
        if constexpr (std::is_convertible_v<const Element&, std::string>) {
            return std::string(element);
        } else if constexpr (requires(std::ostream & out) { out << element; }) {
            std::ostringstream text;
            text << element;
            return text.str();
        } else {
            return "element";
        }
    }
};

template <typename Element>
class BoundedSafeQueue {
  public:
    enum class PreservationPolicy { newest, oldest, grow };
    using Error = BoundedSafeQueueError<Element>;

    // Throws Error (invalidCapacity) for a capacity below 1.
    BoundedSafeQueue(std::int64_t capacity, PreservationPolicy policy)
        : policy_(policy), capacity_(capacity) {
        if (capacity < 1) throw Error(typename Error::invalidCapacity{capacity});
    }

    std::int64_t capacity() const { return capacity_; }

    // Throws Error (queueIsFull) at a full queue under newest (after storing the element) and oldest.
    void enqueue(Element element) {
        auto dropped =
            backingStoreLock_.withLockUnchecked([&]() -> std::optional<typename Error::queueIsFull> {
                if (static_cast<std::int64_t>(backingStore_.size()) < capacity_ ||
                    policy_ == PreservationPolicy::grow) {
                    backingStore_.push_back(std::move(element));
                    return std::nullopt;
                }
                if (policy_ == PreservationPolicy::oldest)
                    return typename Error::queueIsFull{std::move(element)};
                auto removed = std::move(backingStore_.front());
                backingStore_.pop_front();
                backingStore_.push_back(std::move(element));
                return typename Error::queueIsFull{std::move(removed)};
            });
        if (dropped) throw Error(std::move(*dropped));
    }

    std::optional<Element> dequeue() {
        return dequeue([](std::int64_t) { return true; });
    }

    // Removes the oldest element only when `countPredicate` answers true for the current count.
    std::optional<Element> dequeue(const std::function<bool(std::int64_t)>& countPredicate) {
        return backingStoreLock_.withLockUnchecked([&]() -> std::optional<Element> {
            if (!countPredicate(static_cast<std::int64_t>(backingStore_.size())) || backingStore_.empty()) {
                return std::nullopt;
            }
            auto element = std::move(backingStore_.front());
            backingStore_.pop_front();
            return element;
        });
    }

  private:
    const PreservationPolicy policy_;
    OSAllocatedUnfairLock backingStoreLock_;
    std::deque<Element> backingStore_;
    const std::int64_t capacity_;
};
