// The agent as a program between real processes: the agent from its bundle, the main application's
// stand-in, and the menu bar's control socket as vurirev-ctl uses it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Common/HotKey/HotKeyStore.h"
#include "Common/tests/XPCTestSupport.h"
#include "MenuBarApp/RemoteControl/RemoteControlState.h"
#include "Platform/cmio/socket/CameraEndpoint.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/menubar/ControlSocket.h"
#include "Platform/runtime/SanitizerBuild.h"
#include "Platform/testing/TestProcess.h"
#include "Platform/tests/PlatformTestSupport.h"
#include "Platform/workspace/Workspace.h"

using namespace std::chrono_literals;
using WebApp::WebAppType;

namespace {

constexpr char kService[] = "T9QWX20R7B.app.quolt.voveve.menu";

// One agent process; ended with SIGTERM (so its log is complete) when the test lets go of it.
class AgentProcess : public testsupport::TestProcess {
  public:
    // With `blocked` signals, the agent starts with them held: one sent at once stays pending until the
    // agent takes it, at whatever point of its start-up that is.
    AgentProcess(const std::string& executable, const std::filesystem::path& errors,
                 std::vector<int> blocked = {})
        : TestProcess({.program = executable,
                       .errorFile = errors,
                       .endSignal = SIGTERM,
                       .blockedSignals = std::move(blocked)}) {}
    int waitForExit() { return wait(); }
};

std::string ctl(const std::string& request) {
    try {
        return menubar::control::sendRequest(kService, request);
    } catch (const std::exception& error) {
        return std::string("unreachable: ") + error.what();
    }
}

// Asks `request` again (bounded, 10 s) until the reply satisfies `done`; the last reply.
template <typename Predicate>
std::string ctlUntil(const std::string& request, Predicate done) {
    std::string reply;
    for (int attempt = 0; attempt < 500; ++attempt) {
        reply = ctl(request);
        if (done(reply)) break;
        std::this_thread::sleep_for(20ms);
    }
    return reply;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The names of a process's threads now (/proc/<pid>/task/<tid>/comm).
std::vector<std::string> threadNames(pid_t pid) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        names.push_back(name);
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::vector<std::string> fileLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class AgentProcessTest : public ::testing::Test {
  protected:
    AgentProcessTest() { ::unsetenv("DISPLAY"); }

    // The stub's next event of kind `name` (events before it are skipped).
    std::optional<nlohmann::json> waitForEvent(xpctest::PeerProcess& stub, const std::string& name,
                                               const std::string& key = {}, const std::string& value = {}) {
        while (auto line = stub.readLine()) {
            const auto event = nlohmann::json::parse(*line, nullptr, false);
            if (event.is_discarded() || event.value("event", "") != name) continue;
            if (!key.empty() && event.value(key, "") != value) continue;
            return event;
        }
        return std::nullopt;
    }
    bool stubCommand(xpctest::PeerProcess& stub, const std::string& line) {
        stub.send(line);
        const auto reply = waitForEvent(stub, "reply");
        return reply && reply->value("result", "") == "ok";
    }
    std::filesystem::path logFile() const {
        return sandbox.root() / "data/vurirev/Library/Containers" / kService /
               "Data/Library/Application Support/quolt/desktop-applog-menu.txt";
    }

    testsupport::PlatformSandbox sandbox;
};

RemoteControlState presenting() {
    RemoteControlState state;
    state.webApps = {WebAppType::camera, WebAppType::creator};
    state.screenRecorderState = RemoteControlState::ScreenRecorderState::idle;
    state.lookEnabled = true;
    state.slideStatus = std::string("2 / 5\x1b[2J");
    state.hasNextSlide = true;
    return state;
}

}  // namespace

TEST_F(AgentProcessTest, MenuHotKeysDeepLinksAndSettingsBetweenTheAgentAndTheMainApplication) {
    xpctest::PeerProcess stub(MAIN_APP_STUB_PATH, {"--service", kService, "--no-connect", "--record",
                                                   (sandbox.root() / "stub.jsonl").string()});
    ASSERT_TRUE(stubCommand(stub, "state " + presenting().json()));
    AgentProcess agent(AGENT_PATH, sandbox.root() / "agent.err");

    // Without a connection: the menu's recorder part only, and a hot key opens the recorder's deep link,
    // which reaches the stand-in as the scheme's handler.
    EXPECT_EQ(ctlUntil("press cmd+shift+7", [](const std::string& r) { return contains(r, "ok\npressed"); }),
              "ok\npressed cmd+shift+7\n");
    const auto link = waitForEvent(stub, "deepLink");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->value("url", ""), "quolt-hybrid:///recorder?record=true&window=true");
    const auto alone = ctl("dump");
    EXPECT_TRUE(contains(alone, "menu-bar item: shown, image VistrelLogo\n1. Vistrel Tools [heading]\n"))
        << alone;
    EXPECT_TRUE(
        contains(alone, "8. Start Recording [disabled] <shift+cmd+2>\n9. Record Screen <shift+cmd+6>\n"))
        << alone;
    EXPECT_TRUE(contains(alone, "13. ---\n14. Settings… (image gear)\n")) << alone;

