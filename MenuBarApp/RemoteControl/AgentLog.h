// Short forms of the agent's two log calls for the remote-control and hot-key code: every call passes all
// targets and the caller's own source location, never blocks and never fails.
// Threading: any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "MenuBarApp/Logger/Logger.h"

namespace agentlog {

inline void message(std::string text, LogLevel level, CallSite site = CallSite::current()) {
    Logger().logMessage(std::move(text), level, LoggerTargets::all(), std::nullopt,
                        SourceLocation::current(site));
}

// The error with `prefix`, no tags and no fingerprint.
inline void error(const std::exception& failure, std::string prefix, LogLevel level,
                  CallSite site = CallSite::current()) {
    Logger().logError(asPlatformError(failure), std::move(prefix), level, LoggerTargets::all(), std::nullopt,
                      {}, std::nullopt, SourceLocation::current(site));
}

// The same for an error caught as an exception pointer (anything not a std::exception is reported as
// "unknown error").
void error(std::exception_ptr failure, std::string prefix, LogLevel level,
           CallSite site = CallSite::current());

}  // namespace agentlog
