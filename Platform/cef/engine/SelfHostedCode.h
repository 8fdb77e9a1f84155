// SelfHostedCode: the engine's self-hosted code as compiled at build time (make_selfhosted_cache.cpp),
// linked into the program as read-only data.
// Threading: any thread. Lifetime: the bytes live as long as the program.
#pragma once

#include <cstdint>
#include <span>

namespace cef_internal {

std::span<const std::uint8_t> BuiltSelfHostedCode();

}  // namespace cef_internal
