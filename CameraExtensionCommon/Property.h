// Property: the custom properties of the camera's source stream, shared by the extension, which serves
// them, and the hosts, which address them by selector (global scope, element 0):
//   streamingClients 'scpi'  the process identifiers of the stream's clients, decimal, joined by ","
//   log              'logg'  log lines, joined by ">//<" (push), or one line per host write (pull)
//   disconnectGracePeriod 'dgrp'  seconds, a number, written by hosts
// The cases, their codes, the named values and the lookup are all made from the one list of rows below
// (CAMERA_CONTRACT_PROPERTIES), checked at compile time for four-byte, distinct codes.
// Threading: a plain value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/cmio/extension/ExtensionTypes.h"

// The rows: X(case and named value, four-character code), in case order.
#define CAMERA_CONTRACT_PROPERTIES(X) \
    X(streamingClients, "scpi")       \
    X(log, "logg")                    \
    X(disconnectGracePeriod, "dgrp")
#define CAMERA_CONTRACT_PROPERTY_CASE(name, code) name,
#define CAMERA_CONTRACT_PROPERTY_VALUE(name, code) static const Property name;
#define CAMERA_CONTRACT_PROPERTY_CODE(name, code) std::string_view(code),

namespace CameraExtensionCommon {

class Property {
  public:
    enum class Case { CAMERA_CONTRACT_PROPERTIES(CAMERA_CONTRACT_PROPERTY_CASE) };

    CAMERA_CONTRACT_PROPERTIES(CAMERA_CONTRACT_PROPERTY_VALUE)

    // The codes, indexed by case.
    static constexpr std::array kCodes{CAMERA_CONTRACT_PROPERTIES(CAMERA_CONTRACT_PROPERTY_CODE)};

    // The property with this code, compared exactly (case included); absent for any other text.
    static std::optional<Property> fromRawValue(std::string_view rawValue);

    Case propertyCase() const { return case_; }
    // The four-character code.
    std::string rawValue() const { return std::string(kCodes[static_cast<std::size_t>(case_)]); }
    std::string name() const { return rawValue(); }
    // The name the extension declares the property under: "4cc_" + code + "_glob_0000".
    CMIOExtensionProperty property() const;
    // The selector hosts address it with: the code's four bytes, the first most significant; 0 for a
    // code that is not four bytes.
    std::uint32_t selectorName() const;

    static constexpr std::string_view logMessagesSeparator = ">//<";
    static constexpr std::string_view streamingClientsSeparator = ",";

    bool operator==(const Property&) const = default;

  private:
    constexpr explicit Property(Case propertyCase) : case_(propertyCase) {}
    Case case_;
};
#undef CAMERA_CONTRACT_PROPERTY_CASE
#undef CAMERA_CONTRACT_PROPERTY_VALUE
#undef CAMERA_CONTRACT_PROPERTY_CODE

namespace PropertyRows {
// Every code is four bytes and names one property only.
constexpr bool codesAreFourDistinctBytes() {
    for (std::size_t index = 0; index < Property::kCodes.size(); ++index) {
        if (Property::kCodes[index].size() != 4) return false;
        for (std::size_t other = 0; other < index; ++other) {
            if (Property::kCodes[other] == Property::kCodes[index]) return false;
        }
    }
    return true;
}
static_assert(codesAreFourDistinctBytes(), "each camera property needs its own four-character code");
}  // namespace PropertyRows

}  // namespace CameraExtensionCommon

template <>
struct std::hash<CameraExtensionCommon::Property> {
    std::size_t operator()(const CameraExtensionCommon::Property& property) const noexcept {
        return std::hash<std::string>{}(property.rawValue());
    }
};
