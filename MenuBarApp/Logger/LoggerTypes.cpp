#include "MenuBarApp/Logger/LoggerTypes.h"

#include "MenuBarApp/Configuration/Configuration.h"

std::string_view errorReportCategory(LogLevel level) {
    switch (level) {
        case LogLevel::default_:
            return "Default";
        case LogLevel::info:
            return "Info";
        case LogLevel::debug:
            return "Debug";
        case LogLevel::error:
            return "Error";
        case LogLevel::fault:
            return "Fault";
    }
    return "Unknown";
}

namespace {

// The file identity of a path: its last two components ("Logger/ProductionLogger.cpp").
std::string_view fileIdentity(std::string_view path) {
    const auto last = path.rfind('/');
    if (last == std::string_view::npos || last == 0) return path;
    const auto previous = path.rfind('/', last - 1);
    return previous == std::string_view::npos ? path : path.substr(previous + 1);
}

}  // namespace

SourceLocation SourceLocation::current(CallSite site) {
    return {fileIdentity(site.file_name()), site.function_name(), site.line()};
}

std::string_view sourceName(std::string_view file) {
    const auto slash = file.rfind('/');
    std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    const auto cut = name.find_first_of(".+");
    return cut == std::string_view::npos ? name : name.substr(0, cut);
}

const LoggerConfiguration& LoggerConfiguration::defaultConfiguration() {
    static const LoggerConfiguration configuration{
        "vistrel.app", "menu-bar-app",
        Configuration::Release::resolveDefault().release < Configuration::Release::beta};
    return configuration;
}
