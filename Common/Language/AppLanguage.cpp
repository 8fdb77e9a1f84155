#include "Common/Language/AppLanguage.h"

namespace AppLanguage {

void adoptSharedLanguage(const platform::UserDefaults& appDefaults,
                         const platform::UserDefaults& sharedDefaults) {
    if (const auto code = sharedDefaults.string(kGlobalLanguageKey)) {
        appDefaults.set(kAppleLanguagesKey, platform::PlistValue::Array{*code});
    }
}

void apply(const std::string& code, const platform::UserDefaults& appDefaults,
           const platform::UserDefaults& sharedDefaults) {
    appDefaults.set(kAppleLanguagesKey, platform::PlistValue::Array{code});
    sharedDefaults.set(kGlobalLanguageKey, code);
}

bool needsRelaunch(const std::string& code, const platform::Bundle& bundle) {
    const auto preferred = bundle.preferredLocalizations();
    return preferred.empty() || preferred.front() != code;
}

}  // namespace AppLanguage
