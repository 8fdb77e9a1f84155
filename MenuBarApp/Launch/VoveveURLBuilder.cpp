#include "MenuBarApp/Launch/VoveveURLBuilder.h"

#include "MenuBarApp/RemoteControl/AgentLog.h"

namespace {

std::optional<platform::Url> link(const char* path) {
    return platform::Url::parse(std::string(VoveveURLBuilder::kScheme) + ":///" + path);
}

}  // namespace

std::optional<platform::Url> VoveveURLBuilder::buildURL(WebApp::WebAppType type) {
    switch (type) {
        case WebApp::WebAppType::stacks:
            return link("stacks");
        case WebApp::WebAppType::camera:
            return link("camera");
        case WebApp::WebAppType::creator:
            return link("creator");
        case WebApp::WebAppType::screenRecorder:
            return link("recorder");
        default:
            return std::nullopt;
    }
}

const platform::Url& VoveveURLBuilder::lastUsedURL() {
    static const platform::Url url = *link("lastused");
    return url;
}

std::optional<platform::Url> VoveveURLBuilder::launchURL(
    const LaunchMode& mode, const std::vector<platform::UrlQueryItem>& queryItems, CallSite caller) {
    const auto url = mode.webAppType() ? buildURL(*mode.webAppType()) : std::optional(lastUsedURL());
    std::optional<platform::UrlComponents> components;
    if (url) components = platform::UrlComponents::parse(url->absoluteString());
    if (!components) {
        agentlog::message("Failed to construct URL for " + mode.rawValue() + ".", LogLevel::error, caller);
        return std::nullopt;
    }
    auto items = components->queryItems().value_or(std::vector<platform::UrlQueryItem>{});
    items.insert(items.end(), queryItems.begin(), queryItems.end());
    components->setQueryItems(items);
    auto result = components->url();
    if (!result) {
        agentlog::message("Failed to reconstruct URL for " + mode.rawValue() + ".", LogLevel::error, caller);
        return std::nullopt;
    }
    return result;
}
