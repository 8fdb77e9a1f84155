// WebApp::WebAppType: the catalogue of the main application's web applications, which the remote-control
// state lists and which the agent names when it asks the main application to open one. The raw value is
// the case name and is matched exactly (case-sensitive); the display names are fixed texts, not localised.
// It crosses XPC as its raw value (a text). Every list about the cases is made from the one list of rows in
// WebAppTypes.def.
// Threading: a plain value; every function may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Common/XPC/XPCTransportable.h"

namespace WebApp {

class WebAppType {
  public:
    // The cases and their count, made from the rows of WebAppTypes.def.
    enum Case : std::uint8_t {
#define WEB_APP_TYPE(name, displayName) name,
#include "MenuBarApp/RemoteControl/WebAppTypes.def"
    };
    static constexpr std::size_t kCount = 0
#define WEB_APP_TYPE(name, displayName) +1
#include "MenuBarApp/RemoteControl/WebAppTypes.def"
        ;
    using XPCTransportType = std::string;

    constexpr WebAppType(Case value) : value_(value) {}
    constexpr operator Case() const {
        return value_;
    }

    // Every case, in declaration order.
    static const std::array<WebAppType, kCount>& allCases();
    // The case whose raw value is exactly `rawValue`, or absent.
    static std::optional<WebAppType> fromRawValue(std::string_view rawValue);

    std::string_view rawValue() const;
    std::string_view userFriendlyName() const;

    // The transport form: the raw value. The constructor throws DecodingError (dataCorrupted, empty coding
    // path, "Invalid WebAppType value") for a text that is no raw value.
    explicit WebAppType(const std::string& xpcTransportValue);
    std::string xpcTransportValue() const {
        return std::string(rawValue());
    }

  private:
    Case value_;
};

}  // namespace WebApp

template <>
struct std::hash<WebApp::WebAppType> {
    std::size_t operator()(WebApp::WebAppType type) const noexcept {
        return std::hash<std::string_view>()(type.rawValue());
    }
};
