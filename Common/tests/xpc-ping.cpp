// xpc-ping: the peer program of the XPC tests and benchmark (`xpc-ping --help`). It runs one side of a
// connection through the Common library's service and client, or a raw socket echo, and talks to whoever
// started it through its standard input and output, one line each way:
//   xpc-ping serve <service> [<allowed executable>]   a MachServiceXPCService exporting XPCPingService;
//       prints "ready", then one line per delegate event ("accepted", "refused <code>", "interrupted",
//       "invalidated", "error <code>"); input "ping-peer" pings the peer ("peer-pong" or "proxy-error
//       <code>"); end of input ends it.
//   xpc-ping connect <service>    a MachServiceXPCClient exporting XPCPingClient; pings once and prints
//       "pong" (or "error <code>"), then answers each input line "ping" the same way; prints "interrupted"
//       and "invalidated" as its delegate hears them; end of input ends it.
//   xpc-ping raw-echo <socket path>   listens on a Unix socket, prints "ready", and sends every byte it
//       reads on its one connection straight back (the benchmark's raw peer).
//   xpc-ping ns-impostor <service> <allowed executable>, xpc-ping hello-flood <service>: hostile peers
//       (XPCHostilePeers.h).
// `serve --max-descriptors N` first lowers the process's descriptor limit to N; `serve --count-refusals`
// counts refusals instead of printing them (input "refusals" prints "refusals <count>").
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "CommandLine/ToolCommandLine.h"
#include "Common/XPC/MachServiceXPCClient.h"
#include "Common/XPC/MachServiceXPCService.h"
#include "Common/tests/XPCHostilePeers.h"
#include "Common/tests/XPCPingProtocols.h"
#include "Platform/localsocket/SocketAddress.h"
#include "Platform/runtime/Spawn.h"

namespace {

std::mutex outputMutex;

void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string codeOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::PlatformError& failure) {
        return std::to_string(failure.code());
    } catch (const BaseError& failure) {
        return std::to_string(failure.errorCode());
    } catch (...) {
        return "?";
    }
}

class ServiceEvents : public MachServiceXPCServiceDelegate {
  public:
    // Counting: refusals are counted, not printed (input "refusals" prints "refusals <count>").
    explicit ServiceEvents(bool counting) : counting_(counting) {}
    long refusals() const { return refusals_; }
    void connectionWasInterrupted(MachServiceXPCService&) override { say("interrupted"); }
    void connectionWasInvalidated(MachServiceXPCService&) override { say("invalidated"); }
    void connectionDidReceiveError(MachServiceXPCService&, std::exception_ptr error) override {
        say("error " + codeOf(error));
    }
    void serviceAcceptedConnection(MachServiceXPCService&) override { say("accepted"); }
    void serviceRefusedConnectionWithError(MachServiceXPCService&,
                                           const MachServiceXPCService::Error& error) override {
        ++refusals_;
        if (!counting_) say("refused " + std::to_string(error.errorCode()));
    }

  private:
    const bool counting_;
    std::atomic<long> refusals_{0};
};

int serve(const std::string& name, std::optional<std::string> allowed, bool countRefusals) {
    auto service = std::make_shared<MachServiceXPCService>(
        MachServiceXPCService::Configuration{name,
                                             xpcping::clientProtocol(),
                                             {xpcping::serviceProtocol(), xpcping::makePingObject(true)},
                                             allowed});
    auto events = std::make_shared<ServiceEvents>(countRefusals);
    service->setDelegate(events);
    service->activate();
    say("ready");
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "refusals") say("refusals " + std::to_string(events->refusals()));
        if (line != "ping-peer") continue;
        try {
            XPCBaseProtocol::pingWith(*service->proxy(), [] { say("peer-pong"); });
        } catch (const BaseError& error) {
            say("proxy-error " + std::to_string(error.errorCode()));
        }
    }
    return 0;
}

class ClientEvents : public MachServiceXPCClientDelegate {
  public:
    rt::Task<void> connectionWasInterrupted(MachServiceXPCClient&) override {
        say("interrupted");
        co_return;
    }
    rt::Task<void> connectionWasInvalidated(MachServiceXPCClient&) override {
        say("invalidated");
        co_return;
    }
    rt::Task<void> connectionDidReceiveError(MachServiceXPCClient&, std::exception_ptr error) override {
        say("error " + codeOf(error));
        co_return;
    }
};

int connect(const std::string& name) {
    auto client = std::make_shared<MachServiceXPCClient>(
        MachServiceXPCClient::Configuration{name, xpcping::serviceProtocol(),
                                            MachServiceXPCClient::Configuration::Export{
                                                xpcping::clientProtocol(), xpcping::makePingObject(false)}});
    auto events = std::make_shared<ClientEvents>();
    rt::runBlocking(rt::poolExecutor(), client->updateDelegate(events));
    rt::runBlocking(rt::poolExecutor(), client->activate());
    auto ping = [&] {
        try {
            auto proxy = rt::runBlocking(rt::poolExecutor(), client->proxy());
            XPCBaseProtocol::pingWith(*proxy.value, [] { say("pong"); });
        } catch (const BaseError& error) {
            say("error " + std::to_string(error.errorCode()));
        }
    };
    ping();
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "ping") ping();
    }
    return 0;
}

