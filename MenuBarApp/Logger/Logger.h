// Logger(): the agent's process-wide logger, a ProductionLogger made on first use (once, safely against
// concurrent first use) for the log file at menuBarAppLogFilePath() with the default configuration. When
// the log file cannot be made, the program ends with "Starting logger failed: " and the error.
// Tests put a logger of their own in its place with ScopedLoggerReplacement.
// Threading: any thread. Lifetime: the process-wide logger is never destroyed.
#pragma once

#include "MenuBarApp/Logger/LoggerProtocol.h"

LoggerProtocol& Logger();

// Makes Logger() answer `logger` for its lifetime (tests only; installed while no other thread logs).
class ScopedLoggerReplacement {
  public:
    explicit ScopedLoggerReplacement(LoggerProtocol& logger);
    ~ScopedLoggerReplacement();
    ScopedLoggerReplacement(const ScopedLoggerReplacement&) = delete;
    ScopedLoggerReplacement& operator=(const ScopedLoggerReplacement&) = delete;

  private:
    LoggerProtocol* previous_;
};

// The line written when the bundle names no release channel: "No release configuration found. Falling
// back to production." at error level with every target, from Configuration's bundleDefault.
void logReleaseFallback(LoggerProtocol& logger);
void logReleaseFallback();
