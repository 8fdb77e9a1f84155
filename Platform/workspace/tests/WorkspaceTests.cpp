// The workspace's URL opening: a registered handler started with the URL as its one argument, a running
// receiver handed the URL on its socket, the journal, refused input and the journal's bound. This test
// program is its own handler (started in the role "handler", it appends its argument to a file).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/process/ProcessInfo.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/testing/TestProcess.h"
#include "Platform/tests/PlatformTestSupport.h"
#include "Platform/workspace/HandOver.h"
#include "Platform/workspace/Workspace.h"

namespace workspace = platform::workspace;

namespace {

constexpr char kScheme[] = "x-vur-test";

std::filesystem::path handledFile() {
    return std::filesystem::path(std::getenv(platform::kPlatformRootVariable)) / "handled.txt";
}

// As the started handler: appends the arguments after the program's name, one per line.
[[maybe_unused]] const int childRoleRun = [] {
    if (testsupport::childRole() != std::optional<std::string>("handler")) return 0;
    std::ifstream in("/proc/self/cmdline");
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::ofstream out(handledFile(), std::ios::app);
    std::size_t start = text.find('\0') + 1;
    while (start < text.size()) {
        const auto end = text.find('\0', start);
        out << text.substr(start, end - start) << "\n";
        start = end + 1;
    }
    out.close();
    std::_Exit(0);
}();

// As a receiver of the scheme that speaks the hand-over on a raw socket, slowly as told by its role
// "receiver:<mode>": "silent" never answers the offer; "late" answers it when the test says "answer";
// "mute" answers at once and, on the commit, takes the URL but never confirms; "drop-first" closes its
// first connection unread, as a flooded listener drops a peer it has not heard yet, then answers and
// confirms the next. It prints "offered <url>", then "took" (the commit came) or "withdrawn" (the
// connection closed before it).
[[maybe_unused]] const int receiverRoleRun = [] {
    const auto role = testsupport::childRole();
    if (!role || role->rfind("receiver:", 0) != 0) return 0;
    const std::string mode = role->substr(9);
    const auto path = workspace::socketPath(kScheme);
    platform::createPrivateDirectories(path.parent_path());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ::unlink(path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0)
        std::_Exit(2);
    std::printf("listening\n");
    std::fflush(stdout);
    if (mode == "drop-first") ::close(::accept(listener, nullptr, nullptr));
    const int peer = ::accept(listener, nullptr, nullptr);
    workspace::handover::ReceiverSide side;
    char chunk[4096];
    ssize_t got;
    while ((got = ::recv(peer, chunk, sizeof chunk, 0)) > 0) {
        const auto step = side.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
        if (step == workspace::handover::ReceiverSide::Step::ready) {
            std::printf("offered %s\n", side.url().c_str());
            std::fflush(stdout);
            if (mode == "silent") {
                while (std::getchar() != EOF) {
                }
                std::_Exit(0);
            }
            if (mode == "late") {
                char line[64];
                if (!std::fgets(line, sizeof line, stdin)) std::_Exit(0);
            }
            ::send(peer, &workspace::handover::kReady, 1, MSG_NOSIGNAL);
        } else if (step == workspace::handover::ReceiverSide::Step::commit) {
            std::printf("took\n");
            std::fflush(stdout);
            if (mode != "mute") ::send(peer, &workspace::handover::kTaken, 1, MSG_NOSIGNAL);
            while (std::getchar() != EOF) {
            }
            std::_Exit(0);
        }
    }
    std::printf("withdrawn\n");
    std::fflush(stdout);
    std::_Exit(0);
}();

// As a real receiver of the scheme: prints "receiving", then each URL it takes, until its input ends.
[[maybe_unused]] const int urlReceiverRoleRun = [] {
    if (testsupport::childRole() != std::optional<std::string>("url-receiver")) return 0;
    workspace::UrlReceiver receiver(kScheme, [](std::string url) {
        std::printf("took %s\n", url.c_str());
        std::fflush(stdout);
    });
    std::printf("receiving\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    std::_Exit(0);
}();

// As a hostile opener: makes COUNT offers of a URL on connections of their own, waits for each one's
// "ready" and never commits; prints "offered <COUNT>" once all are answered, then "ended <COUNT>" once the
// receiver has dropped every one, and holds on until its input ends.
[[maybe_unused]] const int offersRoleRun = [] {
    const auto role = testsupport::childRole();
    if (!role || role->rfind("offers:", 0) != 0) return 0;
    const int count = std::stoi(role->substr(7));
    const auto offer = workspace::handover::offerFrame("x-vur-test:///never-committed");
    std::vector<int> held;
    for (int index = 0; index < count; ++index) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, workspace::socketPath(kScheme).c_str());
        char answer = 0;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, offer.data(), offer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(offer.size()) ||
            ::recv(fd, &answer, 1, 0) != 1 || answer != workspace::handover::kReady)
            std::_Exit(2);
        held.push_back(fd);
    }
    std::printf("offered %d\n", count);
    std::fflush(stdout);
    for (const int fd : held) {
        char byte;
        while (::recv(fd, &byte, 1, 0) > 0) {
        }
    }
    std::printf("ended %d\n", count);
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    std::_Exit(0);
}();

