// LogTimestamp: the log file's time stamps, in UTC. A line stamp reads "yyyy-MM-dd HH:mm:ss:SSS" (a colon
// before the milliseconds); a rotation stamp is the same with every blank and colon turned into a
// hyphen-minus (yyyy-MM-dd-HH-mm-ss-SSS) and can be read back into the time it names.
// LogTimestampFormatter keeps the text of the last second it formatted, so stamps within one second cost
// only the milliseconds.
// Threading: a formatter is used by one caller at a time (the writer's executor); the free functions are
// pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/runtime/Clock.h"

class LogTimestampFormatter {
  public:
    static constexpr std::size_t kLength = 23;

    // "yyyy-MM-dd HH:mm:ss:SSS" for `time` in UTC.
    std::string string(rt::WallTime time);
    // Appends the same text to `out`.
    void append(rt::WallTime time, std::string& out);

  private:
    std::int64_t cachedSecond_ = INT64_MIN;
    std::string cachedPrefix_;  // "yyyy-MM-dd HH:mm:ss:" of cachedSecond_
};

// The stamp text with blanks and colons replaced by hyphen-minus.
std::string rotationStamp(std::string_view lineStamp);

// The time named by a rotation stamp ("yyyy-MM-dd-HH-mm-ss-SSS", UTC); absent when it names no valid time.
std::optional<rt::WallTime> timeOfRotationStamp(std::string_view stamp);
