// A hot-key press turned into a command for the main application, across two processes:
//   remote_control/hot_key_press_to_command   carbon::pressHotKey here -> the global hot-key manager -> the
//       hot-key processor -> the remote-control link on the main thread -> toggleLook over XPC ->
//       main-app-stub records it and prints its event line, which the benchmark thread reads (the goal's
//       figure);
//   remote_control/xpc_command                the same command sent straight through the link's proxy from
//   the
//       benchmark thread, to the same printed line (the peer: the part of the road that is XPC and the stub).
// Goal: the median of the first at most 1 ms.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "MenuBarApp/Logger/LogFileLocation.h"
#include "MenuBarApp/RemoteControl/RemoteControlLink.h"
#include "Platform/carbon/CarbonEvents.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/testing/PrivatePlatformRoot.h"
#include "Platform/testing/TestProcess.h"

namespace {

constexpr char kService[] = "bench.remote-control";

// The benchmark's private platform root, with no display and the agent's log folder made.
class Root {
  public:
    Root() {
        ::unsetenv("DISPLAY");
        // The agent makes its log folder before anything logs.
        if (const auto file = LogFileLocation::menuBarAppLogFilePath(); file && file->fileSystemPath())
            std::filesystem::create_directories(std::filesystem::path(*file->fileSystemPath()).parent_path());
    }
    const std::filesystem::path& path() const { return root_.path(); }

  private:
    testsupport::PrivatePlatformRoot root_{"vurirev-bench"};
};

// main-app-stub with its event lines read here.
class Stub {
  public:
    explicit Stub(const std::filesystem::path& root) : process_(launch(root)) {}
    // Reads lines until one holds `wanted`; false when the stub ended first.
    bool waitFor(const std::string& wanted) {
        while (const auto line = process_.readLine()) {
            if (line->find(wanted) != std::string::npos) return true;
        }
        return false;
    }

  private:
    static testsupport::Launch launch(const std::filesystem::path& root) {
        const auto state = root / "state.json";
        RemoteControlState camera;
        camera.webApps = {WebApp::WebAppType::camera};
        std::ofstream(state) << camera.json();
        return {
            .program = MAIN_APP_STUB_PATH,
            .arguments = {"--service", kService, "--no-handler", "--state", state.string(), "--record",
                          (root / "events.jsonl").string(), "--control", (root / "control.sock").string()},
            .pipeInput = true,
            .pipeOutputTo = 1};
    }

    testsupport::TestProcess process_;
};

// Runs `work` on the main run loop and returns its result.
template <typename F>
auto onMain(F work) {
    std::promise<decltype(work())> done;
    auto future = done.get_future();
    rt::Runtime::mainRunLoop().post([&] {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            done.set_value();
        } else {
            done.set_value(work());
        }
    });
    return future.get();
}

// The agent's side: the main run loop on a thread of its own, the link, its processor with one hot key, and
// the stub connected and served.
class Agent {
  public:
    Agent() : mainThread_([] { rt::Runtime::mainRunLoop().run(); }) {
        onMain([this] {
            RemoteControlLink::Configuration configuration;
            configuration.serviceName = kService;
            configuration.allowedExecutable = std::nullopt;
            link_ = RemoteControlLink::make(std::move(configuration));
            link_->activate();
            link_->queueHotKeyProcessorUpdate(
                {HotKeyRegistration{platform::UUID::random(), hotKey, HotKeyAction::toggleLook}}, false);
        });
        stub_ = std::make_unique<Stub>(root_.path());
        if (!stub_->waitFor("\"connected\"")) throw std::runtime_error("main-app-stub did not connect");
        // Served once the state is known and the processor runs.
        for (bool ready = false; !ready;) {
            ready = onMain([this] {
                return link_->remoteControlState().has_value() && link_->hotKeyProcessorOperation().isDone();
            });
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Agent() {
        stub_.reset();
        onMain([this] { link_.reset(); });
        rt::Runtime::mainRunLoop().quit();
        mainThread_.join();
    }

    RemoteControlledProxy proxy() {
        return onMain([this] { return link_->mainAppProxy().proxy(); });
    }
    Stub& stub() { return *stub_; }

    const HotKey hotKey{HotKey::controlModifier | HotKey::optionModifier, 37, "Ctrl-Opt-L", "⌃⌥L"};

  private:
    Root root_;
    std::thread mainThread_;
    std::shared_ptr<RemoteControlLink> link_;
    std::unique_ptr<Stub> stub_;
};

Agent& agent() {
    static Agent instance;
    return instance;
}

void hotKeyPressToCommand(benchmark::State& state) {
    auto& side = agent();
    for (auto _ : state) {
        if (!carbon::pressHotKey(side.hotKey.keyCode, side.hotKey.modifiers)) {
            state.SkipWithError("the hot key is not registered");
            return;
        }
        if (!side.stub().waitFor("\"toggleLook\"")) {
            state.SkipWithError("main-app-stub ended");
            return;
        }
    }
}
BENCHMARK(hotKeyPressToCommand)
    ->Name("remote_control/hot_key_press_to_command")
    ->UseRealTime()
    ->Repetitions(5);

void xpcCommand(benchmark::State& state) {
    auto& side = agent();
    const auto proxy = side.proxy();
    for (auto _ : state) {
        proxy.send(RemoteControlCommand::toggleLook);
        if (!side.stub().waitFor("\"toggleLook\"")) {
            state.SkipWithError("main-app-stub ended");
            return;
        }
    }
}
BENCHMARK(xpcCommand)->Name("remote_control/xpc_command")->UseRealTime()->Repetitions(5);

}  // namespace
