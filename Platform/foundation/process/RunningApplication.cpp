#include "Platform/foundation/process/RunningApplication.h"

#include <filesystem>

#include "Platform/foundation/bundle/Bundle.h"
#include "Platform/foundation/process/ProcessInfo.h"

namespace platform {

namespace {
constexpr std::size_t kMaximumApplications = 65536;

std::optional<std::string> bundleName(const std::filesystem::path& folder) {
    if (auto bundle = Bundle::open(folder)) {
        for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
            auto value = bundle->objectForInfoDictionaryKey(key);
            if (value && value->asText() && !value->asText()->empty()) return *value->asText();
        }
    }
    return folder.stem().string();
}
}  // namespace

std::optional<RunningApplication> RunningApplication::forProcess(std::int32_t pid) {
    char buffer[4096];
    const int length = proc_pidpath(pid, buffer, sizeof buffer);
    if (length <= 0) return std::nullopt;
    const std::filesystem::path executable(std::string(buffer, static_cast<std::size_t>(length)));
    RunningApplication application;
    application.processIdentifier = pid;
    application.executableURL = Url::fileUrl(executable.string());
    const auto folder = Bundle::folderForExecutable(executable);
    if (folder != executable.parent_path()) {
        application.bundleURL = Url::fileUrl(folder.string(), true);
        application.localizedName = bundleName(folder);
    } else {
        application.localizedName = executable.filename().string();
    }
    return application;
}

namespace Workspace {

std::vector<RunningApplication> runningApplications() {
    std::vector<RunningApplication> applications;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        if (applications.size() >= kMaximumApplications) break;
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9)
            continue;
        if (auto application = RunningApplication::forProcess(std::stoi(name))) {
            applications.push_back(std::move(*application));
        }
    }
    return applications;
}

}  // namespace Workspace

}  // namespace platform
