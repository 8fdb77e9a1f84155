#include "CameraExtensionCommon/Property.h"

#include "Common/Text/TextHelpers.h"

namespace CameraExtensionCommon {

#define CAMERA_CONTRACT_PROPERTY_DEFINITION(name, code) const Property Property::name{Property::Case::name};
CAMERA_CONTRACT_PROPERTIES(CAMERA_CONTRACT_PROPERTY_DEFINITION)
#undef CAMERA_CONTRACT_PROPERTY_DEFINITION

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