class WorkspaceTest : public testing::Test {
  protected:
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
};

TEST_F(WorkspaceTest, AnUnhandledSchemeOpensNothingAndIsJournaled) {
    EXPECT_FALSE(workspace::handlerFor(kScheme));
    EXPECT_FALSE(workspace::open(std::string(kScheme) + ":///nothing"));
    const auto journal = workspace::readJournal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].url, "x-vur-test:///nothing");
    EXPECT_EQ(journal[0].scheme, kScheme);
    EXPECT_EQ(journal[0].delivery, workspace::Delivery::unhandled);
    EXPECT_EQ(journal[0].opener, ::getpid());
}

TEST_F(WorkspaceTest, TheRegisteredHandlerIsStartedWithTheUrlAsItsOneArgument) {
    workspace::registerHandler("X-Vur-Test", platform::ProcessInfo::executablePath());
    ASSERT_TRUE(workspace::handlerFor(kScheme));
    const std::string url = "x-vur-test:///camera?autolaunch=true&note=a b;$(rm -rf x)";
    ::setenv(testsupport::kRoleVariable, "handler", 1);
    const bool opened = workspace::open(url);
    ::unsetenv(testsupport::kRoleVariable);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(env.runUntil([] {
        std::ifstream in(handledFile());
        std::string line;
        return static_cast<bool>(std::getline(in, line));
    }));
    std::ifstream in(handledFile());
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), url + "\n");
    const auto journal = workspace::readJournal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].delivery, workspace::Delivery::launched);
    EXPECT_GT(journal[0].handler, 0);

    workspace::unregisterHandler(kScheme);
    EXPECT_FALSE(workspace::handlerFor(kScheme));
}

TEST_F(WorkspaceTest, ARunningReceiverIsHandedTheUrlOnItsSocket) {
    std::mutex mutex;
    std::vector<std::string> received;
    {
        workspace::UrlReceiver receiver(kScheme, [&](std::string url) {
            std::lock_guard lock(mutex);
            received.push_back(std::move(url));
        });
        EXPECT_EQ(std::filesystem::status(workspace::socketPath(kScheme)).permissions() &
                      std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_TRUE(workspace::open("x-vur-test:///recorder?record=true"));
        try {
            workspace::UrlReceiver second(kScheme, [](std::string) {});
            ADD_FAILURE() << "a second receiver took the scheme";
        } catch (const platform::PlatformError& error) {
            EXPECT_EQ(error.code(), EADDRINUSE);
        }
    }
    EXPECT_EQ(received, std::vector<std::string>{"x-vur-test:///recorder?record=true"});
    const auto journal = workspace::readJournal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].delivery, workspace::Delivery::socket);
    EXPECT_EQ(journal[0].handler, ::getpid());
    // Gone with its receiver: the next open finds nobody.
    EXPECT_FALSE(workspace::open("x-vur-test:///again"));
}

TEST_F(WorkspaceTest, ASocketLeftByAnEndedReceiverIsTakenOver) {
    const auto path = workspace::socketPath(kScheme);
    platform::createPrivateDirectories(path.parent_path());
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // bound, never listening: as a process that ended leaves it
    std::atomic<bool> called{false};
    workspace::UrlReceiver receiver(kScheme, [&](std::string) { called = true; });
    EXPECT_TRUE(workspace::open("x-vur-test:x"));
    EXPECT_TRUE(called);
}

