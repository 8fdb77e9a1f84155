// MenuText: the agent's menu titles as the person reads them. Each English title is a key of the agent's
// strings table ("Localizable" of its bundle) and is also the text when no translation exists; the
// bundle's localisation that fits the user's preferred languages is used.
// Threading: pure lookups, any thread (the bundle reads each table once per process).
#pragma once

#include <string>

#include "Platform/foundation/bundle/Bundle.h"

namespace MenuText {

// The title for `english` from the main bundle.
std::string localized(const std::string& english);
// The same from `bundle`.
std::string localized(const platform::Bundle& bundle, const std::string& english);

}  // namespace MenuText
