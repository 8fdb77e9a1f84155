#include "MenuBarApp/App/AgentWiring.h"

#include <cstdio>
#include <cstdlib>

#include "MenuBarApp/RemoteControl/AgentLog.h"
#include "Platform/foundation/bundle/Bundle.h"

struct AgentWiring::Parts {
    std::weak_ptr<VistrelMenuBarAppModel> model;
};

AgentWiring::AgentWiring() : parts_(std::make_shared<Parts>()) {}
AgentWiring::~AgentWiring() = default;

VistrelMenuBarAppModel::Environment AgentWiring::environment() {
    VistrelMenuBarAppModel::Environment environment;
    environment.bundleIdentifier = [] { return platform::Bundle::main().bundleIdentifier(); };
    environment.makeStreamClientsMonitor = [](StreamClientsMonitor::Handler handler) {
        return StreamClientsMonitor::make(std::move(handler));
    };
    environment.fatalError = [](const std::string& message) {
        std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
        std::fflush(stderr);
        std::abort();
    };
    environment.openURL = [](const platform::Url& url) {
        agentlog::message("No handler opens " + url.absoluteString(), LogLevel::error);
    };
    return environment;
}

void AgentWiring::attach(const std::shared_ptr<VistrelMenuBarAppModel>& model) {
    parts_->model = model;
}

void AgentWiring::detach() {
    parts_->model.reset();
}