    // The main application connects: the menu shows its sections, with the peer's text escaped.
    ASSERT_TRUE(stubCommand(stub, "connect"));
    const auto connected =
        ctlUntil("dump", [](const std::string& r) { return contains(r, "Camera [heading]"); });
    EXPECT_TRUE(contains(connected, "15. Disable Look <ctrl+cmd+L>\n")) << connected;
    EXPECT_TRUE(contains(connected,
                         "20. Creator [heading]\n21. 2 / 5\\x1B[2J [text]\n22. Previous Slide [disabled]\n"))
        << connected;

    // A menu item and a hot key become commands.
    EXPECT_EQ(ctl("choose Disable Look"), "ok\nchose Disable Look\n");
    auto command = waitForEvent(stub, "command");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->value("command", ""), "toggleLook");
    EXPECT_EQ(ctl("press ctrl+cmd+a"), "ok\npressed ctrl+cmd+a\n");
    command = waitForEvent(stub, "command");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->value("command", ""), "toggleAway");
    EXPECT_EQ(ctl("choose Next Slide"), "ok\nchose Next Slide\n");
    command = waitForEvent(stub, "command");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->value("command", ""), "nextSlide");

    // The main application's settings move the look hot key; the agent registers it and the menu shows it.
    auto registrations = HotKeyRegistrations::defaultList();
    registrations[5].hotKey =
        HotKey{HotKey::controlModifier | HotKey::commandModifier, 40, "Ctrl-Cmd-K", "⌃⌘K"};
    ASSERT_TRUE(stubCommand(stub, "hotkeys " + *HotKeyRegistrations::encode(registrations)));
    const auto moved = ctlUntil("dump", [](const std::string& r) { return contains(r, "<ctrl+cmd+K>"); });
    EXPECT_TRUE(contains(moved, "15. Disable Look <ctrl+cmd+K>\n")) << moved;
    EXPECT_EQ(ctlUntil("press ctrl+cmd+k", [](const std::string& r) { return contains(r, "ok\npressed"); }),
              "ok\npressed ctrl+cmd+k\n");
    command = waitForEvent(stub, "command");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->value("command", ""), "toggleLook");

    // The main application quits: the menu falls back to the recorder part.
    stub.send("quit");
    const auto fallen =
        ctlUntil("dump", [](const std::string& r) { return !contains(r, "Camera [heading]"); });
    EXPECT_TRUE(contains(fallen, "13. ---\n14. Settings… (image gear)\n")) << fallen;

    // The person takes the item out of the menu bar; the shared setting follows.
    EXPECT_EQ(ctl("remove-item"), "ok\nremoved the item from the menu bar\n");
    EXPECT_EQ(ctl("dump"), "ok\nmenu-bar item: hidden, image VistrelLogo\n");
    EXPECT_FALSE(HotKeyStore::showsMenuBarIcon());

    EXPECT_EQ(agent.end(), 0);
    std::vector<std::string> messages;
    for (const auto& line : fileLines(logFile()))
        messages.push_back(line.size() > 24 ? line.substr(24) : line);
    const auto has = [&](const std::string& text) {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    };
    EXPECT_TRUE(has("[INFO] [VistrelMenuBarApp] Auto launch is enabled."))
        << testing::PrintToString(messages);
    EXPECT_TRUE(has("[INFO] [VistrelMenuBarApp] Started monitoring."));
    EXPECT_TRUE(
        has("[INFO] [StreamClientsMonitor] Virtual camera extension is not installed: Failed to retrieve "
            "device ID."));
    EXPECT_TRUE(has("[INFO] [VistrelMenuBarApp] Menu bar icon is hidden."));
    const auto journal = platform::workspace::readJournal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front().url, "quolt-hybrid:///recorder?record=true&window=true");
}