// Who handled `url`: the lines the started handler wrote.
std::vector<std::string> handledLines() {
    std::ifstream in(handledFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(WorkspaceTest, AReceiverThatAnswersTooLateNeverTakesTheUrlTheHandlerWasStartedFor) {
    workspace::registerHandler(kScheme, platform::ProcessInfo::executablePath());
    const std::string url = "x-vur-test:///recorder?record=true";
    for (const std::string mode : {"silent", "late"}) {
        SCOPED_TRACE(mode);
        std::filesystem::remove(handledFile());
        testsupport::ChildProcess receiver("receiver:" + mode);
        ASSERT_EQ(receiver.readLine(), "listening");
        ::setenv(testsupport::kRoleVariable, "handler", 1);
        const bool opened = workspace::open(url);
        ::unsetenv(testsupport::kRoleVariable);
        EXPECT_TRUE(opened);
        EXPECT_EQ(receiver.readLine(), "offered " + url);
        receiver.sendLine("answer");  // the late one answers now; the opener has withdrawn already
        if (mode == "late") {
            EXPECT_EQ(receiver.readLine(), "withdrawn");
        }
        ASSERT_TRUE(env.runUntil([] { return !handledLines().empty(); }));
        EXPECT_EQ(handledLines(), std::vector<std::string>{url});
        EXPECT_EQ(workspace::readJournal().back().delivery, workspace::Delivery::launched);
    }
}

// "mute": the confirmation never comes; "drop-first": the receiver dropped the first connection unheard,
// and the offer is made once more within the deadline.
TEST_F(WorkspaceTest, ACommittedUrlIsTheReceiversEvenWhenItsConfirmationIsLateOrItsFirstOfferWasDropped) {
    workspace::registerHandler(kScheme, platform::ProcessInfo::executablePath());
    for (const std::string mode : {"mute", "drop-first"}) {
        SCOPED_TRACE(mode);
        testsupport::ChildProcess receiver("receiver:" + mode);
        ASSERT_EQ(receiver.readLine(), "listening");
        ::setenv(testsupport::kRoleVariable, "handler", 1);
        const bool opened = workspace::open("x-vur-test:///camera");
        ::unsetenv(testsupport::kRoleVariable);
        EXPECT_TRUE(opened);
        EXPECT_EQ(receiver.readLine(), "offered x-vur-test:///camera");
        EXPECT_EQ(receiver.readLine(), "took");
        EXPECT_EQ(workspace::readJournal().back().delivery, workspace::Delivery::socket);
        EXPECT_TRUE(handledLines().empty());  // the handler program was never started
    }
}

// A full receiver's worth of offers that never commit: a real link still reaches the running receiver,
// and every uncommitted offer is dropped within the listeners' first-message wait.
TEST_F(WorkspaceTest, OffersThatNeverCommitNeitherFillTheReceiverNorStay) {
    testsupport::ChildProcess receiver("url-receiver");
    ASSERT_EQ(receiver.readLine(), "receiving");
    testsupport::ChildProcess offers("offers:64");
    ASSERT_EQ(offers.readLine(), "offered 64");
    EXPECT_TRUE(workspace::open("x-vur-test:///camera"));
    EXPECT_EQ(receiver.readLine(), "took x-vur-test:///camera");
    EXPECT_EQ(workspace::readJournal().back().delivery, workspace::Delivery::socket);
    EXPECT_EQ(offers.readLine(), "ended 64");
}

TEST_F(WorkspaceTest, AReceiverDropsAnOfferWithdrawnBeforeTheCommit) {
    std::atomic<int> calls{0};
    workspace::UrlReceiver receiver(kScheme, [&](std::string) { ++calls; });
    const int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, workspace::socketPath(kScheme).c_str());
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto offer = workspace::handover::offerFrame("x-vur-test:///stacks");
    ASSERT_EQ(::send(peer, offer.data(), offer.size(), 0), static_cast<ssize_t>(offer.size()));
    char answer = 0;
    ASSERT_EQ(::recv(peer, &answer, 1, 0), 1);
    EXPECT_EQ(answer, workspace::handover::kReady);
    ::close(peer);  // withdrawn
    // The next offer is taken, and only it.
    EXPECT_TRUE(workspace::open("x-vur-test:///camera"));
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(WorkspaceTest, AReceiverTakesAUrlWithinItsDeadlineWhileSilentPeersFloodItAndOneTrickles) {
    testsupport::ChildProcess receiver("url-receiver");
    ASSERT_EQ(receiver.readLine(), "receiving");
    testsupport::TestProcess flood(
        {.program = SOCKET_FLOOD_PATH,
         .arguments = {workspace::socketPath(kScheme).string(), "100", "--trickle"},
         .pipeInput = true,
         .pipeOutputTo = 1});
    const auto flooding = flood.readLine();
    ASSERT_TRUE(flooding && flooding->rfind("flooding ", 0) == 0) << flooding.value_or("<ended>");
    // Taken over the socket: the receiver answered the offer within the opener's 2 s.
    for (const std::string url : {"x-vur-test:///camera", "x-vur-test:///creator"}) {
        ASSERT_TRUE(workspace::open(url));
        EXPECT_EQ(receiver.readLine(), "took " + url);
        EXPECT_EQ(workspace::readJournal().back().delivery, workspace::Delivery::socket);
    }
}

TEST_F(WorkspaceTest, MalformedInputIsRefused) {
    EXPECT_FALSE(workspace::schemeOf("no scheme here"));
    EXPECT_FALSE(workspace::schemeOf("1abc:x"));
    EXPECT_FALSE(workspace::schemeOf("x-vur-test:line\nbreak"));
    EXPECT_FALSE(workspace::schemeOf("x-vur-test:" + std::string(workspace::kMaxUrlBytes, 'a')));
    EXPECT_EQ(workspace::schemeOf("QUOLT-hybrid:///camera"), "quolt-hybrid");
    EXPECT_FALSE(workspace::open("no scheme here"));
    EXPECT_THROW(workspace::registerHandler(kScheme, "relative/handler"), platform::PlatformError);
    EXPECT_THROW(workspace::registerHandler("bad scheme", "/bin/true"), platform::PlatformError);

    // A peer that sends something that is no URL is dropped without reaching the handler.
    bool called = false;
    workspace::UrlReceiver receiver(kScheme, [&](std::string) { called = true; });
    const int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, workspace::socketPath(kScheme).c_str());
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(peer, "not\na url", 9, 0), 9);
    ::shutdown(peer, SHUT_WR);
    char answer = 0;
    EXPECT_EQ(::recv(peer, &answer, 1, 0), 0);  // closed without an acknowledgement
    ::close(peer);
    EXPECT_FALSE(called);
}

