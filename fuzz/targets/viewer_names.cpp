// The names the agent and the camera tool show for the processes watching the camera, read from /proc: a
// process name (the input before its first NUL) and an executable path (the rest). Checked: a title is never
// empty, has no white space at either end, and is a known application's name or the start of the name; a
// host bundle is an ".app" folder on the path's way to the root.
#include <filesystem>
#include <string>

#include "CameraExtensionHost/StreamClient.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzzing::text(data, size);
    const auto cut = input.find('\0');
    const auto name = input.substr(0, cut);
    const auto path = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    if (const auto title = StreamClient::applicationTitle(name)) {
        fuzzing::check(!title->empty(), "a title is not empty");
        fuzzing::check(!isSpace(title->front()) && !isSpace(title->back()), "a title is trimmed");
        static constexpr std::string_view kKnown[] = {"BlueJeans", "GoToMeeting", "Safari",
                                                      "QuickTime", "Zoom",        "FaceTime"};
        bool known = false;
        for (const auto k : kKnown) known = known || *title == k;
        fuzzing::check(known || name.find(*title) != std::string_view::npos, "a title comes from the name");
    }

    if (path.empty() || path.front() != '/') return 0;
    const auto url = platform::Url::fileUrl(path);
    const auto executable = url.path();
    if (const auto host = StreamClient::hostBundleURL(url)) {
        auto folder = host->path();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        fuzzing::check(folder.ends_with(".app"), "a host bundle is an .app folder");
    }
    platform::RunningApplication application;
    application.processIdentifier = 1;
    application.executableURL = url;
    if (StreamClient::hostBundleURL(application.executableURL, application.bundleURL)) {
        fuzzing::check(
            StreamClient::isChromiumHelperPath(std::filesystem::path(executable).lexically_normal().string()),
            "a host only for a helper's path");
    }
    return 0;
}
