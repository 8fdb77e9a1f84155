#include "Common/Process/ProcessHelpers.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/foundation/process/ProcessInfo.h"

namespace ProcessInfo {

std::string architecture() {
    struct utsname info;
    std::memset(&info, 0, sizeof info);
    if (::uname(&info) != 0) return "unknown";
    std::string machine(info.machine, sizeof info.machine);
    for (const char c : machine) {
        if (static_cast<unsigned char>(c) > 127) return "unknown";
    }
    const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    while (!machine.empty() && isControl(machine.back())) machine.pop_back();
    std::size_t start = 0;
    while (start < machine.size() && isControl(machine[start])) ++start;
    return machine.substr(start);
}

bool isSandboxed() {
    return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr;
}

double timeSinceBoot(rt::Clock& clock) {
    return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

rt::WallTime bootTime(rt::Clock& clock) {
    const auto sinceBoot = clock.now().time_since_epoch();
    return clock.wallNow() - sinceBoot;
}

}  // namespace ProcessInfo

namespace ProcessIdentifier {

Error::Error(Case errorCase, std::int32_t code, std::string text)
    : case_(errorCase), code_(code), text_(std::move(text)) {
    switch (case_) {
        case Case::errno_:
            what_ = "errno(code: " + std::to_string(code_) + ", message: " + text_ + ")";
            break;
        case Case::unexpectedProcessPath:
            what_ = "unexpectedProcessPath(path: " + text_ + ")";
            break;
        case Case::emptyProcessPath:
            what_ = "emptyProcessPath";
            break;
    }
}

std::string processPath(std::int32_t pid) {
    char buffer[1024];
    const int length = platform::proc_pidpath(pid, buffer, sizeof buffer);
    if (length < 0) {
        const int error = errno;
        throw Error::errnoError(error, std::strerror(error));
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string processName(std::int32_t pid) {
    const std::string path = processPath(pid);
    if (path.empty()) throw Error::emptyProcessPath();
    const auto slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.empty()) throw Error::unexpectedProcessPath(path);
    return last;
}

}  // namespace ProcessIdentifier
