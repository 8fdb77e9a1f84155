// The values every log call of the agent carries: the level (the unified log's five types), the targets
// (system log, log file, error reporting), the caller's source location, and the logger's configuration.
// Threading: plain values.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "Platform/foundation/log/UnifiedLog.h"

using LogLevel = platform::OSLogType;

// The sinks of a log call, held in an integer.
struct LoggerTargets {
    static constexpr std::uint8_t systemLogBit = 2;
    static constexpr std::uint8_t logFileBit = 4;
    static constexpr std::uint8_t errorReportingBit = 8;

    std::uint8_t rawValue = 0;

    static constexpr LoggerTargets systemLog() { return {systemLogBit}; }
    static constexpr LoggerTargets logFile() { return {logFileBit}; }
    static constexpr LoggerTargets errorReporting() { return {errorReportingBit}; }
    static constexpr LoggerTargets all() { return {systemLogBit | logFileBit | errorReportingBit}; }

    constexpr bool contains(LoggerTargets other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr LoggerTargets removing(LoggerTargets other) const {
        return {static_cast<std::uint8_t>(rawValue & ~other.rawValue)};
    }
    constexpr bool operator==(const LoggerTargets&) const = default;
};

// "Default", "Info", "Debug", "Error", "Fault"; "Unknown" for any other value.
std::string_view errorReportCategory(LogLevel level);

// The call site a log call's default argument captures: std::source_location where the standard library
// has it, else the same three facts from the compiler's builtins (clang 14 with libstdc++ 12, the fuzz
// build).
#if defined(__cpp_lib_source_location)
using CallSite = std::source_location;
#else
struct CallSite {
    static constexpr CallSite current(const char* file = __builtin_FILE(),
                                      const char* function = __builtin_FUNCTION(),
                                      std::uint_least32_t line = __builtin_LINE()) noexcept {
        CallSite site;
        site.file_ = file;
        site.function_ = function;
        site.line_ = line;
        return site;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }

  private:
    const char* file_ = "";
    const char* function_ = "";
    std::uint_least32_t line_ = 0;
};
#endif

// Where a log call comes from. `file` is the caller's file identity (its folder and file name, for
// example "Logger/ProductionLogger.cpp"); `file` and `function` must be texts that live for the whole run
// (string literals, or what std::source_location gives), as the logger reads them after the call returns.
struct SourceLocation {
    std::string_view file;
    std::string_view function;
    std::uint32_t line = 0;

    static SourceLocation current(CallSite site = CallSite::current());
};

// The file identity of a source path: its last two components ("Logger/ProductionLogger.cpp"), except for
// the files that hold parts of the application's or the model's type, which speak as the type
// ("MenuBarApp/VistrelMenuBarApp+Model.cpp" for "App/Model.cpp", and so for the wiring, the remote-control
// side, the hot-key operations and the menu-bar item's control), so every source name is a type's name.
std::string_view fileIdentity(std::string_view path);

// The base name of `file` cut at its first "." or "+" ("Configuration+Overrides.cpp" gives
// "Configuration").
std::string_view sourceName(std::string_view file);

// The unified-log subsystem and category of the logger and whether it logs debug messages (the
// configuration scoped under the platform's unified-log handle).
struct LoggerConfiguration {
    std::string subsystem;
    std::string category;
    bool logsDebugLevel = false;

    // "vistrel.app", "menu-bar-app" and FeatureFlags::DebugInfo::logsDebugMessages, worked out once per
    // process, without logging (the logger writes the channel's fallback line itself).
    static const LoggerConfiguration& defaultConfiguration();
};
