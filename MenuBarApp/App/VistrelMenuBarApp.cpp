#include "MenuBarApp/App/VistrelMenuBarApp.h"

#include "MenuBarApp/Application/MainBundleInfo.h"
#include "MenuBarApp/Menu/MainMenuContentView.h"
#include "MenuBarApp/RemoteControl/AgentLog.h"
#include "Platform/foundation/bundle/Bundle.h"
#include "Platform/runtime/Runtime.h"

namespace {

std::string currentBundleVersion() {
    const auto value = MainBundleInfo::value("CFBundleVersion");
    const std::string* text = value ? value->asText() : nullptr;
    return text ? *text : std::string("Unknown");
}

}  // namespace

const std::string& VistrelMenuBarApp::bundleVersion() {
    static const std::string version = currentBundleVersion();
    return version;
}

std::string VistrelMenuBarApp::launchLine() {
    const auto& bundle = platform::Bundle::main();
    const auto localizations = bundle.preferredLocalizations();
    return "Finished launching: " + bundle.bundlePath().string() + " (" + currentBundleVersion() + ") in " +
           (localizations.empty() ? std::string("unknown") : localizations.front());
}

VistrelMenuBarApp::VistrelMenuBarApp(Model::Environment environment)
    : model_(Model::create(std::move(environment))) {
    agentlog::message(launchLine(), LogLevel::info);
    Model& model = *model_;
    menuBarExtra_ = std::make_unique<menubar::MenuBarExtra>(
        rt::mainExecutor(),
        menubar::MenuBarExtra::Binding{[&model] { return model.showsMenuBarIcon(); },
                                       [&model](bool value) { model.setShowsMenuBarIcon(value); }},
        [&model] { return MainMenuContentView::body(model); },
        [&model] {
            return std::string(model.virtualCameraHasClients() ? "VistrelLogoSubtract" : "VistrelLogo");
        });
    redraws_ = model.onObjectWillChange([extra = menuBarExtra_.get()] { extra->setNeedsDisplay(); });
    // Drawn on the run loop, after the start-up task the model queued: the service is up first.
    menuBarExtra_->setNeedsDisplay();
}

VistrelMenuBarApp::~VistrelMenuBarApp() {
    redraws_.cancel();
    menuBarExtra_.reset();
}
