#include "CameraExtensionCommon/Property.h"

#include "Common/Text/TextHelpers.h"

const Property Property::streamingClients{Property::Case::streamingClients};
const Property Property::log{Property::Case::log};
const Property Property::disconnectGracePeriod{Property::Case::disconnectGracePeriod};

std::optional<Property> Property::fromRawValue(std::string_view rawValue) {
    for (const auto* property : {&streamingClients, &log, &disconnectGracePeriod}) {
        if (property->rawValue() == rawValue) return *property;
    }
    return std::nullopt;
}

std::string Property::rawValue() const {
    switch (case_) {
        case Case::streamingClients:
            return "scpi";
        case Case::log:
            return "logg";
        case Case::disconnectGracePeriod:
            return "dgrp";
    }
    return {};
}

CMIOExtensionProperty Property::property() const {
    return CMIOExtensionProperty{"4cc_" + rawValue() + "_glob_0000"};
}

std::uint32_t Property::selectorName() const {
    return fourCharCode(rawValue()).value_or(0);
}
