#include "Common/URL/UrlComponentsEditing.h"

#include "Platform/foundation/url/PercentEncoding.h"

namespace {

std::string withoutTrailingSlashes(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

void removeTrailingPathSlashes(platform::UrlComponents& components) {
    const std::string& path = components.percentEncodedPath();
    if (path.empty() || path.back() != '/') return;
    const std::string trimmed = withoutTrailingSlashes(path);
    components.setPercentEncodedPath(trimmed.empty() ? "/" : trimmed);
}

void appendIndexDocumentToDirectoryPath(platform::UrlComponents& components) {
    const std::string trimmed = withoutTrailingSlashes(components.percentEncodedPath());
    const auto lastSlash = trimmed.rfind('/');
    const std::string last = lastSlash == std::string::npos ? trimmed : trimmed.substr(lastSlash + 1);
    if (last.empty()) return;  // only slashes, or nothing
    const std::string decoded = platform::removingPercentEncoding(last).value_or(last);
    if (decoded.find('.') != std::string::npos) return;
    components.setPercentEncodedPath(trimmed + "/index.html");
}

void appendFragment(platform::UrlComponents& components, const std::string& fragment,
                    bool applyingPercentEncoding) {
    if (fragment.empty() || !platform::isValidUtf8(fragment)) return;
    const auto existing = components.fragment();
    const auto& written = components.percentEncodedFragment();
    // A fragment that does not decode is kept as it is.
    if (!existing && written && !written->empty()) return;
    std::string text = fragment;
    if (applyingPercentEncoding) {
        text =
            platform::addingPercentEncoding(fragment, platform::UrlCharacterSet::fragment).value_or(fragment);
    }
    components.setFragment(existing && !existing->empty() ? *existing + "&" + text : text);
}
