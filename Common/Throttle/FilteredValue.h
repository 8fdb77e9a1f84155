// Throttle::FilteredValue: throttles one chosen value and lets every other value through unchanged. The
// chosen value passes its first time, then at most once per window of the given interval (no back-off);
// when it passes, the handler rewrites it, typically to append how many occurrences were held back.
// Throttle::StringContainingSubstring (StringContainingSubstring.h) derives from it.
// Threading: no lock; the owner calls it from one serialised context at a time. The handler runs inside
// add().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "Common/Throttle/MultipleValues.h"
#include "Common/Throttle/ThrottleProtocol.h"

namespace Throttle {

template <typename T>
class FilteredValue : public ThrottleProtocol<T> {
  public:
    // Makes what add() returns when the throttled value passes, from that value and its count.
    using Handler = std::function<T(T value, std::int64_t count)>;

    FilteredValue(T throttledValue, Seconds throttleInterval, Handler throttledValueHandler,
                  rt::Clock& clock = rt::currentClock())
        : throttle_(throttleInterval, 1, 1.0, clock),
          throttledValue_(std::move(throttledValue)),
          throttledValueHandler_(std::move(throttledValueHandler)) {}

    std::optional<T> add(T value) override {
        if (!(value == throttledValue_)) return value;
        return passThrottle(std::move(value));
    }

    const T& throttledValue() const { return throttledValue_; }

  protected:
    // Counts one occurrence of the throttled value; when it passes, hands `passing` with the count to the
    // handler.
    // The throttled value is counted in place: a held-back occurrence copies nothing.
    std::optional<T> passThrottle(T passing) {
        const auto count = throttle_.addCounting(throttledValue_);
        if (!count) return std::nullopt;
        return throttledValueHandler_(std::move(passing), *count);
    }

  private:
    MultipleValues<T> throttle_;
    T throttledValue_;
    Handler throttledValueHandler_;
};

}  // namespace Throttle
