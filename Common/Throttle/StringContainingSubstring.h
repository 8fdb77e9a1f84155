// Throttle::StringContainingSubstring: throttles every text that contains a chosen substring (a plain,
// case-sensitive search); all such texts count as one value and share one window. Other texts pass
// unchanged. The handler receives the whole text that passed.
// Threading: no lock; the owner calls it from one serialised context at a time.
#pragma once

#include <string>

#include "Common/Throttle/FilteredValue.h"

namespace Throttle {

class StringContainingSubstring : public FilteredValue<std::string> {
  public:
    // `throttledValue` is the substring.
    StringContainingSubstring(std::string throttledValue, Seconds throttleInterval,
                              Handler throttledValueHandler, rt::Clock& clock = rt::currentClock());

    std::optional<std::string> add(std::string value) override;
};

}  // namespace Throttle
