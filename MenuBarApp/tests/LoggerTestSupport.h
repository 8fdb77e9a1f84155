// Test support for the agent's logger: a recording logger, a world of its own per test (platform root,
// virtual time, captured system log, a local error-report spool) and readers for the log file and spool.
// Threading: test thread only.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "MenuBarApp/Application/MainBundleInfo.h"
#include "MenuBarApp/Logger/Logger.h"
#include "Platform/foundation/log/UnifiedLog.h"
#include "Platform/foundation/reporting/ErrorReportClient.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/tests/PlatformTestSupport.h"

namespace testsupport {

// Keeps every message it is given, as the logger would have received it.
class RecordingLogger : public LoggerProtocol {
  public:
    struct Entry {
        std::string message;
        LogLevel level;
        std::string function;
        std::string source;  // the source name the logger would put in front
    };
    void logMessage(std::string message, LogLevel level, LoggerTargets, std::optional<std::string>,
                    SourceLocation site) override {
        std::lock_guard lock(mutex_);
        entries_.push_back(
            {std::move(message), level, std::string(site.function), std::string(sourceName(site.file))});
    }
    void logError(platform::PlatformError error, std::optional<std::string>, LogLevel level, LoggerTargets,
                  std::optional<std::string>, Tags, Fingerprint, SourceLocation site) override {
        std::lock_guard lock(mutex_);
        entries_.push_back({error.localizedDescription(), level, std::string(site.function),
                            std::string(sourceName(site.file))});
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Captures the unified log for its lifetime.
class CapturedSystemLog {
  public:
    CapturedSystemLog() {
        previous_ = platform::setUnifiedLogCaptureSink([this](const platform::UnifiedLogEntry& entry) {
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
        });
    }
    ~CapturedSystemLog() { platform::setUnifiedLogCaptureSink(previous_); }
    std::vector<platform::UnifiedLogEntry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    platform::UnifiedLogSink previous_;
    mutable std::mutex mutex_;
    std::vector<platform::UnifiedLogEntry> entries_;
};

inline std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

inline std::vector<nlohmann::json> readSpool(const std::filesystem::path& file) {
    std::vector<nlohmann::json> events;
    for (const auto& line : readLines(file)) events.push_back(nlohmann::json::parse(line));
    return events;
}

// The message of a log-file line: what follows the 23-character time stamp and its blank.
inline std::string withoutTimestamp(const std::string& line) {
    return line.size() > 24 ? line.substr(24) : line;
}

}  // namespace testsupport
