// A pingWith: round trip between two processes through the XPC stand-in, beside a raw Unix-socket
// ping-pong of the same bytes, both against the xpc-ping peer program in the same run:
//   xpc/pingWith/round_trip     MachServiceXPCClient here -> MachServiceXPCService in xpc-ping -> reply,
//                               each ping sent from the reply block of the one before (the goal's figure);
//   xpc/pingWith/round_trip_awaited   the same, the benchmark thread sending each ping and waiting for its
//                               reply block to run (one more thread wake-up per round trip);
//   xpc/raw_socket/round_trip   the bytes of one pingWith: message written to a Unix socket and read back
//                               from xpc-ping's echo, the benchmark thread blocking in read.
// Goal: the median of the first at most 1.3 times the median of the second, in every run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "Common/XPC/MachServiceXPCClient.h"
#include "Common/tests/XPCPingProtocols.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/localsocket/SocketBinding.h"
#include "Platform/runtime/Spawn.h"
#include "Platform/testing/PrivatePlatformRoot.h"
#include "Platform/testing/TestProcess.h"
#include "Platform/xpc/XPCWire.h"

namespace {

constexpr char kService[] = "bench.xpc.ping";

// xpc-ping started in one mode, answering "ready" first; killed when the value goes.
class Peer {
  public:
    explicit Peer(std::vector<std::string> arguments)
        : process_({.program = XPC_PING_PATH,
                    .arguments = std::move(arguments),
                    .pipeInput = true,
                    .pipeOutputTo = 1}) {
        const auto line = process_.readLine();
        if (line != std::optional<std::string>("ready"))
            throw std::runtime_error("xpc-ping did not start: " + line.value_or(""));
    }

  private:
    testsupport::TestProcess process_;  // its input kept open: the peer runs until we go
};

// Counts replies, and wakes the benchmark thread when a ping fails instead.
struct Failures : MachServiceXPCClientDelegate {
    std::atomic<int> events{0};
    std::atomic<bool> failed{false};
    void fail() {
        failed.store(true);
        events.fetch_add(1000000);
        events.notify_one();
    }
    rt::Task<void> connectionWasInterrupted(MachServiceXPCClient&) override {
        fail();
        co_return;
    }
    rt::Task<void> connectionWasInvalidated(MachServiceXPCClient&) override {
        fail();
        co_return;
    }
    rt::Task<void> connectionDidReceiveError(MachServiceXPCClient&, std::exception_ptr) override {
        fail();
        co_return;
    }
};

void xpcPingRoundTrip(benchmark::State& state) {
    testsupport::PrivatePlatformRoot root("vurirev-bench");
    Peer peer({"serve", kService});
    auto client = std::make_shared<MachServiceXPCClient>(
        MachServiceXPCClient::Configuration{kService, xpcping::serviceProtocol(), std::nullopt});
    rt::runBlocking(rt::poolExecutor(), client->activate());
    auto failures = std::make_shared<Failures>();
    rt::runBlocking(rt::poolExecutor(), client->updateDelegate(failures));
    const auto proxy = rt::runBlocking(rt::poolExecutor(), client->proxy()).value;
    int expected = 0;
    for (auto _ : state) {
        ++expected;
        XPCBaseProtocol::pingWith(*proxy, [&events = failures->events] {
            events.fetch_add(1, std::memory_order_release);
            events.notify_one();
        });
        for (int seen; (seen = failures->events.load(std::memory_order_acquire)) != expected;) {
            if (failures->failed.load()) return state.SkipWithError("the ping failed");
            failures->events.wait(seen);
        }
    }
    rt::runBlocking(rt::poolExecutor(), client->close());
}
BENCHMARK(xpcPingRoundTrip)->Name("xpc/pingWith/round_trip_awaited")->UseRealTime()->Repetitions(5);

// Each ping sent from the reply block of the one before, as the raw side sends from the thread that read
// the echo: batches of round trips, the benchmark thread waiting only for the end of each batch.
void xpcPingChainedRoundTrip(benchmark::State& state) {
    constexpr int kBatch = 200;
    testsupport::PrivatePlatformRoot root("vurirev-bench");
    Peer peer({"serve", kService});
    auto client = std::make_shared<MachServiceXPCClient>(
        MachServiceXPCClient::Configuration{kService, xpcping::serviceProtocol(), std::nullopt});
    rt::runBlocking(rt::poolExecutor(), client->activate());
    auto failures = std::make_shared<Failures>();
    rt::runBlocking(rt::poolExecutor(), client->updateDelegate(failures));
    const auto proxy = rt::runBlocking(rt::poolExecutor(), client->proxy()).value;
    std::function<void(int)> chain = [&](int left) {
        if (left == 0) {
            failures->events.fetch_add(1, std::memory_order_release);
            failures->events.notify_one();
            return;
        }
        XPCBaseProtocol::pingWith(*proxy, [&chain, left] { chain(left - 1); });
    };
    int expected = 0;
    while (state.KeepRunningBatch(kBatch)) {
        ++expected;
        chain(kBatch);
        for (int seen; (seen = failures->events.load(std::memory_order_acquire)) != expected;) {
            if (failures->failed.load()) return state.SkipWithError("the ping failed");
            failures->events.wait(seen);
        }
    }
    rt::runBlocking(rt::poolExecutor(), client->close());
}
BENCHMARK(xpcPingChainedRoundTrip)->Name("xpc/pingWith/round_trip")->UseRealTime()->Repetitions(5);

void rawSocketRoundTrip(benchmark::State& state) {
    testsupport::PrivatePlatformRoot root("vurirev-bench");
    const auto path = root.path() / "raw-echo";
    Peer peer({"raw-echo", path.string()});
    platform::localsocket::FileDescriptor connected;
    try {
        connected = platform::localsocket::connectLocalSocket(path, SOCK_STREAM, false);
    } catch (const platform::PlatformError&) {
        state.SkipWithError("cannot connect to the raw echo");
        return;
    }
    const int socket = connected.get();
    platform::xpcwire::Frame ping;
    ping.kind = platform::xpcwire::FrameKind::message;
    ping.id = 1;
    ping.wantsReply = true;
    ping.text = XPCBaseProtocol::kPingWithSelector;
    const std::string bytes = platform::xpcwire::encodeFrame(ping);
    std::string answer(bytes.size(), '\0');
    for (auto _ : state) {
        if (::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
            break;
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t received = ::recv(socket, answer.data() + done, answer.size() - done, 0);
            if (received <= 0) return state.SkipWithError("the raw echo went away");
            done += static_cast<std::size_t>(received);
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(rawSocketRoundTrip)->Name("xpc/raw_socket/round_trip")->UseRealTime()->Repetitions(5);

}  // namespace
