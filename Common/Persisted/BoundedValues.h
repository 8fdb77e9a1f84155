// Bounded values: `clamped` limits a comparable value to a closed range, `moduloRotated` turns a
// floating-point angle in degrees into [0, 360). Clamped and ModuloRotated keep a value bounded by these
// rules on every write and publish each written value.
// Threading: the functions are pure; a wrapper is used by one thread at a time, and its publisher delivers
// synchronously on the writing thread.
#pragma once

#include <cmath>
#include <concepts>
#include <utility>

#include "Platform/foundation/publisher/CurrentValueSubject.h"

// A closed range [lower, upper]; lower must not be greater than upper.
template <typename T>
struct ClosedRange {
    T lower;
    T upper;
};

// `value` limited to `to`: lower below it, upper above it, the value itself inside it. A value for which
// every comparison is false (NaN) comes out unchanged.
template <typename T>
T clamped(const T& value, const ClosedRange<T>& to) {
    const T& atLeastLower = (to.lower >= value) ? to.lower : value;
    return (to.upper < atLeastLower) ? to.upper : atLeastLower;
}

// `value` turned into [0, 360) by truncating remainders; infinities give NaN and NaN stays NaN.
template <std::floating_point T>
T moduloRotated(T value) {
    const T remainder = std::fmod(value, T(360));
    return std::fmod(remainder + T(360), T(360));
}

// A comparable value kept inside a closed range.
template <typename T>
class Clamped {
  public:
    // The value starts clamped; the publisher starts with `defaultValue` exactly as passed.
    Clamped(ClosedRange<T> toRange, T defaultValue)
        : number_(clamped(defaultValue, toRange)),
          range_(toRange),
          projectedValue_(std::move(defaultValue)) {}

    const T& wrappedValue() const { return number_; }
    void setWrappedValue(T value) {
        number_ = clamped(value, range_);
        projectedValue_.send(number_);
    }
    // Reads, lets `change` edit the value and writes the result back.
    template <typename F>
    void modify(F&& change) {
        T value = number_;
        std::forward<F>(change)(value);
        setWrappedValue(std::move(value));
    }

    const ClosedRange<T>& range() const { return range_; }
    platform::CurrentValueSubject<T> projectedValue() const { return projectedValue_; }

  private:
    T number_;
    ClosedRange<T> range_;
    platform::CurrentValueSubject<T> projectedValue_;
};

// An angle in degrees kept in [0, 360).
template <std::floating_point T>
class ModuloRotated {
  public:
    // The value starts rotated; the publisher starts with `defaultValue` exactly as passed.
    explicit ModuloRotated(T defaultValue)
        : number_(moduloRotated(defaultValue)), projectedValue_(defaultValue) {}

    T wrappedValue() const { return number_; }
    void setWrappedValue(T value) {
        number_ = moduloRotated(value);
        projectedValue_.send(number_);
    }
    template <typename F>
    void modify(F&& change) {
        T value = number_;
        std::forward<F>(change)(value);
        setWrappedValue(value);
    }

    platform::CurrentValueSubject<T> projectedValue() const { return projectedValue_; }

  private:
    T number_;
    platform::CurrentValueSubject<T> projectedValue_;
};
