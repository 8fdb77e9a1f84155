// HotKeyAction: the actions a hot key can trigger (kCount of them), in a fixed order (the tag), which is also
// the order of the default registrations. The raw value, stored in JSON and exchanged with the main
// application, is the case name. The display name and help text are the Common library's localised texts,
// keyed by English. Every list about the actions is made from the one list of rows in HotKeyActions.def.
// Threading: a plain value; the texts may be read from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The cases and their count, made from the rows; HotKeyAction names them as its own.
namespace HotKeyActionRows {
enum Case : unsigned char {
#define HOT_KEY_ACTION(name, preset, displayName, helpText, cameraName) name,
#include "Common/HotKey/HotKeyActions.def"
};
inline constexpr std::size_t kCount = 0
#define HOT_KEY_ACTION(name, preset, displayName, helpText, cameraName) +1
#include "Common/HotKey/HotKeyActions.def"
    ;
}  // namespace HotKeyActionRows

class HotKeyAction {
  public:
    using Case = HotKeyActionRows::Case;
    using enum HotKeyActionRows::Case;
    // How many actions there are.
    static constexpr std::size_t kCount = HotKeyActionRows::kCount;

    constexpr HotKeyAction(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    static std::optional<HotKeyAction> fromRawValue(std::string_view rawValue);
    static const std::array<HotKeyAction, kCount>& allCases();
    // The camera actions (those with a camera shortcut name) in tag order.
    static std::vector<HotKeyAction> cameraGlobalShortcutActions();

    constexpr int tag() const { return static_cast<int>(value_); }
    std::string rawValue() const;
    std::string displayName() const;
    std::optional<std::string> helpText() const;
    // The action's name among the camera's global shortcuts; absent for the recorder actions.
    std::optional<std::string> cameraGlobalShortcutName() const;

  private:
    Case value_;
};
