#include "MenuBarApp/Logger/LoggerTypes.h"

#include <utility>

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

// Source files that hold parts of one type speak with that type's file identity (the module, "/", the type
// and the part after "+"), so the logger's naming rule gives the type's name: the model's files, its
// remote-control side and commands included, give "VistrelMenuBarApp".
constexpr std::pair<std::string_view, std::string_view> kTypeFileIdentities[] = {
    {"App/Model.cpp", "MenuBarApp/VistrelMenuBarApp+Model.cpp"},
    {"RemoteControl/RemoteControlLink.cpp", "MenuBarApp/VistrelMenuBarApp+RemoteControl.cpp"},
    {"RemoteControl/RemoteControlCommands.cpp", "MenuBarApp/VistrelMenuBarApp+RemoteControlCommands.cpp"},
};

}  // namespace

std::string_view fileIdentity(std::string_view path) {
    const auto last = path.rfind('/');
    if (last == std::string_view::npos || last == 0) return path;
    const auto previous = path.rfind('/', last - 1);
    const auto identity = previous == std::string_view::npos ? path : path.substr(previous + 1);
    for (const auto& [file, type] : kTypeFileIdentities) {
        if (identity == file) return type;
    }
    return identity;
}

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
