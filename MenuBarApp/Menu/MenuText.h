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

// While one lives, the main bundle's titles looked up on its thread come from the localisation chosen
// when it was made: a menu drawn at once reads the user's languages once, not once per title.
// Threading: one thread, made and dropped there. Lifetime: a scope (a drawing of the menu); nests.
class Drawing {
  public:
    Drawing();
    ~Drawing();
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

  private:
    platform::LocalizedStrings strings_;
    const platform::LocalizedStrings* outer_;
};

}  // namespace MenuText
