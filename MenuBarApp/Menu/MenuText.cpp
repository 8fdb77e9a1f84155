#include "MenuBarApp/Menu/MenuText.h"

namespace MenuText {

std::string localized(const std::string& english) {
    return localized(platform::Bundle::main(), english);
}

std::string localized(const platform::Bundle& bundle, const std::string& english) {
    return bundle.localizedString(english, english);
}

}  // namespace MenuText
