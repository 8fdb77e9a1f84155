/*
 * Builds the table of callbacks through which the agent's model reaches the remote-control link,
 * the workspace, the bundle and the fatal stop. The callbacks that need the link or the model hold
 * the shared Parts weakly, so once the wiring is gone they do nothing or return a default value.
 * makeLink fills in the link and attach supplies the model. Both must have happened before
 * connectDelegates, which returns early without a link and copies the model reference as it stands
 * at that moment.
 */
#include "MenuBarApp/App/AgentWiring.h"

#include <cstdio>
#include <cstdlib>

#include "MenuBarApp/App/VistrelMenuBarApp.h"
#include "MenuBarApp/Logger/Logger.h"
#include "MenuBarApp/Logger/ProductionLogger.h"
#include "MenuBarApp/RemoteControl/AgentLog.h"
#include "MenuBarApp/RemoteControl/RemoteControlLink.h"
#include "Platform/foundation/bundle/Bundle.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Spawn.h"
#include "Platform/workspace/Workspace.h"

// The model is held weakly, so the wiring never keeps it alive. The link is owned here and is
// released by detach() or with Parts itself.
struct AgentWiring::Parts {
    std::weak_ptr<VistrelMenuBarAppModel> model;
    std::shared_ptr<RemoteControlLink> link;
    // Links are handed over here, in order, never on the main thread: a hand-over may wait on its receiver.
    rt::SerialExecutor links{"AgentWiring.links"};
};

AgentWiring::AgentWiring() : parts_(std::make_shared<Parts>()) {}
AgentWiring::~AgentWiring() = default;

VistrelMenuBarAppModel::Environment AgentWiring::environment() {
    VistrelMenuBarAppModel::Environment environment;
    std::weak_ptr<Parts> weakParts = parts_;
    // Wraps a body that needs the link into a callback that looks the link up on each call, so
    // callbacks built before makeLink ran still find it later. With no link, a void body is
    // skipped and any other yields its result type's default value.
    const auto withLink = [weakParts](auto body) {
        return [weakParts, body](auto&&... arguments) {
            const auto parts = weakParts.lock();
            if (parts && parts->link)
                return body(*parts->link, std::forward<decltype(arguments)>(arguments)...);
            using Result = decltype(body(std::declval<RemoteControlLink&>(), arguments...));
            if constexpr (!std::is_void_v<Result>) return Result{};
        };
    };
    auto& side = environment.remoteControl;
    side.makeLink = [weakParts](const std::string& serviceName) {
        const auto parts = weakParts.lock();
        if (!parts) return;
        RemoteControlLink::Configuration configuration;
        configuration.serviceName = serviceName;
        configuration.bundleVersion = VistrelMenuBarApp::bundleVersion();
        // Parts owns the link and the link is given this handler, so a strong capture of Parts
        // could keep both alive for good. The model is looked up per call: a request before
        // attach() or after detach() is dropped.
        configuration.launchRecorder = [weakParts](std::vector<platform::UrlQueryItem> items) {
            const auto parts = weakParts.lock();
            const auto model = parts ? parts->model.lock() : nullptr;
            if (model)
                model->launchVistrel(LaunchMode::webApp(WebApp::WebAppType::screenRecorder),
                                     std::move(items));
        };
        // When make throws, the assignment never happens and the link stays as it was, empty on
        // the first call. The agent then keeps running with the link callbacks doing nothing.
        try {
            parts->link = RemoteControlLink::make(std::move(configuration));
        } catch (const std::exception& error) {
            agentlog::error(error, "Failed to listen on " + serviceName, LogLevel::fault);
        }
    };
    side.setListenerActive = withLink([](RemoteControlLink& link, bool active) {
        if (active) {
            link.activate();
        } else {
            link.deactivate();
        }
    });
    side.connectDelegates = [weakParts] {
        const auto parts = weakParts.lock();
        if (!parts || !parts->link) return;
        std::weak_ptr<RemoteControlLink> weakLink = parts->link;
        std::weak_ptr<VistrelMenuBarAppModel> weakModel = parts->model;
        // The observer is stored in the link, so it refers to the link weakly. It ignores the
        // state passed in and reads the link's own state when it runs.
        parts->link->setStateObserver([weakLink, weakModel](const std::optional<RemoteControlState>&) {
            const auto link = weakLink.lock();
            const auto model = weakModel.lock();
            if (link && model) model->setRemoteControlState(link->remoteControlState());
        });
    };
    side.updateRemoteControlState =
        withLink([](RemoteControlLink& link) { link.updateRemoteControlState(); });
    side.queueHotKeyUpdate = withLink([](RemoteControlLink& link, HotKeyRegistrationList list, bool changed) {
        link.queueHotKeyProcessorUpdate(std::move(list), changed);
    });
    side.queueHotKeySuspend = withLink([](RemoteControlLink& link) { link.queueHotKeyProcessorSuspend(); });
    side.proxy = withLink([](RemoteControlLink& link) { return link.proxy(); });
    side.runCommand = withLink([](RemoteControlLink& link, HotKeyAction action) { link.runCommand(action); });
    side.mainApplicationConnectedOrConnecting =
        withLink([](RemoteControlLink& link) { return link.mainApplicationConnectedOrConnecting(); });

    environment.bundleIdentifier = [] { return platform::Bundle::main().bundleIdentifier(); };
    environment.makeStreamClientsMonitor = [](StreamClientsMonitor::Handler handler) {
        return StreamClientsMonitor::makeWhenFound(std::move(handler));
    };
    environment.fatalError = [](const std::string& message) {
        // The lines logged before the stop reach the file first.
        if (auto* logger = dynamic_cast<ProductionLogger*>(&Logger()))
            rt::runBlocking(rt::poolExecutor(), logger->flush());
        // std::abort runs no destructors and need not write out buffered output, so the message is
        // flushed by hand first.
        std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
        std::fflush(stderr);
        std::abort();
    };
    environment.openURL = [weakParts](const platform::Url& url) {
        // The job runs after the caller has returned, so it takes its own copy of the URL.
        if (const auto parts = weakParts.lock()) parts->links.post([url] { platform::workspace::open(url); });
    };
    return environment;
}

void AgentWiring::attach(const std::shared_ptr<VistrelMenuBarAppModel>& model) {
    parts_->model = model;
}

void AgentWiring::detach() {
    // The model goes first, so a recorder request that comes while the link is being released
    // finds no model. Opening URLs still works afterwards, since it needs only Parts.
    parts_->model.reset();
    parts_->link.reset();
}
