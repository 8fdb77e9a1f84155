#include "MenuBarApp/Logger/Logger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Common/Error/BaseError.h"
#include "MenuBarApp/Logger/LogFileLocation.h"
#include "MenuBarApp/Logger/ProductionLogger.h"

namespace {

std::atomic<LoggerProtocol*> replacement{nullptr};

[[noreturn]] void fatalError(const std::string& message) {
    std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

LoggerProtocol& processLogger() {
    static ProductionLogger* logger = [] {
        const auto file = LogFileLocation::menuBarAppLogFilePath();
        if (!file) fatalError("Starting logger failed: the platform names no folder for the log file.");
        try {
            return new ProductionLogger(*file, LoggerConfiguration::defaultConfiguration());
        } catch (const std::exception& error) {
            fatalError("Starting logger failed: " + asPlatformError(error).description());
        }
    }();
    return *logger;
}

}  // namespace

platform::PlatformError asPlatformError(const std::exception& error) {
    if (const auto* typed = dynamic_cast<const BaseError*>(&error)) return typed->toPlatformError();
    if (const auto* platformError = dynamic_cast<const platform::PlatformError*>(&error))
        return *platformError;
    return platform::PlatformError("std::exception", 0,
                                   {{platform::kNSLocalizedDescriptionKey, error.what()}});
}

LoggerProtocol& Logger() {
    if (auto* installed = replacement.load(std::memory_order_acquire)) return *installed;
    return processLogger();
}

ScopedLoggerReplacement::ScopedLoggerReplacement(LoggerProtocol& logger)
    : previous_(replacement.exchange(&logger, std::memory_order_acq_rel)) {}

ScopedLoggerReplacement::~ScopedLoggerReplacement() {
    replacement.store(previous_, std::memory_order_release);
}

void logReleaseFallback(LoggerProtocol& logger) {
    logger.logMessage("No release configuration found. Falling back to production.", LogLevel::error,
                      LoggerTargets::all(), std::nullopt,
                      {"Configuration/Configuration.cpp", "bundleDefault", 0});
}

void logReleaseFallback() {
    logReleaseFallback(Logger());
}