// The agent is killed and started again: the main application's stand-in reaches the new agent by itself
// and is served there as before, its state fetched and shown.
TEST_F(AgentProcessTest, AfterTheAgentRestartsTheMainApplicationIsConnectedAgain) {
    xpctest::PeerProcess stub(MAIN_APP_STUB_PATH, {"--service", kService, "--no-connect", "--record",
                                                   (sandbox.root() / "stub.jsonl").string()});
    ASSERT_TRUE(stubCommand(stub, "state " + presenting().json()));
    const auto served = [](const std::string& r) { return contains(r, "Camera [heading]"); };
    {
        AgentProcess first(AGENT_PATH, sandbox.root() / "first.err");
        ASSERT_TRUE(
            contains(ctlUntil("dump", [](const std::string& r) { return contains(r, "ok\n"); }), "ok\n"));
        ASSERT_TRUE(stubCommand(stub, "connect"));
        ASSERT_TRUE(served(ctlUntil("dump", served)));
        first.end(SIGKILL);
    }
    ASSERT_TRUE(waitForEvent(stub, "interrupted"));
    AgentProcess second(AGENT_PATH, sandbox.root() / "second.err");
    const auto again = waitForEvent(stub, "connected");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->value("again", false));
    const auto menu = ctlUntil("dump", served);
    EXPECT_TRUE(contains(menu, "15. Disable Look <ctrl+cmd+L>\n")) << menu;
    EXPECT_EQ(second.end(), 0);
}

TEST_F(AgentProcessTest, WithoutABundleIdentifierTheAgentEndsWithItsFatalText) {
    // The program alone, outside its bundle: no information dictionary.
    const auto lone = sandbox.root() / "lone";
    std::filesystem::create_directories(lone);
    std::filesystem::copy_file(AGENT_PATH, lone / "vurirev-menubar");
    ::setenv("APP_SANDBOX_CONTAINER_ID", kService, 1);
    AgentProcess agent((lone / "vurirev-menubar").string(), sandbox.root() / "agent.err");
    const int status = agent.waitForExit();
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    const auto errors = fileLines(sandbox.root() / "agent.err");
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Fatal error: Failed to determine bundle identifier."),
              errors.end());
    const auto logged = fileLines(logFile());
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().substr(24),
              "[ERROR] [VistrelMenuBarApp] Failed to determine bundle identifier, terminating...");
}

TEST_F(AgentProcessTest, WhenTheLogFileCannotBeMadeTheAgentEnds) {
    // A file where the log folder should be.
    const auto folder = logFile().parent_path();
    std::filesystem::create_directories(folder.parent_path());
    std::ofstream(folder) << "in the way";
    AgentProcess agent(AGENT_PATH, sandbox.root() / "agent.err");
    const int status = agent.waitForExit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    const auto errors = fileLines(sandbox.root() / "agent.err");
    const bool said = std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
        return line.rfind("Fatal error: Starting logger failed: ", 0) == 0;
    });
    EXPECT_TRUE(said) << testing::PrintToString(errors);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
        return contains(line, "Failed to create application support directory.");
    })) << testing::PrintToString(errors);
}

TEST_F(AgentProcessTest, OneAgentPerUserTheSecondSaysSoAndEndsAndARestartTakesOver) {
    AgentProcess first(AGENT_PATH, sandbox.root() / "first.err");
    ASSERT_TRUE(contains(ctlUntil("dump", [](const std::string& r) { return contains(r, "ok\n"); }), "ok\n"));

    AgentProcess second(AGENT_PATH, sandbox.root() / "second.err");
    const auto ended = second.waitFor(10s);
    ASSERT_TRUE(ended) << "the second agent keeps running";
    EXPECT_EQ(testsupport::TestProcess::exitCode(*ended), 1);
    const auto errors = fileLines(sandbox.root() / "second.err");
    const std::string said = "Another agent is already running for this user (process " +
                             std::to_string(first.pid()) + "); this one ends.";
    EXPECT_NE(std::find(errors.begin(), errors.end(), said), errors.end()) << testing::PrintToString(errors);
    // The first keeps its socket, and nothing of the second reached the log.
    EXPECT_TRUE(contains(ctl("dump"), "ok\n"));
    EXPECT_EQ(first.end(), 0);
    for (const auto& line : fileLines(logFile()))
        EXPECT_FALSE(contains(line, "Address already in use")) << line;

    // Once the first has ended, the next agent runs.
    AgentProcess next(AGENT_PATH, sandbox.root() / "next.err");
    EXPECT_TRUE(contains(ctlUntil("dump", [](const std::string& r) { return contains(r, "ok\n"); }), "ok\n"));
    EXPECT_EQ(next.end(), 0);
}

