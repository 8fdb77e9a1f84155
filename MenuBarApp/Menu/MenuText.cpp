/*
 * Looks titles up through the thread's innermost live Drawing, or directly in the main bundle when
 * there is none.
 */
#include "MenuBarApp/Menu/MenuText.h"

namespace MenuText {
namespace {
thread_local const platform::LocalizedStrings* drawn = nullptr;  // the innermost Drawing's strings
}

std::string localized(const std::string& english) {
    if (drawn) return (*drawn)(english, english);
    return localized(platform::Bundle::main(), english);
}

std::string localized(const platform::Bundle& bundle, const std::string& english) {
    return bundle.localizedString(english, english);
}

Drawing::Drawing() : strings_(platform::Bundle::main().localizedStrings()), outer_(drawn) {
    drawn = &strings_;
}

// Puts the outer pointer back, which is right only when drawings end in reverse order of creation.
Drawing::~Drawing() {
    drawn = outer_;
}

}  // namespace MenuText
