#include "CameraExtensionHost/StreamClient.h"

#include <array>
#include <filesystem>
#include <regex>
#include <vector>

#include "Common/Text/TextHelpers.h"

namespace StreamClient {

namespace {

struct KnownProcess {
    std::string_view processName;
    std::string_view title;
};

// The first row whose process name equals the name, without regard to case, gives the title.
constexpr std::array<KnownProcess, 7> knownProcesses{{
    {"BlueJeans", "BlueJeans"},
    {"GoToMeeting", "GoToMeeting"},
    {"Safari Graphics and Media", "Safari"},
    {"QuickTime Player", "QuickTime"},
    {"caphost", "Zoom"},
    {"zoom.us", "Zoom"},
    {"avconferenced", "FaceTime"},
}};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

const std::regex& helperSuffix() {
    static const std::regex pattern = [] {
        auto body = helperSuffixPattern.substr(1, helperSuffixPattern.size() - 2);  // without the slashes
        return std::regex(body.begin(), body.end(), std::regex::ECMAScript);
    }();
    return pattern;
}

// The standardized path of a file URL: made absolute and normal, without a trailing "/".
std::filesystem::path standardized(const platform::Url& url) {
    auto path = std::filesystem::path(url.path()).lexically_normal();
    auto text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> applicationTitle(std::string_view processName) {
    const auto name = trimmed(processName);
    if (name.empty()) return std::nullopt;
    if (name.size() > maximumProcessNameLength) return std::string(name);
    std::match_results<std::string_view::const_iterator> match;
    bool matched = false;
    try {
        matched = std::regex_search(name.begin(), name.end(), match, helperSuffix());
    } catch (const std::regex_error&) {
        matched = false;  // a pattern that fails to run counts as no match
    }
    if (matched) {
        const auto before = name.substr(0, static_cast<std::size_t>(match.position(0)));
        if (before.empty()) return std::nullopt;
        return std::string(before);
    }
    const auto lower = unicodeLowercased(name);
    for (const auto& known : knownProcesses) {
        if (unicodeLowercased(known.processName) == lower) return std::string(known.title);
    }
    return std::string(name);
}

std::optional<std::string> applicationTitle(const platform::RunningApplication& application) {
    auto name = hostApplicationName(application);
    if (!name) name = application.localizedName;
    if (!name) return std::nullopt;
    return applicationTitle(*name);
}

std::optional<std::string> hostApplicationName(const platform::RunningApplication& application) {
    const auto host = hostBundleURL(application.executableURL, application.bundleURL);
    if (!host) return std::nullopt;
    const auto hostPath = standardized(*host);
    for (const auto& running : platform::Workspace::runningApplications()) {
        if (running.bundleURL && standardized(*running.bundleURL) == hostPath) {
            if (running.localizedName) return running.localizedName;
            break;
        }
    }
    return hostPath.stem().string();
}

std::optional<platform::Url> hostBundleURL(const std::optional<platform::Url>& executableURL,
                                           const std::optional<platform::Url>& bundleURL) {
    const auto& candidate = executableURL ? executableURL : bundleURL;
    if (!candidate) return std::nullopt;
    if (!isChromiumHelperPath(standardized(*candidate).string())) return std::nullopt;
    auto host = hostBundleURL(*candidate);
    if (!host) return std::nullopt;
    if (bundleURL && standardized(*bundleURL) == standardized(*host)) return std::nullopt;
    return host;
}

std::optional<platform::Url> hostBundleURL(const platform::Url& containing) {
    std::optional<platform::Url> outermost;
    for (auto path = standardized(containing); !path.empty() && path != "/"; path = path.parent_path()) {
        if (path.extension() == ".app") outermost = platform::Url::fileUrl(path.string(), true);
        if (path == path.parent_path()) break;
    }
    return outermost;
}

bool isChromiumHelperPath(std::string_view path) {
    std::vector<std::string_view> components;
    while (!path.empty()) {
        const auto end = path.find('/');
        const auto piece = path.substr(0, end);
        if (!piece.empty()) components.push_back(piece);
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    std::size_t helpers = 0;
    while (helpers < components.size() && components[helpers] != "Helpers") ++helpers;
    if (helpers == components.size()) return false;
    bool framework = false;
    for (std::size_t i = 0; i < helpers; ++i) framework = framework || endsWith(components[i], ".framework");
    bool application = false;
    for (std::size_t i = helpers; i < components.size(); ++i)
        application = application || endsWith(components[i], ".app");
    return framework && application;
}

}  // namespace StreamClient
