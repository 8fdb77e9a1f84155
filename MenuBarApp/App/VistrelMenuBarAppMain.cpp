#include "MenuBarApp/App/VistrelMenuBarAppMain.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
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
#include "Platform/localsocket/LocalSocketLoop.h"
#include "Platform/menubar/ControlServer.h"
#include "Platform/menubar/MenuBarControl.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/Spawn.h"
#include "Platform/runtime/ThreadPool.h"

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

// Quits the main run loop when SIGTERM or SIGINT arrives (or is already pending): read on the loop of the
// agent's sockets, no thread of its own.
void watchTerminationSignals(platform::localsocket::LocalSocketLoop& sockets) {
    const sigset_t signals = terminationSignals();
    static platform::localsocket::FileDescriptor arrived(
        ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!arrived) {
        std::thread([signals] {
            int received = 0;
            sigwait(&signals, &received);
            rt::Runtime::mainRunLoop().quit();
        }).detach();
        return;
    }
    sockets.watch(arrived.get(), [] {
        signalfd_siginfo info{};
        if (::read(arrived.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            rt::Runtime::mainRunLoop().quit();
    });
}

// The agent's pool: two workers. Its work off the main thread is short (log lines, replies, link
// hand-overs one at a time), and a pool the size of the machine would keep one idle thread per core.
constexpr unsigned kPoolThreads = 2;

// Installs the agent's runtime: the main run loop, its own pool and the system clock. Never uninstalled
// nor destroyed, as the process default: pool threads and timers may run while static objects go at exit.
void installAgentRuntime() {
    static auto* runtime = new rt::Runtime{rt::Runtime::mainRunLoop(), *new rt::ThreadPool(kPoolThreads),
                                           rt::SystemClock::shared()};
    // In static storage: never uninstalled, and no allocation a leak check would report.
    alignas(rt::ScopedRuntime) static unsigned char installed[sizeof(rt::ScopedRuntime)];
    new (installed) rt::ScopedRuntime(*runtime);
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
    installAgentRuntime();  // its clock's thread starts here, with the signals blocked
    // One thread waits on every socket the agent serves (its XPC service, the menu bar's control socket)
    // and on its signals.
    const auto sockets = platform::localsocket::LocalSocketLoop::make("agent sockets");
    platform::localsocket::LocalSocketLoop::setProcessLoop(sockets);

    // Cameras running in other processes are reached through the camera transport.
    ScopedCMIOHostBackend cameras(CMIOSocketHostBackend::make());

    AppLanguage::adoptSharedLanguage(platform::UserDefaults::standard(), HotKeyStore::sharedUserDefaults());

    AgentWiring wiring;
    auto app = std::make_unique<VistrelMenuBarApp>(wiring.environment());
    wiring.attach(app->model());

    // The signal watcher starts and the menu bar's control socket opens on the run loop, after the model's
    // start-up task (queued first) has activated the service: the service answers without waiting for
    // their threads to start. A signal that comes before stays pending until then.
    rt::mainExecutor().post([sockets] { watchTerminationSignals(*sockets); });
    auto controls = std::make_shared<MenuBarControls>();
    rt::mainExecutor().post([weak = std::weak_ptr<MenuBarControls>(controls), app = app.get()] {
        if (const auto live = weak.lock()) live->open(*app);
    });

    rt::Runtime::mainRunLoop().run();

    controls.reset();
    app.reset();
    wiring.detach();
    platform::localsocket::LocalSocketLoop::setProcessLoop(nullptr);
    if (auto* logger = dynamic_cast<ProductionLogger*>(&Logger()))
        rt::runBlocking(rt::poolExecutor(), logger->flush());
    return 0;
}
