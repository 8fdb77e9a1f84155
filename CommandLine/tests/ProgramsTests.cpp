// Every program of the tree as a person meets it: --help, --version, no argument, an unknown option and a
// bad value, each run as a real process under a private platform root, checked by exit status and by the
// text naming the program. The programs that run until stopped are stopped with SIGTERM once they handle it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/localsocket/SocketBinding.h"
#include "Platform/testing/TestProcess.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Ended {
    int status = -1;     // the exit code, or 128 + the signal that ended it
    std::string output;  // standard output and standard error together
};

// What a program does when started with no argument.
enum class Bare { misuse, stopsOnSignal };

struct Program {
    const char* name;
    const char* path;
    Bare bare;
    int bareStatus;                     // the exit code with no argument (after SIGTERM when it runs on)
    std::vector<std::string> badValue;  // empty: it takes no values
    int badValueStatus = 2;
    int unknownOptionStatus = 2;
    // For a program that runs until stopped: a command that succeeds once it is ready for SIGTERM.
    std::vector<std::string> ready = {};
};

// The folder every run happens in, as the platform root and as the current folder.
class ProgramsTest : public testing::Test {
  protected:
    ProgramsTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vurirev-programs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
        ::setenv("VURIREV_PLATFORM_ROOT", root_.c_str(), 1);
        ::unsetenv("DISPLAY");
    }
    ~ProgramsTest() override {
        ::unsetenv("VURIREV_PLATFORM_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Runs the program to its end (bounded); with `stop`, sends SIGTERM once the program handles it.
    Ended run(const Program& program, const std::vector<std::string>& arguments, bool stop = false) {
        const auto outputPath = root_ / ("output-" + std::to_string(++runs_) + ".txt");
        std::vector<std::string> words{program.path};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program.path, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        Ended ended;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program.path;
            return ended;
        }
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        bool signalled = !stop;
        int status = 0;
        for (;;) {
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
            if (!signalled && handlesTermination(pid) && isReady(program)) {
                ::kill(pid, SIGTERM);
                signalled = true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << program.name << " did not end in time";
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::ifstream file(outputPath);
        std::stringstream text;
        text << file.rdbuf();
        ended.output = text.str();
        return ended;
    }

  private:
    // The agent loses a SIGTERM that comes before its main run loop runs: it is asked first.
    bool isReady(const Program& program) {
        if (program.ready.empty()) return true;
        const Program probe{
            program.ready.front().c_str(), program.ready.front().c_str(), Bare::misuse, 0, {}};
        return run(probe, {program.ready.begin() + 1, program.ready.end()}).status == 0;
    }
    // Whether the process catches or blocks SIGTERM yet (/proc/<pid>/status).
    static bool handlesTermination(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) != 0 && line.rfind("SigCgt:", 0) != 0) continue;
            const auto mask = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
            if (mask & (1ull << (SIGTERM - 1))) return true;
        }
        return false;
    }

    int runs_ = 0;

  protected:
    std::filesystem::path root_;
};

const std::vector<Program>& programs() {
    static const std::vector<Program> all{
        {"vurirev-menubar", AGENT_PATH, Bare::stopsOnSignal, 0, {}, 2, 2, {VURIREV_CTL_PATH, "ping"}},
        {"vurirev-ctl", VURIREV_CTL_PATH, Bare::misuse, 2, {"--name"}},
        {"main-app-stub", MAIN_APP_STUB_PATH, Bare::misuse, 2, {"--state", "missing.json"}},
        {"camera-extension", CAMERA_EXTENSION_PATH, Bare::stopsOnSignal, 0, {}},
        {"camera-producer", CAMERA_PRODUCER_PATH, Bare::stopsOnSignal, 1, {"--seconds", "3x"}},
        {"camera-viewer", CAMERA_VIEWER_PATH, Bare::stopsOnSignal, 1, {"--seconds", "abc"}},
        {"camera-ctl", CAMERA_CTL_PATH, Bare::misuse, 2, {"grace", "5abc"}},
        {"sysextctl", SYSEXTCTL_PATH, Bare::misuse, 2, {"approve"}},
        {"xpc-ping", XPC_PING_PATH, Bare::misuse, 2, {"serve"}},
        {"browser-stub", BROWSER_STUB_PATH, Bare::misuse, 2, {"no-such-helper"}},
        // The helper's exit codes are its roles': without a role 255, a renderer without its channel 1.
        {"vurirev-helper",
         VURIREV_HELPER_PATH,
         Bare::misuse,
         255,
         {"--type=renderer", "--vurirev-browser-channel=abc"},
         1,
         255},
    };
    return all;
}

