// ThrottledReport: one kind of line the camera transport reports through rt::reportDiagnostic (a refused
// host, an ended connection, a camera that never welcomes), at most once per interval with the count held
// back ("… (and 41 more since the last such line)"), so a flood of hostile peers or fake cameras costs a
// few lines, never one each.
// Threading: report() from any thread.
// Lifetime: a plain member of its owner.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/localsocket/LogThrottle.h"
#include "Platform/runtime/Diagnostics.h"

namespace cmiosocket {

class ThrottledReport {
  public:
    static constexpr std::chrono::seconds kInterval{10};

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
    platform::localsocket::LogThrottle throttle_{kInterval};
};

}  // namespace cmiosocket
