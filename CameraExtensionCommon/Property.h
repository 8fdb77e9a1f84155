// Property: the custom properties of the camera's source stream, shared by the extension, which serves
// them, and the hosts, which address them by selector (global scope, element 0):
//   streamingClients 'scpi'  the process identifiers of the stream's clients, decimal, joined by ","
//   log              'logg'  log lines, joined by ">//<" (push), or one line per host write (pull)
//   disconnectGracePeriod 'dgrp'  seconds, a number, written by hosts
// The cases, their codes, the named values, the lookup and each row's kind, writer and camera-ctl texts are
// all made from the one list of rows in Properties.def, checked at compile time for four-byte, distinct
// codes. Threading: a plain value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/cmio/extension/ExtensionTypes.h"

namespace CameraExtensionCommon {

class Property {
  public:
    enum class Case {
#define CAMERA_PROPERTY(name, code, kind, writer, command, help, noun, unit, valueName, valueHelp, valueMax) \
    name,
#include "CameraExtensionCommon/Properties.def"
    };
    enum class Kind { text, number };
    enum class Writer { nobody, host };

    // One row of Properties.def.
    struct Row {
        std::string_view code;
        Kind kind;
        Writer writer;
        std::string_view command;    // camera-ctl's command that reads it
        std::string_view help;       // that command's help
        std::string_view noun;       // what it reads, for "cannot read ..."
        std::string_view unit;       // printed after a number ("" for none)
        std::string_view valueName;  // for a number hosts write: camera-ctl's value and its help
        std::string_view valueHelp;
        double valueMax;  // the largest value camera-ctl sends (the smallest is 0)
    };

#define CAMERA_PROPERTY(name, code, kind, writer, command, help, noun, unit, valueName, valueHelp, valueMax) \
    static const Property name;
#include "CameraExtensionCommon/Properties.def"

    // The rows and their codes, indexed by case.
    static constexpr std::array kRows{
#define CAMERA_PROPERTY(name, code, kind, writer, command, help, noun, unit, valueName, valueHelp, valueMax) \
    Row{code, Kind::kind, Writer::writer, command, help, noun, unit, valueName, valueHelp, valueMax},
#include "CameraExtensionCommon/Properties.def"
    };
    static constexpr std::array kCodes = [] {
        std::array<std::string_view, kRows.size()> codes{};
        for (std::size_t index = 0; index < kRows.size(); ++index) codes[index] = kRows[index].code;
        return codes;
    }();
    // Every property, in case order.
    static const std::array<Property, kRows.size()>& allCases();

    // The property with this code, compared exactly (case included); absent for any other text.
    static std::optional<Property> fromRawValue(std::string_view rawValue);

    Case propertyCase() const {
        return case_;
    }
    const Row& row() const {
        return kRows[static_cast<std::size_t>(case_)];
    }
    // The four-character code.
    std::string rawValue() const {
        return std::string(kCodes[static_cast<std::size_t>(case_)]);
    }
    std::string name() const {
        return rawValue();
    }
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
