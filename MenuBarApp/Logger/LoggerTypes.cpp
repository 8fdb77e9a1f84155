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
// and the part after "+"), so the logger's naming rule gives the type's name. Every other file of the agent
// that logs is named after the one type it holds (StreamClientsMonitor, UserNotifier, HotKeyProcessor,
// MainMenuContentView, VistrelMenuBarProxy, VistrelMenuBarApp, ProductionLogger). The application value,
// its model and everything the model does through helpers of its own speak as "VistrelMenuBarApp": the
// model's files, its XPC listener's making (the wiring), its remote-control side and commands, its queue of
// hot-key operations, and the menu-bar item the application's scene shows, driven through the control
// socket that the entry opens.
constexpr std::pair<std::string_view, std::string_view> kTypeFileIdentities[] = {
    {"App/Model.cpp", "MenuBarApp/VistrelMenuBarApp+Model.cpp"},
    {"App/AgentWiring.cpp", "MenuBarApp/VistrelMenuBarApp+Model.cpp"},
    {"App/VistrelMenuBarAppMain.cpp", "MenuBarApp/VistrelMenuBarApp+MenuBarExtra.cpp"},
    {"RemoteControl/RemoteControlLink.cpp", "MenuBarApp/VistrelMenuBarApp+RemoteControl.cpp"},
    {"RemoteControl/RemoteControlCommands.cpp", "MenuBarApp/VistrelMenuBarApp+RemoteControlCommands.cpp"},
    {"RemoteControl/HotKeyProcessorQueue.cpp", "MenuBarApp/VistrelMenuBarApp+HotKeyProcessorOperation.cpp"},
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
    // One pass over the short name, as every log line asks for it.
    const auto slash = file.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    std::size_t cut = 0;
    while (cut < name.size() && name[cut] != '.' && name[cut] != '+') ++cut;
    return name.substr(0, cut);
}

const LoggerConfiguration& LoggerConfiguration::defaultConfiguration() {
    static const LoggerConfiguration configuration{
        "vistrel.app", "menu-bar-app",
        Configuration::Release::resolveDefault().release < Configuration::Release::beta};
    return configuration;
}
