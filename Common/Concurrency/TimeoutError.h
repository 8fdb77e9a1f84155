// TimeoutError: the plain error of the await-with-time-out helper: the time ran out first, or the race
// ended without any result (which cannot happen with its two contenders).
// Threading: a plain value.
#pragma once

#include <functional>
#include <stdexcept>

class TimeoutError : public std::exception {
  public:
    enum class Case { timedOut, unexpectedResult };
    static constexpr Case timedOut = Case::timedOut;
    static constexpr Case unexpectedResult = Case::unexpectedResult;

    TimeoutError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }
    const char* what() const noexcept override {
        return case_ == Case::timedOut ? "TimeoutError.timedOut" : "TimeoutError.unexpectedResult";
    }
    bool operator==(const TimeoutError& other) const { return case_ == other.case_; }

  private:
    Case case_;
};

template <>
struct std::hash<TimeoutError> {
    std::size_t operator()(const TimeoutError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.errorCase()));
    }
};
