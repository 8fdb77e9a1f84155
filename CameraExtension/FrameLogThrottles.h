// The throttles of the device source's copy to the platform log: the give-up line of the frame retries,
// "Waiting for first buffer." and the refusal of a frame whose memory is not sealed each pass at most once
// per `interval`, with the count of copies held back appended; every other line passes unchanged. The
// in-band log is not throttled.
// Threading: no lock of its own; the logger calls it under its lock.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Common/Throttle/FilteredValue.h"

inline constexpr char kWaitingForFirstBufferMessage[] = "Waiting for first buffer.";
inline constexpr char kUnsealedFrameMessage[] = "Refused a frame whose memory is not sealed against writes.";

class FrameLogThrottles final : public StringThrottleProtocol {
  public:
    static constexpr std::chrono::seconds interval{60};

    explicit FrameLogThrottles(rt::Clock& clock = rt::currentClock());
    std::optional<std::string> add(std::string value) override;

  private:
    std::vector<std::unique_ptr<Throttle::FilteredValue<std::string>>> throttles_;
};