int rawEcho(const std::string& path) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = platform::localsocket::socketAddress(path);
    ::unlink(path.c_str());
    if (::bind(listener, platform::localsocket::asSockaddr(address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0) {
        return 3;
    }
    say("ready");
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) return 4;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t received = ::recv(peer, buffer, sizeof buffer, 0);
        if (received <= 0) return 0;
        for (ssize_t done = 0; done < received;) {
            const ssize_t sent =
                ::send(peer, buffer + done, static_cast<std::size_t>(received - done), MSG_NOSIGNAL);
            if (sent <= 0) return 0;
            done += sent;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    tool::ToolCommandLine commandLine({
        .name = "xpc-ping",
        .purpose =
            "The peer program of the XPC tests and benchmark: runs one side of a connection through the "
            "Common library's service or client, or a raw socket echo, and talks to whoever started it "
            "through its standard input and output, one line each way.",
        .synopsis = "serve [--max-descriptors N] [--count-refusals] SERVICE [ALLOWED-EXECUTABLE] | connect "
                    "SERVICE | raw-echo "
                    "SOCKET-PATH | ns-impostor SERVICE ALLOWED-EXECUTABLE | hello-flood SERVICE | idle",
        .example =
            "xpc-ping serve app.example.ping     prints \"ready\", then one line per connection event\n"
            "xpc-ping connect app.example.ping   prints \"pong\" (or \"error <code>\"); input \"ping\" pings "
            "again",
        .exitStatus =
            "0 at the end of its input, 1 on a failure (\"failed ...\" on standard output), 2 for a wrong "
            "command line, 3 or 4 when the raw echo cannot listen or accept",
    });
    auto& app = commandLine.app();
    app.require_subcommand(1);
    std::string target;
    std::optional<std::string> allowed;
    auto* serveCommand = app.add_subcommand(
        "serve",
        "A MachServiceXPCService exporting XPCPingService: prints \"ready\", then one line per delegate "
        "event; input \"ping-peer\" pings the peer; end of input ends it");
    serveCommand->add_option("SERVICE", target, "The service's name")->required();
    std::string allowedText;
    auto* allowedOption =
        serveCommand->add_option("ALLOWED-EXECUTABLE", allowedText, "The only executable allowed to connect");
    app.add_subcommand("connect",
                       "A MachServiceXPCClient exporting XPCPingClient: pings once, then on each input "
                       "line \"ping\"; prints its delegate's events")
        ->add_option("SERVICE", target, "The service's name")
        ->required();
    app.add_subcommand("raw-echo",
                       "Listens on a Unix socket, prints \"ready\", and sends back every byte of its "
                       "one connection")
        ->add_option("SOCKET-PATH", target, "Where it listens")
        ->required();
    app.add_subcommand("idle",
                       "Does nothing until its standard input ends (a peer that only holds a process)")
        ->add_option("ANY", target, "Ignored");
    long maxDescriptors = 0;
    serveCommand->add_option("--max-descriptors", maxDescriptors,
                             "Lowers the process's descriptor limit (RLIMIT_NOFILE) to this first");
    bool countRefusals = false;
    serveCommand->add_flag("--count-refusals", countRefusals,
                           "Counts refusals instead of printing them; input \"refusals\" prints the count");
    auto* impostorCommand = app.add_subcommand(
        "ns-impostor",
        "Enters a user and pid namespace of its own and says hello stamped with the pid of the allowed "
        "executable started there; prints the answer");
    impostorCommand->add_option("SERVICE", target, "The service's name")->required();
    impostorCommand->add_option("ALLOWED-EXECUTABLE", allowedText, "The executable to speak for")->required();
    app.add_subcommand("hello-flood", "Says hello again and again until its standard input ends")
        ->add_option("SERVICE", target, "The service's name")
        ->required();
    if (const auto code = commandLine.parse(argc, argv)) return *code;
    if (allowedOption->count() > 0) allowed = allowedText;
    if (maxDescriptors > 0) {
        const rlimit limit{static_cast<rlim_t>(maxDescriptors), static_cast<rlim_t>(maxDescriptors)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    }
    const std::string mode = app.get_subcommands().front()->get_name();
    try {
        if (mode == "serve") return serve(target, allowed, countRefusals);
        if (mode == "connect") return connect(target);
        if (mode == "raw-echo") return rawEcho(target);
        if (mode == "ns-impostor") xpcping::nsImpostor(target, allowedText);
        if (mode == "hello-flood") return xpcping::helloFlood(target);
        if (mode == "idle") {
            for (std::string line; std::getline(std::cin, line);) {
            }
            return 0;
        }
    } catch (const std::exception& error) {
        say(std::string("failed ") + error.what());
        return 1;
    }
    return 2;
}