TEST_F(AgentProcessTest, AgentsStartedTogetherLeaveOneAndEveryOtherNamesIt) {
    // Over the lock file of an agent that ended: what it names is no longer true.
    std::filesystem::create_directories(sandbox.root() / "run/menubar");
    std::ofstream(sandbox.root() / "run/menubar/agent.lock") << "4000000\n";
    constexpr int kAgents = 6;
    std::vector<std::unique_ptr<AgentProcess>> agents;
    for (int i = 0; i < kAgents; ++i)
        agents.push_back(std::make_unique<AgentProcess>(
            AGENT_PATH, sandbox.root() / ("agent-" + std::to_string(i) + ".err")));
    ASSERT_TRUE(contains(ctlUntil("dump", [](const std::string& r) { return contains(r, "ok\n"); }), "ok\n"));
    // All but one end (bounded wait); each says which one runs and ends with 1.
    std::vector<int> running;
    for (int attempt = 0; attempt < 500; ++attempt) {
        running.clear();
        for (int i = 0; i < kAgents; ++i) {
            if (!agents[i]->poll()) running.push_back(i);
        }
        if (running.size() <= 1) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(running.size(), 1u) << "agents still running";
    for (int i = 0; i < kAgents; ++i) {
        if (i != running[0]) {
            EXPECT_EQ(testsupport::TestProcess::exitCode(*agents[i]->poll()), 1) << "agent " << i;
        }
    }
    const std::string said = "Another agent is already running for this user (process " +
                             std::to_string(agents[running[0]]->pid()) + "); this one ends.";
    for (int i = 0; i < kAgents; ++i) {
        if (i == running[0]) continue;
        EXPECT_EQ(fileLines(sandbox.root() / ("agent-" + std::to_string(i) + ".err")),
                  std::vector<std::string>{said})
            << "agent " << i;
    }
}

TEST_F(AgentProcessTest, ARuntimeFolderThatIsNotPrivateEndsTheAgentWithOneLine) {
    // A link in place of the runtime folder: refused like a folder of another user, so neither the lock
    // nor the service or the control socket could be had.
    std::filesystem::create_directory(sandbox.root() / "elsewhere");
    std::filesystem::permissions(sandbox.root() / "elsewhere", std::filesystem::perms::owner_all);
    std::filesystem::create_directory_symlink(sandbox.root() / "elsewhere", sandbox.root() / "run");
    AgentProcess agent(AGENT_PATH, sandbox.root() / "agent.err");
    const auto ended = agent.waitFor(10s);
    ASSERT_TRUE(ended) << "the agent keeps running without its lock";
    EXPECT_EQ(testsupport::TestProcess::exitCode(*ended), 1);
    EXPECT_EQ(fileLines(sandbox.root() / "agent.err"),
              std::vector<std::string>{
                  "Could not make sure this is the only agent: " + (sandbox.root() / "run").string() +
                  " is not a folder private to this user: Permission denied; this one "
                  "ends."});
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.root() / "elsewhere"));
}

TEST_F(AgentProcessTest, WithoutADisplayTheAgentNeverLoadsTheXLibrary) {
    AgentProcess agent(AGENT_PATH, sandbox.root() / "agent.err");
    ASSERT_TRUE(contains(ctlUntil("dump", [](const std::string& r) { return contains(r, "ok\n"); }), "ok\n"));
    std::ifstream maps("/proc/" + std::to_string(agent.pid()) + "/maps");
    std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(contains(mapped, "libc.so")) << "the agent's mappings were not read";
    EXPECT_FALSE(contains(mapped, "libX11")) << "libX11 is mapped though no display was ever opened";
}

