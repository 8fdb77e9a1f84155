#include "Common/Throttle/StringContainingSubstring.h"

namespace Throttle {

StringContainingSubstring::StringContainingSubstring(std::string throttledValue, Seconds throttleInterval,
                                                     Handler throttledValueHandler, rt::Clock& clock)
    : FilteredValue(std::move(throttledValue), throttleInterval, std::move(throttledValueHandler), clock) {}

std::optional<std::string> StringContainingSubstring::add(std::string value) {
    // As the platform's plain substring test, an empty substring is contained in no text.
    if (throttledValue().empty() || value.find(throttledValue()) == std::string::npos) return value;
    return passThrottle(std::move(value));
}

}  // namespace Throttle
