// UUID: a 128-bit universally unique identifier with the platform's text form (upper-case hexadecimal in
// groups 8-4-4-4-12).
// Threading: a plain value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UUID {
  public:
    using Bytes = std::array<std::uint8_t, 16>;

    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // Parses the 36-character text form, either case; nothing for any other text.
    static std::optional<UUID> fromString(std::string_view text);
    // A new random (version 4) identifier.
    static UUID random();

    const Bytes& bytes() const { return bytes_; }
    std::string uuidString() const;

    bool operator==(const UUID&) const = default;

  private:
    Bytes bytes_;
};

}  // namespace platform
