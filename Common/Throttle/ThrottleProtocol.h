// ThrottleProtocol: the one operation that every throttle of values offers, so that an owner can hold any
// throttle (a real one or the pass-through one) behind one interface. `add` returns the value to use in
// place of the given one (possibly rewritten) when it may pass, and nothing when it is held back.
// StringThrottleProtocol is the same interface over texts.
// Threading: a throttle holds mutable state without a lock; its owner calls it from one serialised context
// at a time.
#pragma once

#include <optional>
#include <string>

template <typename T>
class ThrottleProtocol {
  public:
    using Value = T;

    virtual ~ThrottleProtocol() = default;

    virtual std::optional<T> add(T value) = 0;
};

using StringThrottleProtocol = ThrottleProtocol<std::string>;
