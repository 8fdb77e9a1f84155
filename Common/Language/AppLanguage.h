// AppLanguage: the interface language that all of the maker's programs on a machine share. The choice lives
// in the application-group defaults under "globalLanguage"; each program copies it into its own defaults
// under "AppleLanguages", from which its interface language is chosen when it starts.
// Threading: any thread (the stores are safe to share).
#pragma once

#include <string>

#include "Platform/foundation/bundle/Bundle.h"
#include "Platform/foundation/defaults/UserDefaults.h"

namespace AppLanguage {

inline constexpr char kGlobalLanguageKey[] = "globalLanguage";
inline constexpr char kAppleLanguagesKey[] = "AppleLanguages";

// Copies the shared choice, when there is one, into the program's defaults as a one-element list.
void adoptSharedLanguage(const platform::UserDefaults& appDefaults,
                         const platform::UserDefaults& sharedDefaults);
// Makes `code` the program's language and the shared choice.
void apply(const std::string& code, const platform::UserDefaults& appDefaults,
           const platform::UserDefaults& sharedDefaults);
// False only when the bundle's first preferred localisation is exactly `code`.
bool needsRelaunch(const std::string& code, const platform::Bundle& bundle);

}  // namespace AppLanguage
