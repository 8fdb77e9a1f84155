// LoggerProtocol: the two operations through which the agent logs. Both may be called from any thread,
// return at once and never fail; the work happens later on the logger.
// Threading: any thread. Lifetime: an implementation outlives every call made on it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "MenuBarApp/Logger/LoggerTypes.h"
#include "Platform/foundation/PlatformError.h"

class LoggerProtocol {
  public:
    using Tags = std::map<std::string, std::string>;
    using Fingerprint = std::optional<std::vector<std::string>>;

    virtual ~LoggerProtocol() = default;

    virtual void logMessage(std::string message, LogLevel level, LoggerTargets targets,
                            std::optional<std::string> location, SourceLocation site) = 0;
    virtual void logError(platform::PlatformError error, std::optional<std::string> messagePrefix,
                          LogLevel level, LoggerTargets targets, std::optional<std::string> location,
                          Tags tags, Fingerprint fingerprint, SourceLocation site) = 0;
};

// Any error as the platform's error object: typed errors through their platform form, platform errors as
// they are, other exceptions in the domain "std::exception" with their text as the description.
platform::PlatformError asPlatformError(const std::exception& error);
