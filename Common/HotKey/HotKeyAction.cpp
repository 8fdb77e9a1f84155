#include "Common/HotKey/HotKeyAction.h"

#include "Common/Bundle/ResourceBundle.h"

namespace {

struct ActionTexts {
    const char* rawValue;
    const char* displayName;
    const char* helpText;
    const char* cameraGlobalShortcutName;  // null for the recorder actions
};

// Indexed by tag: one row per action, made from the same list as the cases.
constexpr ActionTexts kTexts[] = {
#define HOT_KEY_ACTION(name, preset, displayName, helpText, cameraName) \
    {#name, displayName, helpText, cameraName},
#include "Common/HotKey/HotKeyActions.def"
};
static_assert(std::size(kTexts) == HotKeyAction::kCount);

}  // namespace

std::optional<HotKeyAction> HotKeyAction::fromRawValue(std::string_view rawValue) {
    for (const HotKeyAction action : allCases()) {
        if (rawValue == kTexts[action.tag()].rawValue) return action;
    }
    return std::nullopt;
}

const std::array<HotKeyAction, HotKeyAction::kCount>& HotKeyAction::allCases() {
    static constexpr std::array<HotKeyAction, kCount> cases{
#define HOT_KEY_ACTION(name, preset, displayName, helpText, cameraName) name,
#include "Common/HotKey/HotKeyActions.def"
    };
    return cases;
}

std::vector<HotKeyAction> HotKeyAction::cameraGlobalShortcutActions() {
    std::vector<HotKeyAction> actions;
    for (const HotKeyAction action : allCases()) {
        if (kTexts[action.tag()].cameraGlobalShortcutName != nullptr) actions.push_back(action);
    }
    return actions;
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
