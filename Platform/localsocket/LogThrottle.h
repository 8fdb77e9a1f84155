// LogThrottle: lets one line through per interval and counts the ones it held back, so a flood of refused
// or timed-out peers costs a few log lines, never one per peer. The held-back count is handed to the next
// line that passes ("… (and 41 more since the last such line)").
// The clock is the owner's: the steady clock for a server's loop, the runtime's for code tested in virtual
// time.
// Threading: not synchronised; its owner uses it from one thread (a server's loop) or under its lock.
// Lifetime: a plain value.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace platform::localsocket {

template <typename ClockType>
class BasicLogThrottle {
  public:
    using Clock = ClockType;
    explicit BasicLogThrottle(typename Clock::duration interval) : interval_(interval) {}

    // Whether a line may be written at `now`; when it may, `heldBack` is set to the lines held back since
    // the last one written.
    bool admit(typename Clock::time_point now, std::size_t& heldBack) {
        if (anyWritten_ && now - last_ < interval_) {
            ++heldBack_;
            return false;
        }
        anyWritten_ = true;
        last_ = now;
        heldBack = heldBack_;
        heldBack_ = 0;
        return true;
    }

    // `line` as it may be written at `now`, with the count held back since the last one; nothing when it is
    // held back.
    std::optional<std::string> pass(typename Clock::time_point now, const std::string& line) {
        std::size_t heldBack = 0;
        if (!admit(now, heldBack)) return std::nullopt;
        if (heldBack == 0) return line;
        return line + " (and " + std::to_string(heldBack) + " more since the last such line)";
    }

  private:
    typename Clock::duration interval_;
    bool anyWritten_ = false;
    typename Clock::time_point last_{};
    std::size_t heldBack_ = 0;
};

using LogThrottle = BasicLogThrottle<std::chrono::steady_clock>;

}  // namespace platform::localsocket