TEST_F(WorkspaceTest, TheJournalStaysBounded) {
    const std::string url = "x-vur-test:" + std::string(workspace::kMaxUrlBytes - 20, 'a');
    for (std::size_t index = 0; index < workspace::kMaxJournalBytes / url.size() + 2; ++index)
        workspace::open(url);
    EXPECT_LE(std::filesystem::file_size(workspace::journalPath()), workspace::kMaxJournalBytes);
    EXPECT_TRUE(std::filesystem::exists(workspace::journalPath().string() + ".1"));
}

TEST_F(WorkspaceTest, AnOpenRecordedAfterALineCutShortIsKept) {
    std::filesystem::create_directories(workspace::journalPath().parent_path());
    std::ofstream(workspace::journalPath()) << R"({"url":"x-vur-test:a","sch)";
    workspace::recordOpen("x-vur-test:b", kScheme, workspace::Delivery::launched, 7);
    const auto journal = workspace::readJournal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].url, "x-vur-test:b");
    EXPECT_EQ(journal[0].delivery, workspace::Delivery::launched);
    EXPECT_EQ(journal[0].handler, 7);
}

TEST_F(WorkspaceTest, JournalLinesWithFieldsOfAnotherKindReadAsEmpty) {
    std::filesystem::create_directories(workspace::journalPath().parent_path());
    std::ofstream(workspace::journalPath())
        << R"({"url":1,"scheme":["x"],"delivery":{},"opener":1e300,"handler":-5})"
           "\n"
        << R"({"url":"x-vur-test:a","delivery":"socket","opener":4294967296,"handler":"7"})"
           "\n";
    const auto journal = workspace::readJournal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].url, "");
    EXPECT_EQ(journal[0].scheme, "");
    EXPECT_EQ(journal[0].delivery, workspace::Delivery::unhandled);
    EXPECT_EQ(journal[0].opener, 0);
    EXPECT_EQ(journal[0].handler, 0);
    EXPECT_EQ(journal[1].url, "x-vur-test:a");
    EXPECT_EQ(journal[1].delivery, workspace::Delivery::socket);
    EXPECT_EQ(journal[1].opener, 0);
    EXPECT_EQ(journal[1].handler, 0);
}

}  // namespace
