// Small error types and helpers beside the error convention: GenericError (a single placeholder case),
// ErrNo (the C library's error number and text, captured at construction), UncheckedSendableBox (a value
// handed between tasks on its creator's word that this is safe), and the display texts of the capture
// authorisation status.
// Threading: plain values; ErrNo reads the calling thread's errno.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "Platform/foundation/AVFoundation.h"

// Plain error, not part of the domain/message convention.
class GenericError : public std::exception {
  public:
    enum class Case { bogus };
    static constexpr Case bogus = Case::bogus;

    GenericError(Case errorCase = Case::bogus) : case_(errorCase) {}
    Case errorCase() const { return case_; }
    const char* what() const noexcept override { return "GenericError.bogus"; }
    bool operator==(const GenericError& other) const { return case_ == other.case_; }

  private:
    Case case_;
};

template <>
struct std::hash<GenericError> {
    std::size_t operator()(const GenericError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.errorCase()));
    }
};

// The calling thread's errno and strerror's text for it, captured when created.
class ErrNo : public std::exception {
  public:
    ErrNo() : errno_(errno), message_(std::strerror(errno_)) {}

    std::int32_t errnoValue() const { return errno_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const ErrNo& other) const { return errno_ == other.errno_ && message_ == other.message_; }

  private:
    std::int32_t errno_;
    std::string message_;
};

// Carries a value between tasks without any lock; whoever boxes it vouches for the safety of the use.
template <typename T>
struct UncheckedSendableBox {
    explicit UncheckedSendableBox(T value) : value(std::move(value)) {}
    T value;  // not const, so a move-only value can be moved out on the other side
};

// "Not Determined", "Restricted", "Denied", "Authorized", or the platform's default text of the value.
std::string description(platform::AVAuthorizationStatus status);
