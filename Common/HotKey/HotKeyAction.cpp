#include "Common/HotKey/HotKeyAction.h"

#include "Common/Bundle/ResourceBundle.h"

namespace {

struct ActionTexts {
    const char* rawValue;
    const char* displayName;
    const char* helpText;
    const char* cameraGlobalShortcutName;  // null for the recorder actions
};

constexpr ActionTexts kTexts[] = {
    {"toggleScreenRecorder", "Start or stop a screen recording",
     "Starts a recording in Recorder, or stops the recording if one is running. Disabled until Recorder is "
     "ready.",
     nullptr},
    {"recordScreen", "Record an entire screen", "Opens Recorder to start a recording of an entire screen.",
     nullptr},
    {"recordWindow", "Record a window", "Opens Recorder to start a recording of a specific window.", nullptr},
    {"recordArea", "Record an area of the screen", "Opens Recorder to start a recording of a screen area.",
     nullptr},
    {"recordCamera", "Record the camera only", "Opens Recorder to start a camera only recording.", nullptr},
    {"toggleLook", "Toggle Look", "Toggles the look on or off in Camera.", "look"},
    {"toggleAway", "Toggle Away Mode", "Toggles away mode on or off in Camera.", "away"},
    {"toggleNameTag", "Toggle Name Tag", "Toggles the name tag on or off in Camera.", "nameTag"},
    {"toggleFilter", "Toggle Filter", "Toggles the filter on or off in Camera.", "filter"},
    {"searchVisuals", "Search Visuals", "Brings Camera forward and focuses the Visuals search.", "visuals"},
};

}  // namespace

std::optional<HotKeyAction> HotKeyAction::fromRawValue(std::string_view rawValue) {
    for (const HotKeyAction action : allCases()) {
        if (rawValue == kTexts[action.tag()].rawValue) return action;
    }
    return std::nullopt;
}

const std::array<HotKeyAction, 10>& HotKeyAction::allCases() {
    static constexpr std::array<HotKeyAction, 10> cases{
        toggleScreenRecorder, recordScreen, recordWindow,  recordArea,   recordCamera,
        toggleLook,           toggleAway,   toggleNameTag, toggleFilter, searchVisuals,
    };
    return cases;
}

std::vector<HotKeyAction> HotKeyAction::cameraGlobalShortcutActions() {
    return {toggleLook, toggleAway, toggleNameTag, toggleFilter, searchVisuals};
}

std::string HotKeyAction::rawValue() const {
    return kTexts[tag()].rawValue;
}

std::string HotKeyAction::displayName() const {
    return commonLocalizedString(kTexts[tag()].displayName);
}

std::optional<std::string> HotKeyAction::helpText() const {
    return commonLocalizedString(kTexts[tag()].helpText);
}

std::optional<std::string> HotKeyAction::cameraGlobalShortcutName() const {
    const char* name = kTexts[tag()].cameraGlobalShortcutName;
    if (name == nullptr) return std::nullopt;
    return std::string(name);
}
