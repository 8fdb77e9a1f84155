#include "CameraExtensionHost/StreamClient.h"

#include <array>
#include <filesystem>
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

// Where helperSuffixPattern matches `name` first: the position its match begins at, or none. Matched by
// hand (the pattern is anchored at the end, so its match is unique): "Helper", optionally white space and
// one parenthesised part without nested parentheses, at the very end; before "Helper" the start of the
// name or a run of white space, which belongs to the match.
std::optional<std::size_t> helperSuffixMatch(std::string_view name) {
    constexpr std::string_view word = "Helper";
    std::size_t end = name.size();
    if (!name.empty() && name.back() == ')') {
        const auto open = name.rfind('(');
        if (open == std::string_view::npos) return std::nullopt;
        if (name.substr(open + 1, name.size() - open - 2).find_first_of("()") != std::string_view::npos) {
            return std::nullopt;
        }
        end = open;
        while (end > 0 && isSpace(name[end - 1])) --end;
    }
    if (end < word.size() || name.substr(end - word.size(), word.size()) != word) return std::nullopt;
    std::size_t start = end - word.size();
    if (start == 0) return 0;
    if (!isSpace(name[start - 1])) return std::nullopt;
    while (start > 0 && isSpace(name[start - 1])) --start;
    return start;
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
    if (const auto match = helperSuffixMatch(name)) {
        const auto before = name.substr(0, *match);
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
