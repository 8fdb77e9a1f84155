// ThrottledReport: one kind of line reported through rt::reportDiagnostic (a refused peer, an ended
// connection, a notification that could not be delivered) at most once per interval, with the count held
// back ("… (and 41 more since the last such line)"), so a flood of hostile peers costs a few lines, never
// one each. A LogThrottle on the steady clock under a lock of its own; the one way the platform's
// transports report such lines.
// Threading: report() from any thread.
// Lifetime: a plain member of its owner.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/localsocket/LogThrottle.h"
#include "Platform/runtime/Diagnostics.h"

namespace platform::localsocket {

class ThrottledReport {
  public:
    static constexpr std::chrono::seconds kInterval{10};

    explicit ThrottledReport(std::chrono::steady_clock::duration interval = kInterval)
        : throttle_(interval) {}

    // Reports `line` when the interval since the last line reported has passed, else counts it.
    void report(const std::string& line) {
        std::optional<std::string> passed;
        {
            std::lock_guard lock(mutex_);
            passed = throttle_.pass(std::chrono::steady_clock::now(), line);
        }
        if (passed) rt::reportDiagnostic(*passed);
    }

  private:
    std::mutex mutex_;
    LogThrottle throttle_;
};

}  // namespace platform::localsocket
