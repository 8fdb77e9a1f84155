#include "Common/Bundle/ResourceBundle.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Marks the library's code, to find the bundle it was loaded from.
void commonLibraryMarker() {}

}  // namespace

std::vector<std::filesystem::path> commonResourceBundleCandidates(const platform::Bundle& main,
                                                                  const platform::Bundle& code) {
    return {main.resourcePath(), code.resourcePath(), main.bundlePath()};
}

std::optional<platform::Bundle> findCommonResourceBundle(
    const std::vector<std::filesystem::path>& candidates) {
    for (const auto& folder : candidates) {
        if (auto bundle = platform::Bundle::open(folder / kCommonResourceBundleName)) return bundle;
    }
    return std::nullopt;
}

const platform::Bundle& commonResourceBundle() {
    static const platform::Bundle bundle = [] {
        const auto code =
            platform::Bundle::containingCode(reinterpret_cast<const void*>(&commonLibraryMarker));
        auto found = findCommonResourceBundle(commonResourceBundleCandidates(platform::Bundle::main(), code));
        if (!found) {
            std::fputs("Fatal error: unable to find bundle named Common_Common\n", stderr);
            std::abort();
        }
        return *found;
    }();
    return bundle;
}

std::string commonLocalizedString(const std::string& english) {
    return commonResourceBundle().localizedString(english, english);
}
