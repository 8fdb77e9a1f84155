// BaseErrorWithAssociatedValues: the base of error enumerations whose cases carry values. Each case is a
// struct (named like the case) and the error holds one of them. The derived type lists all its cases with
// placeholder values in `allCases()`; the code of an error is the position of its case in that list
// (-1 when absent), and construction from a code yields the listed case with its placeholder values.
//   struct RetryErrorCases { struct retryFailed { std::string logIdentifier; ... }; ... };
//   class RetryError : public RetryErrorCases,
//                      public BaseErrorWithAssociatedValues<RetryError, RetryErrorCases::retryFailed, ...> {
//       static std::string domain(); static std::vector<RetryError> allCases();
//       static std::string message(const retryFailed&); ... };
// Equality compares the case and every carried value (case structs default their ==).
// Threading: errors are immutable values.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "Common/Error/BaseError.h"

template <typename Derived, typename... Cases>
class BaseErrorWithAssociatedValues : public BaseError {
  public:
    using Value = std::variant<Cases...>;

    template <typename C>
    requires(std::is_same_v<std::decay_t<C>, Cases> || ...) BaseErrorWithAssociatedValues(C&& errorCase)
        : value_(std::forward<C>(errorCase)) {}

    const Value& value() const { return value_; }
    template <typename C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }

    // Position of the first entry of allCases() with the same case, whatever the carried values; -1 if none.
    std::int64_t rawValue() const {
        const auto cases = Derived::allCases();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].value_.index() == value_.index()) return static_cast<std::int64_t>(i);
        }
        return -1;
    }

    static std::optional<Derived> fromRawValue(std::int64_t rawValue) {
        auto cases = Derived::allCases();
        if (rawValue < 0 || rawValue >= static_cast<std::int64_t>(cases.size())) return std::nullopt;
        return std::move(cases[static_cast<std::size_t>(rawValue)]);
    }

    std::string errorDomain() const override { return Derived::domain(); }
    std::int64_t errorCode() const override { return rawValue(); }
    std::string errorMessage() const override {
        return std::visit([](const auto& errorCase) { return Derived::message(errorCase); }, value_);
    }

    bool operator==(const BaseErrorWithAssociatedValues& other) const { return value_ == other.value_; }

  private:
    Value value_;
};
