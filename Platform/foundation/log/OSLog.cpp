#include "Platform/foundation/log/OSLog.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex sinkMutex;
OSLogSink& installedSink() {
    static OSLogSink sink;
    return sink;
}
const char* levelName(OSLogType type) {
    switch (type) {
        case OSLogType::debug:
            return "debug";
        case OSLogType::info:
            return "info";
        case OSLogType::defaultLevel:
            return "default";
        case OSLogType::error:
            return "error";
        case OSLogType::fault:
            return "fault";
    }
    return "default";
}
}  // namespace

void OSLogger::log(OSLogType type, std::string_view message) const {
    std::lock_guard lock(sinkMutex);
    if (auto& sink = installedSink()) {
        sink(*this, type, std::string(message));
        return;
    }
    std::fprintf(stderr, "%s[%s] %s: %.*s\n", subsystem_.c_str(), category_.c_str(), levelName(type),
                 static_cast<int>(message.size()), message.data());
}

OSLogSink setOSLogSink(OSLogSink sink) {
    std::lock_guard lock(sinkMutex);
    std::swap(installedSink(), sink);
    return sink;
}

}  // namespace platform
