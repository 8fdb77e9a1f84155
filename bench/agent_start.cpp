// The agent's start: from starting the program (from its bundle) to the first pingWith: answered on its
// Mach service, beside the same for xpc-ping, a program that only serves the service, in the same run:
//   agent/start_to_service      vurirev-menubar: model, log file, settings, listener, start-up task
//   xpc_ping/start_to_service   xpc-ping serve: the listener alone (the floor of starting any service)
// Each iteration starts the program in a fresh private platform root, waits with bare connects (every
// 100 us) until its service's socket takes one, pings until the service answers (each try bounded to
// 500 ms), then ends the program outside the measured time.
// Goal: the agent's median at most 1.5 times xpc-ping's.
//   agent/idle                  the agent started and answering, then left alone for 30 s: its thread
//                               wake-ups a second over that window and its threads (goals: 0 and at most 6)
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Common/XPC/MachServiceXPCClient.h"
#include "Common/XPC/XPCBaseProtocol.h"
#include "Common/tests/XPCPingProtocols.h"
#include "MenuBarApp/RemoteControl/MainAppProxy.h"
#include "MenuBarApp/RemoteControl/RemoteControlProtocols.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/Spawn.h"
#include "Platform/testing/TestProcess.h"
#include "Platform/tests/PlatformTestSupport.h"
#include "Platform/xpc/XPCEndpoint.h"
#include "bench/thread_wakeups.h"

namespace {

constexpr char kAgentService[] = "T9QWX20R7B.app.quolt.voveve.menu";
constexpr char kPingService[] = "bench.agent.start.ping";

// Starts a program with its output dropped; its standard input stays open (a pipe nobody writes) while it
// runs: xpc-ping ends at its end. Killed when the value goes.
std::unique_ptr<testsupport::TestProcess> start(std::vector<std::string> arguments) {
    const std::string program = arguments.front();
    arguments.erase(arguments.begin());
    return std::make_unique<testsupport::TestProcess>(testsupport::Launch{.program = program,
                                                                          .arguments = std::move(arguments),
                                                                          .pipeInput = true,
                                                                          .outputFile = "/dev/null",
                                                                          .errorFile = "/dev/null"});
}

// Tells the waiting thread when the connection fails instead of answering.
struct Failure : MachServiceXPCClientDelegate {
    std::promise<bool> answered;
    std::atomic<bool> done{false};
    void finish(bool value) {
        if (!done.exchange(true)) answered.set_value(value);
    }
    rt::Task<void> connectionWasInterrupted(MachServiceXPCClient&) override {
        finish(false);
        co_return;
    }
    rt::Task<void> connectionWasInvalidated(MachServiceXPCClient&) override {
        finish(false);
        co_return;
    }
    rt::Task<void> connectionDidReceiveError(MachServiceXPCClient&, std::exception_ptr) override {
        finish(false);
        co_return;
    }
};

// One pingWith: on a new connection; true when the service answered within 500 ms (it listens already: a
// longer wait costs nothing when it answers, and a loaded machine does not turn a slow answer into a retry
// that the service refuses while it still holds the first connection).
bool pingOnce(const std::string& service, const platform::XPCProtocolRef& protocol) {
    try {
        auto client = std::make_shared<MachServiceXPCClient>(
            MachServiceXPCClient::Configuration{service, protocol, std::nullopt});
        auto failure = std::make_shared<Failure>();
        auto answered = failure->answered.get_future();
        rt::runBlocking(rt::poolExecutor(), client->updateDelegate(failure));
        rt::runBlocking(rt::poolExecutor(), client->activate());
        const auto proxy = rt::runBlocking(rt::poolExecutor(), client->proxy()).value;
        XPCBaseProtocol::pingWith(*proxy, [failure] { failure->finish(true); });
        const bool ok =
            answered.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready && answered.get();
        rt::runBlocking(rt::poolExecutor(), client->close());
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether the service's socket takes a connection (closed at once, before any hello).
bool listening(const std::string& service) {
    try {
        return static_cast<bool>(platform::xpcendpoint::connect(service));
    } catch (const std::exception&) {
        return false;
    }
}

// Waits until the started program's service answers a ping; the attempts it took, or 0 when it never did.
int awaitService(const std::string& service, const platform::XPCProtocolRef& protocol) {
    for (int attempt = 1; attempt <= 2000; ++attempt) {
        // A bare connect every 100 us until the service's socket takes one (a failed ping costs the
        // client milliseconds, which would blur when the service began to listen), then a real ping.
        for (int look = 0; look < 20000 && !listening(service); ++look)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (pingOnce(service, protocol)) return attempt;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

void startToService(benchmark::State& state, std::vector<std::string> arguments, const std::string& service,
                    const platform::XPCProtocolRef& protocol) {
    for (auto _ : state) {
        testsupport::PlatformSandbox root;  // a private platform root per start
        const auto begin = std::chrono::steady_clock::now();
        auto program = start(arguments);
        const int attempt = awaitService(service, protocol);
        const bool ok = attempt > 0;
        const auto end = std::chrono::steady_clock::now();
        program.reset();
        if (!ok) return state.SkipWithError("the service never answered");
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        state.counters["attempts"] = attempt;
    }
}

// The agent serves only the main application it is told of: this program pings in its place.
struct AsMainApplication {
    AsMainApplication() {
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        ::setenv(MainAppProxy::kMainApplicationExecutableVariable, self.c_str(), 1);
    }
    ~AsMainApplication() { ::unsetenv(MainAppProxy::kMainApplicationExecutableVariable); }
};

void agentStart(benchmark::State& state) {
    AsMainApplication asMainApplication;
    startToService(state, {AGENT_PATH}, kAgentService, RemoteControllingXPCProtocol::protocol());
}
BENCHMARK(agentStart)
    ->Name("agent/start_to_service")
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void agentIdle(benchmark::State& state) {
    AsMainApplication asMainApplication;
    testsupport::PlatformSandbox root;
    auto agent = start({AGENT_PATH});
    if (awaitService(kAgentService, RemoteControllingXPCProtocol::protocol()) == 0)
        return state.SkipWithError("the agent never answered");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // what its start began has settled
    constexpr auto kWindow = std::chrono::seconds(30);
    for (auto _ : state) {
        const auto before = bench::VoluntarySwitches(agent->pid());
        std::this_thread::sleep_for(kWindow);
        state.counters["wakeups_per_second"] =
            static_cast<double>(bench::VoluntarySwitches(agent->pid()) - before) /
            std::chrono::duration<double>(kWindow).count();
        state.counters["threads"] = bench::ThreadCount(agent->pid());
    }
}
BENCHMARK(agentIdle)
    ->Name("agent/idle")
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void pingStart(benchmark::State& state) {
    startToService(state, {XPC_PING_PATH, "serve", kPingService}, kPingService, xpcping::serviceProtocol());
}
BENCHMARK(pingStart)
    ->Name("xpc_ping/start_to_service")
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
