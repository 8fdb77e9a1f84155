// The table of web-to-hybrid events: the names a page may send through
// vUrirev.eventProxy.handleEvent and, for each, the payload keys it must carry and those it may
// carry. Only key names are described; the values' types are not. Constant data checked at
// compile time (order, count, disjoint key lists); the lookups allocate nothing.
// Threading: any thread (immutable).
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace quolt::event_schema {

struct EventSchema {
  std::string_view name;
  std::span<const std::string_view> required;
  std::span<const std::string_view> optional;
};

// clang-format off
inline constexpr std::string_view kOptional_Camera_overlay_attach[] = {"placement", "trigger"};
inline constexpr std::string_view kOptional_Camera_overlay_pickCallWindow[] = {"placement"};
inline constexpr std::string_view kRequired_Camera_overlay_setOrientation[] = {"orientation"};
inline constexpr std::string_view kRequired_Camera_overlay_setPlacement[] = {"placement"};
inline constexpr std::string_view kOptional_Camera_overlay_setRailSizes[] = {"horizontal", "vertical"};
inline constexpr std::string_view kRequired_Camera_setOverlayMode[] = {"enabled"};
inline constexpr std::string_view kRequired_account_changed[] = {"signedIn"};
inline constexpr std::string_view kOptional_account_changed[] = {"business", "businessId", "businessRole", "email", "name", "premium", "profilePhotoURL", "userId", "workgroup", "workgroupId"};
inline constexpr std::string_view kOptional_app_checkForUpdates[] = {"mode"};
inline constexpr std::string_view kRequired_cursorTracking_start[] = {"chromeMediaSourceID", "recordingId"};
inline constexpr std::string_view kOptional_cursorTracking_start[] = {"sampleRateHz", "selectedArea"};
inline constexpr std::string_view kRequired_cursorTracking_stop[] = {"recordingId"};
inline constexpr std::string_view kRequired_getScreenshareMedia[] = {"includeScreens", "includeWindows", "picker"};
inline constexpr std::string_view kOptional_getScreenshareMedia[] = {"activateTarget", "bundleID", "excludedWindows", "initialSelection", "selectionExcludedWindows", "showsCursor", "unhideWhenDone", "userData"};
inline constexpr std::string_view kOptional_highlightScreen[] = {"displayID", "mode", "name"};
inline constexpr std::string_view kOptional_menus_set[] = {"injections", "menus"};
inline constexpr std::string_view kRequired_menus_update[] = {"id"};
inline constexpr std::string_view kOptional_menus_update[] = {"checked", "enabled", "title", "titles"};
inline constexpr std::string_view kOptional_openNativeSettings[] = {"focus", "paneId"};
inline constexpr std::string_view kRequired_prefs_declare[] = {"groups"};
inline constexpr std::string_view kRequired_prefs_set[] = {"id", "value"};
inline constexpr std::string_view kRequired_recordingProgress[] = {"elapsedMs"};
inline constexpr std::string_view kOptional_recordingProgress[] = {"maxDurationMs"};
inline constexpr std::string_view kRequired_screenshareMediaCounterStart[] = {"chromeMediaSourceID"};
inline constexpr std::string_view kOptional_screenshareMediaCounterStart[] = {"duration", "selectedArea"};
inline constexpr std::string_view kRequired_selectScreen[] = {"displayID"};
inline constexpr std::string_view kOptional_selectScreen[] = {"showsCursor", "userData"};
inline constexpr std::string_view kRequired_settings_changed[] = {"keyPath", "value"};
inline constexpr std::string_view kRequired_snapToDefaultPosition[] = {"position", "target"};
inline constexpr std::string_view kOptional_snapToDefaultPosition[] = {"fallback", "flashOnSnap", "follow", "offset", "userInteractiveSnap"};
inline constexpr std::string_view kOptional_stateUpdate[] = {"audioEnabled", "countdown", "isAwayEnabled", "isFilterEnabled", "isLookEnabled", "isNameTagEnabled", "isRecording", "paused", "state", "supports", "videoEnabled"};
inline constexpr std::string_view kRequired_tools_open[] = {"id"};
inline constexpr std::string_view kRequired_windowShare_cancel[] = {"requestID"};
inline constexpr std::string_view kRequired_windowShare_describe[] = {"chromeMediaSourceID", "requestID"};
inline constexpr std::string_view kRequired_windowShare_reconnect[] = {"bundleID", "chromeMediaSourceID", "height", "requestID", "title", "width"};
inline constexpr std::string_view kOptional_windowShare_reconnect[] = {"timeoutSeconds"};

inline constexpr std::array<EventSchema, 41> kEventSchemas = {{
    {"Camera.overlay.attach", {}, kOptional_Camera_overlay_attach},
    {"Camera.overlay.detach", {}, {}},
    {"Camera.overlay.pickCallWindow", {}, kOptional_Camera_overlay_pickCallWindow},
    {"Camera.overlay.rotate", {}, {}},
    {"Camera.overlay.setOrientation", kRequired_Camera_overlay_setOrientation, {}},
    {"Camera.overlay.setPlacement", kRequired_Camera_overlay_setPlacement, {}},
    {"Camera.overlay.setRailSizes", {}, kOptional_Camera_overlay_setRailSizes},
    {"Camera.setOverlayMode", kRequired_Camera_setOverlayMode, {}},
    {"account.changed", kRequired_account_changed, kOptional_account_changed},
    {"app.checkForUpdates", {}, kOptional_app_checkForUpdates},
    {"cancelDrawPicker", {}, {}},
    {"cancelPicker", {}, {}},
    {"closeScreenshareTesterPopup", {}, {}},
    {"confirmDrawPickerSelection", {}, {}},
    {"cursorTracking.start", kRequired_cursorTracking_start, kOptional_cursorTracking_start},
    {"cursorTracking.stop", kRequired_cursorTracking_stop, {}},
    {"dismissDrawPickerSelection", {}, {}},
    {"dismissWindowHighlight", {}, {}},
    {"getAvailableScreens", {}, {}},
    {"getScreenshareMedia", kRequired_getScreenshareMedia, kOptional_getScreenshareMedia},
    {"highlightScreen", {}, kOptional_highlightScreen},
    {"menus.set", {}, kOptional_menus_set},
    {"menus.update", kRequired_menus_update, kOptional_menus_update},
    {"openNativeSettings", {}, kOptional_openNativeSettings},
    {"openScreenCapturePrivacySystemSettings", {}, {}},
    {"openScreenshareTesterPopup", {}, {}},
    {"prefs.declare", kRequired_prefs_declare, {}},
    {"prefs.set", kRequired_prefs_set, {}},
    {"recordingProgress", kRequired_recordingProgress, kOptional_recordingProgress},
    {"screenshareMediaCounterCancel", {}, {}},
    {"screenshareMediaCounterStart", kRequired_screenshareMediaCounterStart, kOptional_screenshareMediaCounterStart},
    {"selectScreen", kRequired_selectScreen, kOptional_selectScreen},
    {"settings.changed", kRequired_settings_changed, {}},
    {"settings.requestSync", {}, {}},
    {"snapToDefaultPosition", kRequired_snapToDefaultPosition, kOptional_snapToDefaultPosition},
    {"stateUpdate", {}, kOptional_stateUpdate},
    {"stopFollowPosition", {}, {}},
    {"tools.open", kRequired_tools_open, {}},
    {"windowShare.cancel", kRequired_windowShare_cancel, {}},
    {"windowShare.describe", kRequired_windowShare_describe, {}},
    {"windowShare.reconnect", kRequired_windowShare_reconnect, kOptional_windowShare_reconnect},
}};
// clang-format on

// The event names, in the table's order.
inline constexpr std::array<std::string_view, kEventSchemas.size()> kKnownW2HEvents = [] {
  std::array<std::string_view, kEventSchemas.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i)
    names[i] = kEventSchemas[i].name;
  return names;
}();

// True exactly for a name of the table (byte for byte).
bool IsKnownW2HEvent(std::string_view name);
// The table's record of the name, or null.
const EventSchema* FindSchema(std::string_view name);

namespace detail {

// Byte order of the table (std::string_view compares as unsigned bytes).
constexpr bool IsStrictlySorted(std::span<const std::string_view> list) {
  return std::adjacent_find(list.begin(), list.end(), [](auto a, auto b) { return !(a < b); }) == list.end();
}

constexpr bool TableIsWellFormed() {
  if (!IsStrictlySorted(kKnownW2HEvents))
    return false;
  for (const EventSchema& schema : kEventSchemas) {
    if (!IsStrictlySorted(schema.required) || !IsStrictlySorted(schema.optional))
      return false;
    for (std::string_view key : schema.required) {
      if (std::binary_search(schema.optional.begin(), schema.optional.end(), key))
        return false;
    }
  }
  return true;
}

}  // namespace detail

static_assert(detail::TableIsWellFormed(), "event names and key lists are sorted, unique and disjoint");

}  // namespace quolt::event_schema
