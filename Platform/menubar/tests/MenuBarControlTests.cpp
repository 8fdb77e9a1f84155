#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/localsocket/SocketBinding.h"
#include "Platform/menubar/ControlServer.h"
#include "Platform/menubar/ControlSocket.h"
#include "Platform/menubar/MenuBarControl.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/tests/PlatformTestSupport.h"

using namespace std::chrono_literals;
using menubar::MenuItem;

namespace {

constexpr char kName[] = "test.menubar.agent";

// As a hostile peer, role "flood:<count>": holds <count> silent connections to kName's socket and makes a
// new one at once for each the server drops, so the server keeps evicting; prints "flooding" once the
// first are open, and goes on until its input ends.
[[maybe_unused]] const int floodRoleRun = [] {
    const auto role = testsupport::childRole();
    if (!role || role->rfind("flood:", 0) != 0) return 0;
    const std::size_t count = std::stoul(role->substr(6));
    const auto path = menubar::control::socketPath(kName);
    std::vector<platform::localsocket::FileDescriptor> silent(count);
    const auto refill = [&] {
        for (auto& connection : silent) {
            if (connection) continue;
            try {
                connection = platform::localsocket::connectLocalSocket(path, SOCK_STREAM, true);
            } catch (const platform::PlatformError&) {
                // A full backlog: tried again on the next round.
            }
        }
    };
    refill();
    std::printf("flooding\n");
    std::fflush(stdout);
    for (;;) {
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
        for (const auto& connection : silent) fds.push_back({connection ? connection.get() : -1, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 1);
        if (fds[0].revents != 0) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0) std::_Exit(0);
        }
        for (std::size_t index = 0; index < silent.size(); ++index) {
            if (fds[index + 1].revents != 0) silent[index].reset();  // dropped by the server: made again
        }
        refill();
    }
}();

// As a listener that drops its first connection unread (as a flooded server drops a peer it has not heard
// yet), role "drops-first:<name>": then answers the next request with "ok\nsecond try\n".
[[maybe_unused]] const int dropsFirstRoleRun = [] {
    const auto role = testsupport::childRole();
    if (!role || role->rfind("drops-first:", 0) != 0) return 0;
    const auto path = menubar::control::socketPath(role->substr(12));
    platform::createPrivateDirectories(path.parent_path());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0)
        std::_Exit(2);
    std::printf("listening\n");
    std::fflush(stdout);
    ::close(::accept(listener, nullptr, nullptr));
    const int peer = ::accept(listener, nullptr, nullptr);
    if (menubar::control::readFrame(peer, menubar::control::kMaxRequestBytes))
        menubar::control::writeFrame(peer, "ok\nsecond try\n");
    while (std::getchar() != EOF) {
    }
    std::_Exit(0);
}();

class MenuBarControlTest : public ::testing::Test {
  protected:
    MenuBarControlTest() {
        item = std::make_unique<menubar::MenuBarExtra>(
            env.main(),
            menubar::MenuBarExtra::Binding{[this] { return shown; }, [this](bool v) { shown = v; }},
            [this] {
                menubar::Menu menu;
                menu.push_back(MenuItem::heading("Tools"));
                menu.push_back(MenuItem::button("Open", [this] { chosen.push_back("Open"); }));
                menu.push_back(MenuItem::button(
                    "Later", [this] { chosen.push_back("Later"); }, false));
                menu.push_back(MenuItem::separator());
                menu.push_back(MenuItem::text(status));
                return menu;
            },
            [] { return std::string("Logo"); });
        control = std::make_unique<menubar::MenuBarControl>(*item, [this](const std::string& keys) {
            pressed.push_back(keys);
            return "pressed " + keys + "\n";
        });
        server = std::make_unique<menubar::ControlServer>(
            kName, env.main(), [this](const std::string& request) { return control->handle(request); });
    }

    // Sends from another thread while the test thread runs the main executor.
    std::string ask(const std::string& request) {
        auto reply = std::async(std::launch::async,
                                [request] { return menubar::control::sendRequest(kName, request); });
        env.runUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }, 10s);
        return reply.get();
    }

    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    bool shown = true;
    std::string status = "Slide 1\nof 3";
    std::vector<std::string> chosen;
    std::vector<std::string> pressed;
    std::unique_ptr<menubar::MenuBarExtra> item;
    std::unique_ptr<menubar::MenuBarControl> control;
    std::unique_ptr<menubar::ControlServer> server;
};

}  // namespace

