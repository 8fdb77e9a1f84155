// Throttle::Passthrough: the throttle that lets every text through unchanged, for owners that hold a
// throttle of texts and want none.
// Threading: stateless; safe from any thread.
#pragma once

#include <string>

#include "Common/Throttle/ThrottleProtocol.h"

namespace Throttle {

class Passthrough final : public StringThrottleProtocol {
  public:
    std::optional<std::string> add(std::string value) override { return value; }
};

}  // namespace Throttle
