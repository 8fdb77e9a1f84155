// Property: the custom properties of the camera's source stream, shared by the extension, which serves
// them, and the hosts, which address them by selector (global scope, element 0):
//   streamingClients 'scpi'  the process identifiers of the stream's clients, decimal, joined by ","
//   log              'logg'  log lines, joined by ">//<" (push), or one line per host write (pull)
//   disconnectGracePeriod 'dgrp'  seconds, a number, written by hosts
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/cmio/extension/ExtensionTypes.h"

class Property {
  public:
    enum class Case { streamingClients, log, disconnectGracePeriod };

    static const Property streamingClients;
    static const Property log;
    static const Property disconnectGracePeriod;

    // The property with this code, compared exactly (case included); absent for any other text.
    static std::optional<Property> fromRawValue(std::string_view rawValue);

    Case propertyCase() const { return case_; }
    // The four-character code.
    std::string rawValue() const;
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

template <>
struct std::hash<Property> {
    std::size_t operator()(const Property& property) const noexcept {
        return std::hash<std::string>{}(property.rawValue());
    }
};
