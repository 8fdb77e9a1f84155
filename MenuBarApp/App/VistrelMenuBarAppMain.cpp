#include "MenuBarApp/App/VistrelMenuBarAppMain.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Common/HotKey/HotKeyStore.h"
#include "Common/Language/AppLanguage.h"
#include "MenuBarApp/App/AgentWiring.h"
#include "MenuBarApp/App/HotKeyPress.h"
#include "MenuBarApp/App/VistrelMenuBarApp.h"
#include "MenuBarApp/Logger/Logger.h"
#include "MenuBarApp/Logger/ProductionLogger.h"
#include "MenuBarApp/RemoteControl/AgentLog.h"
#include "Platform/cmio/HostBackend.h"
#include "Platform/cmio/socket/SocketHostBackend.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/bundle/Bundle.h"
#include "Platform/foundation/defaults/UserDefaults.h"
#include "Platform/foundation/process/InstanceLock.h"
#include "Platform/menubar/ControlServer.h"
#include "Platform/menubar/MenuBarControl.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/Spawn.h"

namespace {

sigset_t terminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

// Blocks SIGTERM and SIGINT in this thread and in every thread made from here on: one that arrives stays
// pending until watchTerminationSignals takes it.
void blockTerminationSignals() {
    const sigset_t signals = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// Quits the main run loop when SIGTERM or SIGINT arrives (or is already pending).
void watchTerminationSignals() {
    std::thread([] {
        const sigset_t signals = terminationSignals();
        int received = 0;
        sigwait(&signals, &received);
        rt::Runtime::mainRunLoop().quit();
    }).detach();
}

std::string anotherAgentLine(pid_t holder) {
    return "Another agent is already running for this user" +
           (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()) + "; this one ends.";
}

std::string unusableRuntimeFolderLine(const std::exception& error) {
    const auto* platformError = dynamic_cast<const platform::PlatformError*>(&error);
    return "Could not make sure this is the only agent: " +
           (platformError ? platformError->localizedDescription() : std::string(error.what())) +
           "; this one ends.";
}

// The menu bar's control socket, as vurirev-ctl reaches it, and the control it drives.
struct MenuBarControls {
    std::unique_ptr<menubar::MenuBarControl> control;
    std::unique_ptr<menubar::ControlServer> server;

    void open(VistrelMenuBarApp& app) {
        try {
            control = std::make_unique<menubar::MenuBarControl>(app.menuBarExtra(), HotKeyPress::press);
            server = std::make_unique<menubar::ControlServer>(
                app.model()->serviceName(), rt::mainExecutor(),
                [this](const std::string& request) { return control->handle(request); });
        } catch (const std::exception& error) {
            agentlog::error(error, "Failed to open the menu bar's control socket", LogLevel::error);
        }
    }
    ~MenuBarControls() {
        server.reset();  // no request reaches the control after this
        control.reset();
    }
};

}  // namespace

int VistrelMenuBarAppMain::main(int, char**) {
    // One malloc arena for the whole agent, before its first thread: its threads are few and mostly idle,
    // and glibc would otherwise give each thread's first allocation an arena of its own (a fresh 64 MB
    // reservation and its page faults), a cost every thread started on the way to serving pays at start-up.
    ::mallopt(M_ARENA_MAX, 1);
    // The agent runs sandboxed: its files live in its container, named by its bundle identifier.
    if (std::getenv(platform::kSandboxContainerVariable) == nullptr) {
        if (const auto identifier = platform::Bundle::main().bundleIdentifier()) {
            ::setenv(platform::kSandboxContainerVariable, identifier->c_str(), 1);
        }
    }
    // One agent per user: a second one would fight the first for its service and socket and auto-launch too.
    std::optional<platform::InstanceLock> onlyAgent;
    try {
        pid_t holder = 0;
        onlyAgent = platform::InstanceLock::take("menubar/agent", &holder);
        if (!onlyAgent) {
            std::fprintf(stderr, "%s\n", anotherAgentLine(holder).c_str());
            return 1;
        }
    } catch (const std::exception& error) {
        // Without its lock the agent could not have its service or control socket either (they live in the
        // same runtime folder): it says why and ends rather than run unreachable.
        std::fprintf(stderr, "%s\n", unusableRuntimeFolderLine(error).c_str());
        return 1;
    }
    blockTerminationSignals();

    // Cameras running in other processes are reached through the camera transport.
    ScopedCMIOHostBackend cameras(CMIOSocketHostBackend::make());

    AppLanguage::adoptSharedLanguage(platform::UserDefaults::standard(), HotKeyStore::sharedUserDefaults());

    AgentWiring wiring;
    auto app = std::make_unique<VistrelMenuBarApp>(wiring.environment());
    wiring.attach(app->model());

    // The signal watcher starts and the menu bar's control socket opens on the run loop, after the model's
    // start-up task (queued first) has activated the service: the service answers without waiting for
    // their threads to start. A signal that comes before stays pending until then.
    rt::mainExecutor().post(watchTerminationSignals);
    auto controls = std::make_shared<MenuBarControls>();
    rt::mainExecutor().post([weak = std::weak_ptr<MenuBarControls>(controls), app = app.get()] {
        if (const auto live = weak.lock()) live->open(*app);
    });

    rt::Runtime::mainRunLoop().run();

    controls.reset();
    app.reset();
    wiring.detach();
    if (auto* logger = dynamic_cast<ProductionLogger*>(&Logger()))
        rt::runBlocking(rt::poolExecutor(), logger->flush());
    return 0;
}
