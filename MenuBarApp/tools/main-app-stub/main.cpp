// main-app-stub: the main application's stand-in for the agent's tests, benchmark and demo (see
// MainAppStub.h for its events and control commands).
//
// Its options: `main-app-stub --help`.
// At start it registers its own executable as the "quolt-hybrid" handler, receives the scheme's links while
// it runs, connects, then reads commands from standard input until "quit" or the end of input.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "CommandLine/ToolCommandLine.h"
#include "MenuBarApp/tools/main-app-stub/MainAppStub.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/RegularFile.h"
#include "Platform/localsocket/OwnedSocketName.h"
#include "Platform/localsocket/PeerIdentity.h"
#include "Platform/workspace/Workspace.h"

namespace {

constexpr char kScheme[] = "quolt-hybrid";
constexpr std::size_t kMaxCommandBytes = 128 * 1024;

// Serves command lines on a Unix socket of this user while it lives. The socket's name is owned like every
// named listener's (OwnedSocketName): a second stub with the same path runs without one. A path the user
// chose may lie in a folder others can read (FolderRule::chosenByUser); a folder it has to make is made
// private, one that exists is used as it is.
class ControlSocket {
  public:
    ControlSocket(const std::filesystem::path& path, bool chosenByUser, MainAppStub& stub) : stub_(stub) {
        namespace ls = platform::localsocket;
        const auto folder = path.parent_path();
        ls::BindOptions options;
        options.backlog = 4;
        options.folder = chosenByUser ? ls::FolderRule::chosenByUser : ls::FolderRule::privateToUser;
        try {
            if (!chosenByUser || !std::filesystem::exists(folder)) platform::createPrivateDirectories(folder);
            listening_ =
                ls::OwnedSocketName::listen(path, path.string() + ".lock", options, "the control socket");
        } catch (const platform::PlatformError& error) {
            if (error.code() == EADDRINUSE)
                std::fputs("main-app-stub: another stub holds the control socket; running without one\n",
                           stderr);
            else
                std::fprintf(stderr, "main-app-stub: no control socket (%s); running without one\n",
                             error.what());
            return;
        }
        if (::pipe2(wake_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~ControlSocket() {
        if (thread_.joinable()) {
            [[maybe_unused]] auto written = ::write(wake_[1], "x", 1);
            thread_.join();
        }
        for (int end : wake_)
            if (end >= 0) ::close(end);
    }

  private:
    void serve() {
        for (;;) {
            pollfd ready[2] = {{listening_.socket.get(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) continue;
            if (ready[1].revents) return;
            const int peer = ::accept4(listening_.socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            if (sameUser(peer)) session(peer);
            ::close(peer);
        }
    }
    // Whether the process that connected runs as this user.
    static bool sameUser(int peer) {
        try {
            return platform::localsocket::connectCredentials(peer).uid == ::getuid();
        } catch (const platform::PlatformError&) {
            return false;
        }
    }
    void session(int peer) {
        std::string buffered;
        char chunk[4096];
        for (;;) {
            pollfd ready[2] = {{peer, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) continue;
            if (ready[1].revents) return;
            const ssize_t got = ::recv(peer, chunk, sizeof chunk, 0);
            if (got <= 0) return;
            buffered.append(chunk, static_cast<std::size_t>(got));
            for (auto end = buffered.find('\n'); end != std::string::npos; end = buffered.find('\n')) {
                const std::string line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                if (!stub_.execute(line)) {
                    // The main thread may be blocked reading standard input: the program ends here.
                    std::fflush(nullptr);
                    ::_exit(0);
                }
                [[maybe_unused]] auto sent = ::send(peer, "done\n", 5, MSG_NOSIGNAL);
            }
            if (buffered.size() > kMaxCommandBytes) return;
        }
    }

    MainAppStub& stub_;
    platform::localsocket::OwnedSocketName::Listening listening_;  // the socket, then the name it owns
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    tool::ToolCommandLine commandLine({
        .name = "main-app-stub",
        .purpose =
            "The main application's stand-in for the agent's tests, benchmark and demo. It registers as the "
            "\"quolt-hybrid\" links' handler, receives the scheme's links while it runs, connects to the "
            "agent's service, then reads commands from standard input (and its control socket) until "
            "\"quit\" or the end of input, and records every event as one JSON line.",
        .synopsis = "[--service NAME] [--state JSON-FILE] [--record FILE] [--control SOCKET] [--no-connect] "
                    "[--no-handler] [URL...]",
        .example =
            "main-app-stub --record events.jsonl --no-connect    waits for \"connect\" on standard input\n"
            "main-app-stub quolt-hybrid:///lastused              as the system starts the links' handler",
    });
    auto& app = commandLine.app();
    MainAppStub::Options options;
    options.recordFile = platform::stateFolder() / "main-app-stub" / "events.jsonl";
    std::filesystem::path control = platform::runtimeFolder() / "main-app-stub" / "control.sock";
    bool noConnect = false;
    bool noHandler = false;
    std::vector<std::string> urls;
    std::string statePath;
    app.add_option("--service", options.serviceName,
                   "The agent's Mach service (default \"" + options.serviceName + "\")");
    app.add_option(
        "--state", statePath,
        "The scripted RemoteControlState, a JSON file (default: every flag off, no web applications)");
    app.add_option("--record", options.recordFile,
                   "The events file (default <state folder>/main-app-stub/events.jsonl)");
    const auto* controlOption = app.add_option(
        "--control", control,
        "The control socket (default <runtime folder>/main-app-stub/control.sock; skipped when another stub "
        "holds it, or when its folder is a link, another user's or writable by others); each connection "
        "sends command lines and gets \"done\" after each");
    app.add_flag("--no-connect", noConnect,
                 "Does not connect to the agent at start (\"connect\" does later)");
    app.add_flag("--no-handler", noHandler,
                 "Does not register as, nor receive for, the \"quolt-hybrid\" scheme");
    app.add_option("URL", urls, "Deep links the program was started with (recorded with \"via\":\"launch\")");
    if (argc <= 1)
        return commandLine.misuse("tell it what to do: its options, or the links it was started with");
    if (const auto code = commandLine.parse(argc, argv)) return *code;
    if (!statePath.empty()) {
        std::string text;
        if (const int error = platform::readRegularFile(statePath, text); error != 0)
            return commandLine.misuse("cannot read the state file " + statePath + ": " +
                                      std::strerror(error));
        options.stateJson = text;
    }
    // Relative paths name files of the folder it was started in.
    options.recordFile = std::filesystem::absolute(options.recordFile);
    control = std::filesystem::absolute(control);
    const bool connectAtStart = !noConnect;
    const bool handler = !noHandler;
    try {
        MainAppStub stub(options);
        for (const auto& url : urls) stub.record({{"event", "deepLink"}, {"url", url}, {"via", "launch"}});
        std::unique_ptr<platform::workspace::UrlReceiver> receiver;
        if (handler) {
            platform::workspace::registerHandler(kScheme, std::filesystem::canonical("/proc/self/exe"));
            try {
                receiver =
                    std::make_unique<platform::workspace::UrlReceiver>(kScheme, [&stub](std::string url) {
                        stub.record({{"event", "deepLink"}, {"url", url}, {"via", "socket"}});
                    });
            } catch (const std::exception&) {
                std::fputs("main-app-stub: another process receives quolt-hybrid links\n", stderr);
            }
        }
        ControlSocket controlSocket(control, controlOption->count() > 0, stub);
        if (connectAtStart) stub.connect();
        stub.record({{"event", "ready"}});
        for (std::string line; std::getline(std::cin, line);) {
            if (!stub.execute(line)) break;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "main-app-stub: %s\n", error.what());
        return 1;
    }
    return 0;
}
