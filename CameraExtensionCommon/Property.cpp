#include "CameraExtensionCommon/Property.h"

#include "Common/Text/TextHelpers.h"

namespace CameraExtensionCommon {

#define CAMERA_PROPERTY(name, code, kind, writer, command, help, noun, unit, valueName, valueHelp, valueMax) \
    const Property Property::name{Property::Case::name};
#include "CameraExtensionCommon/Properties.def"

const std::array<Property, Property::kRows.size()>& Property::allCases() {
    static const std::array<Property, kRows.size()> cases{{
#define CAMERA_PROPERTY(name, code, kind, writer, command, help, noun, unit, valueName, valueHelp, valueMax) \
    Property(Case::name),
#include "CameraExtensionCommon/Properties.def"
    }};
    return cases;
}

std::optional<Property> Property::fromRawValue(std::string_view rawValue) {
    for (std::size_t index = 0; index < kCodes.size(); ++index) {
        if (kCodes[index] == rawValue) return Property(static_cast<Case>(index));
    }
    return std::nullopt;
}

CMIOExtensionProperty Property::property() const {
    return CMIOExtensionProperty{"4cc_" + rawValue() + "_glob_0000"};
}

std::uint32_t Property::selectorName() const {
    return fourCharCode(rawValue()).value_or(0);
}

}  // namespace CameraExtensionCommon