TEST_F(ProgramsTest, HelpAndVersionSayWhatTheProgramIsAndEndWithZero) {
    for (const auto& program : programs()) {
        SCOPED_TRACE(program.name);
        const auto help = run(program, {"--help"});
        EXPECT_EQ(help.status, 0) << help.output;
        EXPECT_NE(help.output.find(std::string("usage: ") + program.name), std::string::npos) << help.output;
        EXPECT_NE(help.output.find("Example:"), std::string::npos) << help.output;
        const auto version = run(program, {"--version"});
        EXPECT_EQ(version.status, 0) << version.output;
        EXPECT_EQ(version.output.rfind(std::string(program.name) + " ", 0), 0u) << version.output;
    }
}

TEST_F(ProgramsTest, AWrongCommandLineIsOneLineNamingTheProgramAndTheUsage) {
    for (const auto& program : programs()) {
        SCOPED_TRACE(program.name);
        const auto unknown = run(program, {"--no-such-option"});
        EXPECT_EQ(unknown.status, program.unknownOptionStatus) << unknown.output;
        EXPECT_EQ(unknown.output.rfind(std::string(program.name) + ": ", 0), 0u) << unknown.output;
        if (program.badValue.empty()) continue;
        const auto bad = run(program, program.badValue);
        EXPECT_EQ(bad.status, program.badValueStatus) << bad.output;
        EXPECT_NE(bad.output.find(std::string(program.name) + ": "), std::string::npos) << bad.output;
    }
}

TEST_F(ProgramsTest, WithNoArgumentAProgramShowsItsUsageOrRunsUntilStopped) {
    for (const auto& program : programs()) {
        SCOPED_TRACE(program.name);
        const auto bare = run(program, {}, program.bare == Bare::stopsOnSignal);
        EXPECT_EQ(bare.status, program.bareStatus) << bare.output;
        if (program.bare == Bare::misuse || program.bareStatus != 0) {
            EXPECT_NE(bare.output.find(std::string(program.name) + ": "), std::string::npos) << bare.output;
        }
    }
}

}  // namespace