TEST_F(AgentProcessTest, OpeningALinkNeverHoldsTheMainThread) {
    // A receiver of the main application's scheme that takes connections but never answers an offer.
    const auto path = platform::workspace::socketPath("quolt-hybrid");
    platform::createPrivateDirectories(path.parent_path());
    platform::localsocket::FileDescriptor silent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(silent.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent.get(), 4), 0);
    AgentProcess agent(AGENT_PATH, sandbox.root() / "agent.err");

    // The hot key opens the recorder's link: the hand-over waits on the silent receiver, the menu does not.
    EXPECT_EQ(ctlUntil("press cmd+shift+7", [](const std::string& r) { return contains(r, "ok\npressed"); }),
              "ok\npressed cmd+shift+7\n");
    EXPECT_TRUE(contains(ctl("dump"), "ok\nmenu-bar item: shown"));
    EXPECT_TRUE(platform::workspace::readJournal().empty()) << "the main thread waited for the hand-over";
    // The offer is withdrawn after its deadline; nobody else handles the scheme.
    std::vector<platform::workspace::JournalEntry> journal;
    for (int attempt = 0; attempt < 250 && journal.empty(); ++attempt) {
        std::this_thread::sleep_for(20ms);
        journal = platform::workspace::readJournal();
    }
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].url, "quolt-hybrid:///recorder?record=true&window=true");
    EXPECT_EQ(journal[0].delivery, platform::workspace::Delivery::unhandled);
}

TEST_F(AgentProcessTest, TheControlSocketServesVurirevCtlWhileSilentPeersFloodItAndOneTrickles) {
    AgentProcess agent(AGENT_PATH, sandbox.root() / "agent.err");
    ASSERT_TRUE(contains(ctlUntil("dump", [](const std::string& r) { return contains(r, "ok\n"); }), "ok\n"));
    testsupport::TestProcess flood(
        {.program = SOCKET_FLOOD_PATH,
         .arguments = {menubar::control::socketPath(kService).string(), "100", "--trickle"},
         .pipeInput = true,
         .pipeOutputTo = 1});
    const auto flooding = flood.readLine();
    ASSERT_TRUE(flooding && flooding->rfind("flooding ", 0) == 0) << flooding.value_or("<ended>");
    // Each answer comes within vurirev-ctl's 2 s, also once the trickler has held its connection longer.
    for (int round = 0; round < 3; ++round) {
        testsupport::TestProcess ctlProgram({.program = VURIREV_CTL_PATH,
                                             .arguments = {"--timeout", "2", "dump"},
                                             .pipeOutputTo = 1,
                                             .errorToOutput = true});
        const auto said = ctlProgram.readAll();
        EXPECT_EQ(testsupport::TestProcess::exitCode(ctlProgram.wait()), 0) << said;
        EXPECT_TRUE(contains(said, "menu-bar item: shown")) << said;
        std::this_thread::sleep_for(700ms);  // lets the trickler's bytes and the silent peers' deadlines pass
    }
}

// By default the agent serves only the main application its bundle names (here the stand-in the build
// lays out beside the bundle): a copy of the same program elsewhere is refused.
TEST_F(AgentProcessTest, OnlyTheMainApplicationTheBundleNamesIsServed) {
    ASSERT_EQ(std::getenv("VURIREV_MAIN_APP_EXECUTABLE"), nullptr);
    AgentProcess agent(AGENT_PATH, sandbox.root() / "agent.err");
    ASSERT_EQ(ctlUntil("ping", [](const std::string& r) { return r.rfind("ok", 0) == 0; }).rfind("ok", 0),
              0u);
    const auto impostor = sandbox.root() / "impostor";
    std::filesystem::copy_file(MAIN_APP_STUB_PATH, impostor);
    {
        xpctest::PeerProcess foreign(impostor.string(), {"--service", kService, "--no-handler", "--control",
                                                         (sandbox.root() / "impostor.sock").string()});
        EXPECT_TRUE(waitForEvent(foreign, "invalidated"));
    }
    xpctest::PeerProcess stub(MAIN_APP_STUB_PATH, {"--service", kService, "--no-handler"});
    EXPECT_TRUE(waitForEvent(stub, "connected"));
}

