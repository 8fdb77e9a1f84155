#include "MenuBarApp/Launch/LaunchMode.h"

std::optional<LaunchMode> LaunchMode::fromRawValue(std::string_view rawValue) {
    if (rawValue == "lastUsed") return lastUsed();
    if (const auto type = WebApp::WebAppType::fromRawValue(rawValue)) return webApp(*type);
    return std::nullopt;
}

const std::vector<LaunchMode>& LaunchMode::allCases() {
    static const std::vector<LaunchMode> cases = {
        webApp(WebApp::WebAppType::camera), webApp(WebApp::WebAppType::creator),
        webApp(WebApp::WebAppType::screenRecorder), webApp(WebApp::WebAppType::stacks), lastUsed()};
    return cases;
}

std::string LaunchMode::rawValue() const {
    return webApp_ ? std::string(webApp_->rawValue()) : "lastUsed";
}

std::string LaunchMode::userFriendlyName() const {
    return webApp_ ? std::string(webApp_->userFriendlyName()) : "Last Used";
}