namespace {

TEST_F(ProgramsTest, TheMainApplicationsStandInRecordsIntoARelativePath) {
    const auto& stub = programs()[2];
    ASSERT_EQ(stub.name, std::string("main-app-stub"));
    const auto ended =
        run(stub, {"--no-connect", "--no-handler", "--record", "events.jsonl", "--control", "c.sock"});
    EXPECT_EQ(ended.status, 0) << ended.output;
    std::ifstream events(root_ / "events.jsonl");
    std::string first;
    std::getline(events, first);
    EXPECT_NE(first.find("ready"), std::string::npos) << first;
}

// Its control socket in a folder the person named: served there, the folder's mode left as it was, one stub
// per socket; a folder that is a link or writable by others gets no socket (the stub says so and runs on),
// and nothing is made in it.
TEST_F(ProgramsTest, TheMainApplicationsStandInServesItsControlSocketOnlyInAFolderOfThePersons) {
    const auto& stub = programs()[2];
    for (const auto& [name, mode] : {std::pair{"open", 0755}, std::pair{"shared", 0775}}) {
        std::filesystem::create_directory(root_ / name);
        std::filesystem::permissions(root_ / name, std::filesystem::perms(mode));
    }
    std::filesystem::create_directory_symlink(root_ / "open", root_ / "link");
    const auto control = root_ / "open" / "c.sock";
    testsupport::TestProcess first(
        {.program = stub.path,
         .arguments = {"--no-connect", "--no-handler", "--record", (root_ / "first.jsonl").string(),
                       "--control", control.string()},
         .pipeInput = true,
         .pipeOutputTo = 1,
         .errorFile = root_ / "first.err"});
    std::optional<std::string> line;
    while ((line = first.readLine()) && line->find("ready") == std::string::npos) {
    }
    ASSERT_TRUE(line) << "the stub never got ready";
    const auto socket = platform::localsocket::connectLocalSocket(control, SOCK_STREAM, false);
    ASSERT_EQ(::send(socket.get(), "disconnect\n", 11, MSG_NOSIGNAL), 11);
    pollfd answered{socket.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&answered, 1, 10'000), 1) << "no answer on the control socket";
    char answer[16] = {};
    EXPECT_EQ(std::string(answer, std::max<ssize_t>(::recv(socket.get(), answer, sizeof answer, 0), 0)),
              "done\n");
    EXPECT_EQ(std::filesystem::status(root_ / "open").permissions(), std::filesystem::perms(0755));

    // (A folder of another user is refused by the same rule: SocketBindingTests.)
    const struct {
        const char* folder;
        const char* said;
    } refused[] = {{"open", "another stub holds the control socket"},
                   {"link", "no control socket"},
                   {"shared", "no control socket"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.folder);
        const auto ended = run(stub, {"--no-connect", "--no-handler", "--record", "second.jsonl", "--control",
                                      (root_ / c.folder / "c.sock").string()});
        EXPECT_EQ(ended.status, 0) << ended.output;
        EXPECT_NE(ended.output.find(c.said), std::string::npos) << ended.output;
    }
    EXPECT_EQ(std::filesystem::status(root_ / "shared").permissions(), std::filesystem::perms(0775));
    EXPECT_FALSE(std::filesystem::exists(root_ / "shared" / "c.sock.lock"));
    first.closeInput();
    EXPECT_EQ(testsupport::TestProcess::exitCode(first.wait()), 0);
    EXPECT_FALSE(std::filesystem::exists(control));  // given up at the first stub's end
}

}  // namespace

namespace {

// A failure of a tool's work is one sentence naming what failed and what to do, never the raw error text;
// --verbose adds the full text on a line of its own. A name typed with a line feed and a terminal code stays
// on that one line, escaped.
TEST_F(ProgramsTest, AToolsFailureIsOneSentenceAndVerboseAddsTheFullError) {
    const Program vurirevCtl{"vurirev-ctl", VURIREV_CTL_PATH, Bare::misuse, 2, {}};
    const Program sysextctl{"sysextctl", SYSEXTCTL_PATH, Bare::misuse, 2, {}};
    const struct {
        const Program& program;
        std::vector<std::string> arguments;
        int status;
        std::string sentence;
        std::string details;  // how the verbose line starts
    } cases[] = {
        {vurirevCtl,
         {"dump"},
         3,
         "vurirev-ctl: the agent T9QWX20R7B.app.quolt.voveve.menu is not running; start the menu-bar agent "
         "and "
         "try again.",
         "vurirev-ctl: details: Error Domain=NSPOSIXErrorDomain Code=2 "},
        {sysextctl,
         {"approve", "bad/id\n\x1b[2J"},
         1,
         "sysextctl: bad/id\\x0A\\x1B[2J is not a system extension identifier (letters, digits, '.', '-' and "
         "'_'); 'sysextctl list' shows the installed ones.",
         "sysextctl: details: Error Domain=OSSystemExtensionErrorDomain Code=5 "},
        {sysextctl,
         {"disable", "com.example.unknown"},
         1,
         "sysextctl: com.example.unknown is not installed; 'sysextctl list' shows the installed ones.",
         "sysextctl: details: no installed copy of com.example.unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.name + (" " + c.arguments.front()));
        const auto plain = run(c.program, c.arguments);
        EXPECT_EQ(plain.status, c.status);
        EXPECT_EQ(plain.output, c.sentence + "\n");
        auto arguments = c.arguments;
        arguments.insert(arguments.begin(), "--verbose");
        const auto verbose = run(c.program, arguments);
        EXPECT_EQ(verbose.status, c.status);
        EXPECT_EQ(verbose.output.rfind(c.sentence + "\n" + c.details, 0), 0u) << verbose.output;
        EXPECT_EQ(std::count(verbose.output.begin(), verbose.output.end(), '\n'), 2) << verbose.output;
    }
}

}  // namespace
