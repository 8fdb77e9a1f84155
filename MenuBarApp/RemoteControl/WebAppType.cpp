#include "MenuBarApp/RemoteControl/WebAppType.h"

#include "MenuBarApp/RemoteControl/DecodingError.h"

namespace WebApp {

namespace {

struct Entry {
    std::string_view rawValue;
    std::string_view userFriendlyName;
};

constexpr std::array<Entry, WebAppType::kCount> kEntries{{
    {"external", "External"},
    {"miniRemote", "Mini Remote"},
    {"quolt", "quolt"},
    {"broadcast", "Broadcast"},
    {"prompt", "Prompt"},
    {"voveveAPITester", "Varero API Tester"},
    {"voveveAPIDocs", "Varero API Documentation"},
    {"toolbox", "Toolbox"},
    {"offline", "Offline"},
    {"stacks", "Stacks"},
    {"camera", "Camera"},
    {"creator", "Creator"},
    {"screenRecorder", "Recorder"},
    {"localHost", "localhost"},
    {"settings", "Settings"},
    {"screenPicker", "Screen Picker"},
    {"screenshareTester", "Screenshare Tester"},
    {"screenshareTesterPopup", "Screenshare Tester Popup"},
    {"affordancesTester", "Affordances Tester"},
    {"childWindow", "Child Window"},
}};

}  // namespace

const std::array<WebAppType, WebAppType::kCount>& WebAppType::allCases() {
    static const auto cases = [] {
        std::array<WebAppType, kCount> all{external, external, external, external, external,
                                           external, external, external, external, external,
                                           external, external, external, external, external,
                                           external, external, external, external, external};
        for (std::size_t index = 0; index < kCount; ++index) all[index] = static_cast<Case>(index);
        return all;
    }();
    return cases;
}

std::optional<WebAppType> WebAppType::fromRawValue(std::string_view rawValue) {
    for (std::size_t index = 0; index < kCount; ++index) {
        if (kEntries[index].rawValue == rawValue) return WebAppType(static_cast<Case>(index));
    }
    return std::nullopt;
}

std::string_view WebAppType::rawValue() const {
    return kEntries[static_cast<std::size_t>(value_)].rawValue;
}

std::string_view WebAppType::userFriendlyName() const {
    return kEntries[static_cast<std::size_t>(value_)].userFriendlyName;
}

WebAppType::WebAppType(const std::string& xpcTransportValue) : value_(external) {
    const auto found = fromRawValue(xpcTransportValue);
    if (!found) throw DecodingError(DecodingError::Case::dataCorrupted, "", "Invalid WebAppType value");
    value_ = *found;
}

}  // namespace WebApp