// A state pushed with a web-application name of 60 KB that looks like an address is refused with a line
// quoting it; that line becomes a breadcrumb, and the next error report (the log file can no longer be
// written) scrubs it without harm: the agent goes on serving, and the report holds the line bounded.
TEST_F(AgentProcessTest, AHugeWebApplicationNameInAPushedStateDoesNotEndTheAgentAtTheNextReport) {
    ::setenv("VURIREV_ERROR_REPORTING_ENDPOINT", "https://0123456789abcdef0123456789abcdef@reports.example/7",
             1);
    AgentProcess agent(AGENT_PATH, sandbox.root() / "agent.err");
    ::unsetenv("VURIREV_ERROR_REPORTING_ENDPOINT");
    ASSERT_EQ(ctlUntil("ping", [](const std::string& r) { return r.rfind("ok", 0) == 0; }).rfind("ok", 0),
              0u);
    xpctest::PeerProcess stub(MAIN_APP_STUB_PATH, {"--service", kService, "--no-handler", "--record",
                                                   (sandbox.root() / "stub.jsonl").string()});
    ASSERT_TRUE(waitForEvent(stub, "connected"));
    const std::string name = "https://apps.example/" + std::string(60000, 'n') + "\nforged line";
    auto shape = nlohmann::json::parse(presenting().json());
    shape["webApps"] = {name};
    const std::string state = shape.dump();
    ASSERT_TRUE(stubCommand(stub, "push-raw " + state));
    const auto logged = [&] {
        for (const auto& line : fileLines(logFile()))
            if (contains(line, "Failed to update remote control state")) return true;
        return false;
    };
    for (int attempt = 0; attempt < 500 && !logged(); ++attempt) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(logged());
    for (const auto& line : fileLines(logFile())) EXPECT_NE(line.rfind("forged line", 0), 0u);

    // The log folder becomes a file: the next line fails and is reported, with the breadcrumbs.
    const auto folder = logFile().parent_path();
    std::filesystem::rename(folder, sandbox.root() / "moved-logs");
    std::ofstream(folder) << "in the way";
    ASSERT_TRUE(stubCommand(stub, "push-raw " + state));
    const auto spool = sandbox.root() / "state/vurirev/ErrorReports/events.jsonl";
    for (int attempt = 0; attempt < 500 && fileLines(spool).empty(); ++attempt)
        std::this_thread::sleep_for(20ms);
    const auto events = fileLines(spool);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(ctl("ping").rfind("ok", 0), 0u);
    const auto report = nlohmann::json::parse(events.front());
    bool quoted = false;
    for (const auto& crumb : report["breadcrumbs"]) {
        const std::string message = crumb.value("message", "");
        EXPECT_LE(message.size(), 40000u);
        if (contains(message, "Failed to update remote control state")) {
            quoted = true;
            EXPECT_TRUE(contains(message, "<url>")) << "[" << message.substr(0, 300) << "]";
            EXPECT_FALSE(contains(message, "nnnnnnnn")) << message.substr(0, 300);
        }
    }
    EXPECT_TRUE(quoted) << events.front().substr(0, 2000);
    EXPECT_EQ(agent.end(), 0);
}

// A stop signal sent as soon as the agent's process exists, before it can be up, ends it promptly with its
// normal status: the request to quit is not lost when it comes before the main loop runs.
TEST_F(AgentProcessTest, AStopSignalWhileTheAgentStartsEndsItWithItsNormalStatus) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        AgentProcess agent(AGENT_PATH, sandbox.root() / "agent.err", {SIGTERM, SIGINT});
        agent.signal(signal);
        const auto status = agent.waitFor(10s);
        if (!status) agent.end(SIGKILL);
        ASSERT_TRUE(status) << "the agent did not end";
        EXPECT_EQ(testsupport::TestProcess::exitCode(*status), 0) << *status;
    }
}

TEST_F(AgentProcessTest, AtIdleTheAgentRunsSixThreadsAndTheCameraHostsThreadOnlyOnceACameraIsThere) {
    // The main thread, the clock's, the loop of its sockets and signals, the notification listener and a pool
    // of two (a sanitizer's runtime adds a thread of its own).
#if defined(VUR_ADDRESS_SANITIZER) || defined(VUR_THREAD_SANITIZER)
    constexpr std::size_t kMostThreads = 7;
#else
    constexpr std::size_t kMostThreads = 6;
#endif
    static constexpr char kCameraThread[] = "CMIOSocketHost";
    const auto hasCameraThread = [](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), kCameraThread) != names.end();
    };
    AgentProcess agent(AGENT_PATH, sandbox.root() / "agent.err");
    ASSERT_TRUE(contains(ctlUntil("dump", [](const std::string& r) { return contains(r, "ok\n"); }), "ok\n"));
    const auto idle = threadNames(agent.pid());
    EXPECT_LE(idle.size(), kMostThreads) << joined(idle);
    EXPECT_FALSE(hasCameraThread(idle)) << "the camera host's thread runs with no camera: " << joined(idle);

    // A camera's socket appears: the host's thread starts to reach it.
    const auto camera = cmiosocket::listen("5A1E0C1D-0000-4000-8000-000000000002");
    std::vector<std::string> names;
    for (int attempt = 0; attempt < 500 && !hasCameraThread(names); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(10ms);
        names = threadNames(agent.pid());
    }
    EXPECT_TRUE(hasCameraThread(names)) << joined(names);
}