TEST_F(MenuBarControlTest, DumpChooseRemoveAndPressThroughTheSocket) {
    EXPECT_EQ(
        ask("dump"),
        "ok\nmenu-bar item: shown, image Logo\n1. Tools [heading]\n2. Open\n3. Later [disabled]\n4. ---\n"
        "5. Slide 1\\x0Aof 3 [text]\n");
    EXPECT_EQ(ask("choose Open"), "ok\nchose Open\n");
    EXPECT_EQ(ask("choose 2"), "ok\nchose 2\n");
    EXPECT_EQ(ask("choose 3"), "error: menu item 3 cannot be chosen");
    EXPECT_EQ(ask("choose 1"), "error: menu item 1 cannot be chosen");
    EXPECT_EQ(ask("choose Nothing\x1b"), "error: no menu item Nothing\\x1B");
    EXPECT_EQ(ask("press cmd+shift+2"), "ok\npressed cmd+shift+2\n");
    EXPECT_EQ(ask("remove-item"), "ok\nremoved the item from the menu bar\n");
    EXPECT_EQ(ask("dump"), "ok\nmenu-bar item: hidden, image Logo\n");
    EXPECT_EQ(ask("choose Open"), "error: the item is not in the menu bar");
    EXPECT_EQ(ask("reboot").rfind("error: unknown request reboot", 0), 0u);
    EXPECT_EQ(chosen, (std::vector<std::string>{"Open", "Open"}));
    EXPECT_EQ(pressed, (std::vector<std::string>{"cmd+shift+2"}));
}

TEST_F(MenuBarControlTest, APressRefusalQuotingTheRequestIsOneEscapedLine) {
    menubar::MenuBarControl refusing(*item, [](const std::string& keys) -> std::string {
        throw std::invalid_argument("unreadable key combination " + keys);
    });
    EXPECT_EQ(refusing.handle("press cmd+\n\x1b"), "error: unreadable key combination cmd+\\x0A\\x1B");
}

TEST_F(MenuBarControlTest, SocketIsPrivateAndItsNameTakenOnce) {
    struct stat info {};
    ASSERT_EQ(::stat(server->socketPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(menubar::control::socketPath(kName).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_THROW(menubar::ControlServer(kName, env.main(), [](const std::string&) { return std::string(); }),
                 platform::PlatformError);
    EXPECT_THROW(menubar::control::socketPath("../escape"), platform::PlatformError);
}

TEST_F(MenuBarControlTest, OversizedOrTruncatedFramesAreRefusedAndTheNextPeerIsServed) {
    const auto path = server->socketPath();
    const auto rawExchange = [&](const std::string& bytes) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        ::shutdown(fd, SHUT_WR);
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        auto reply = menubar::control::readFrame(fd, menubar::control::kMaxReplyBytes);
        ::close(fd);
        return reply.value_or("<nothing>");
    };
    // A length of 1 GiB is refused before anything is read or allocated.
    EXPECT_EQ(rawExchange(std::string("\x00\x00\x00\x40", 4)),
              "error: the request was unreadable or longer than 4096 bytes");
    EXPECT_EQ(rawExchange(std::string("\x10\x00\x00\x00dum", 7)),
              "error: the request was unreadable or longer than 4096 bytes");
    EXPECT_EQ(ask("choose Open"), "ok\nchose Open\n");
    EXPECT_THROW(menubar::control::sendRequest(kName, std::string(5000, 'x')), platform::PlatformError);
}

// Every client is served while a same-user process keeps 100 silent connections open, each dropped one
// made again at once: a client the server dropped before reading its request tries once more.
TEST_F(MenuBarControlTest, EveryClientIsServedWhileSilentConnectionsFloodTheServerContinuously) {
    testsupport::ChildProcess flood("flood:100");
    ASSERT_EQ(flood.readLine(), "flooding");
    constexpr int kClients = 200;
    constexpr int kThreads = 4;
    std::atomic<int> served{0};
    std::atomic<int> finished{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (int thread = 0; thread < kThreads; ++thread) {
        clients.emplace_back([&] {
            for (int index = 0; index < kClients / kThreads; ++index) {
                try {
                    if (menubar::control::sendRequest(kName, "dump").rfind("ok\n", 0) == 0) ++served;
                } catch (const std::exception& error) {
                    std::lock_guard lock(mutex);
                    failures.push_back(error.what());
                }
                ++finished;
            }
        });
    }
    env.runUntil([&] { return finished.load() == kClients; }, 120s);
    for (auto& client : clients) client.join();
    EXPECT_EQ(served.load(), kClients);
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
}

TEST(MenuBarControlHostile, AClientDroppedBeforeItsRequestWasReadTriesOnceMore) {
    testsupport::PlatformSandbox sandbox;
    testsupport::ChildProcess listener("drops-first:test.menubar.dropping");
    ASSERT_EQ(listener.readLine(), "listening");
    EXPECT_EQ(menubar::control::sendRequest("test.menubar.dropping", "dump"), "ok\nsecond try\n");
}

TEST(MenuBarControlAbsent, AClientWithoutAnAgentGetsAClearError) {
    testsupport::PlatformSandbox sandbox;
    try {
        menubar::control::sendRequest("nobody.here", "dump");
        FAIL() << "no error";
    } catch (const platform::PlatformError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}
