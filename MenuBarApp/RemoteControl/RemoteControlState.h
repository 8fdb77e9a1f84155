// RemoteControlState: what the main application reports to the agent about its remote controls: which
// camera effects are on, where the presentation stands, what the screen recorder does, whether the virtual
// camera is usable and which web applications are open. One value crosses XPC as compact JSON whose keys
// are the field names; the agent keeps the newest one and its menus and commands read it. The fields are the
// rows of RemoteControlStateFields.def; RemoteControlStateFields holds them as a plain aggregate, so a state
// is written with designated initialisers: RemoteControlState({.lookEnabled = true, .webApps = {...}}).
//
// Decoding is strict and bounded, as the data is outside input: the data must be at most kMaxEncodedBytes
// and nest at most kMaxNestingDepth deep (checked before and while parsing), hold one JSON object, every
// Boolean key present with true or false, `slideStatus` and `screenRecorderState` missing, null or a text
// (the recorder state one of its raw values), `webApps` present as a list of at most kMaxWebApps raw values
// of WebApp::WebAppType. Other keys are ignored. Any violation throws DecodingError and no state is made.
// Threading: a plain value, copied between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/XPC/XPCTransportable.h"
#include "MenuBarApp/RemoteControl/WebAppType.h"
#include "Platform/foundation/PropertyList.h"

struct RemoteControlStateFields {
    class ScreenRecorderState {
      public:
        enum Case : std::uint8_t { idle, ready, countdown, recording, processing };

        constexpr ScreenRecorderState(Case value) : value_(value) {}
        constexpr operator Case() const { return value_; }

        static std::optional<ScreenRecorderState> fromRawValue(std::string_view rawValue);
        std::string_view rawValue() const;

        // ready, countdown, recording.
        bool canToggleRecording() const {
            return value_ == ready || value_ == countdown || value_ == recording;
        }
        // idle, ready.
        bool canSelectTarget() const { return value_ == idle || value_ == ready; }
        // countdown, recording.
        bool isRecording() const { return value_ == countdown || value_ == recording; }

      private:
        Case value_;
    };

#define REMOTE_CONTROL_STATE_FIELD(type, name) type name{};
#include "MenuBarApp/RemoteControl/RemoteControlStateFields.def"

    bool operator==(const RemoteControlStateFields&) const = default;
};

class RemoteControlState : public RemoteControlStateFields {
  public:
    using XPCTransportType = platform::PlistValue::Bytes;

    static constexpr std::size_t kMaxEncodedBytes = 64 * 1024;
    static constexpr int kMaxNestingDepth = 16;
    static constexpr std::size_t kMaxWebApps = 256;

    RemoteControlState() = default;
    // From the fields, named: RemoteControlState({.cameraEnabled = true}); unnamed fields keep their
    // defaults.
    RemoteControlState(RemoteControlStateFields fields) : RemoteControlStateFields(std::move(fields)) {}
    // Decodes the JSON transport form. Throws DecodingError.
    explicit RemoteControlState(const XPCTransportType& xpcTransportValue);

    // Decodes JSON text (the same rules). Throws DecodingError.
    static RemoteControlState fromJson(std::string_view json);
    // The compact JSON form, keys in declaration order, absent optionals left out.
    std::string json() const;
    XPCTransportType xpcTransportValue() const;

    // Whether `webApps` lists `type`.
    bool lists(WebApp::WebAppType type) const;

    bool operator==(const RemoteControlState&) const = default;
};
