// LaunchMode: what the agent opens when it starts or brings forward the main application: one web
// application, or the one used last. Its raw value is the web application's raw value or "lastUsed"; it
// is stored under "autoLaunchMode" in the application group. Equality goes by the raw value. The model
// names it VistrelMenuBarApp::Model::LaunchMode.
// Threading: a plain value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MenuBarApp/RemoteControl/WebAppType.h"

class LaunchMode {
  public:
    static LaunchMode webApp(WebApp::WebAppType type) { return LaunchMode(type); }
    static LaunchMode lastUsed() { return LaunchMode(std::nullopt); }

    // "lastUsed", or the raw value of any web application; absent for other texts.
    static std::optional<LaunchMode> fromRawValue(std::string_view rawValue);
    // camera, creator, screenRecorder, stacks, lastUsed.
    static const std::vector<LaunchMode>& allCases();

    std::string rawValue() const;
    std::string userFriendlyName() const;
    std::string id() const { return userFriendlyName(); }
    // The web application, absent for lastUsed.
    const std::optional<WebApp::WebAppType>& webAppType() const { return webApp_; }

    bool operator==(const LaunchMode& other) const { return rawValue() == other.rawValue(); }

  private:
    explicit LaunchMode(std::optional<WebApp::WebAppType> webApp) : webApp_(webApp) {}
    std::optional<WebApp::WebAppType> webApp_;
};

template <>
struct std::hash<LaunchMode> {
    std::size_t operator()(const LaunchMode& mode) const noexcept {
        return std::hash<std::string>()(mode.rawValue());
    }
};
