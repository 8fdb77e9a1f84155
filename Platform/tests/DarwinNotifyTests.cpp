#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <iostream>

#include "Platform/foundation/notifications/DarwinNotifyCenter.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/tests/PlatformTestSupport.h"

using platform::DarwinNotifyCenter;

namespace {

// Role "observer": observes "burst" and "burst.end" and writes each name it receives on a line; "ready" once
// observing.
int runObserver() {
    std::mutex mutex;
    std::condition_variable ended;
    bool end = false;
    auto print = [&](const std::string& name) {
        std::lock_guard lock(mutex);
        std::cout << name << '\n';
        if (name == "burst.end") {
            std::cout.flush();
            end = true;
            ended.notify_all();
        }
    };
    auto& center = DarwinNotifyCenter::shared();
    auto a = center.addObserver("burst.a", rt::InlineExecutor::shared(), print);
    auto b = center.addObserver("burst.b", rt::InlineExecutor::shared(), print);
    auto e = center.addObserver("burst.end", rt::InlineExecutor::shared(), print);
    std::cout << "ready" << std::endl;
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return end; });
    return 0;
}

[[maybe_unused]] const int childRoleRun = [] {
    if (testsupport::childRole() == std::optional<std::string>("observer")) std::_Exit(runObserver());
    return 0;
}();

std::vector<std::filesystem::path> sockets() {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(DarwinNotifyCenter::folder(), error)) {
        found.push_back(entry.path());
    }
    return found;
}

bool sendRaw(const std::filesystem::path& path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool sent = ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                               sizeof address) >= 0;
    ::close(fd);
    return sent;
}

class DarwinNotifyTest : public testing::Test {
  protected:
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    DarwinNotifyCenter& center = DarwinNotifyCenter::shared();
};

}  // namespace

TEST_F(DarwinNotifyTest, AnObserverInAnotherProcessReceivesABurstInOrder) {
    testsupport::ChildProcess observer("observer");
    ASSERT_EQ(observer.readLine(), "ready");
    std::vector<std::string> posted;
    for (int i = 0; i < 1000; ++i) {
        posted.push_back(i % 3 == 0 ? "burst.b" : "burst.a");
        ASSERT_TRUE(center.postNotification(posted.back()));
    }
    center.postNotification("burst.unobserved");
    center.postNotification("burst.end");
    posted.push_back("burst.end");
    std::vector<std::string> received;
    while (auto line = observer.readLine()) received.push_back(*line);
    EXPECT_EQ(received, posted);
    EXPECT_EQ(observer.wait(), 0);
}

TEST_F(DarwinNotifyTest, ObserversInThisProcessRunOnTheirExecutorUntilCancelled) {
    std::vector<std::string> received;
    auto token = center.addObserver("local", env.main(), [&](const std::string& name) {
        EXPECT_TRUE(env.main().isCurrent());
        received.push_back(name);
    });
    const auto folder = std::filesystem::path(DarwinNotifyCenter::folder());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(sockets().size(), 1u);
    ASSERT_EQ(::stat(sockets()[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    center.postNotification("local");
    center.postNotification("other");
    EXPECT_TRUE(env.runUntil([&] { return received.size() == 1; }));
    center.postNotification("local");
    token.cancel();
    env.runUntilIdle();
    EXPECT_EQ(received.size(), 1u) << "nothing is delivered after cancel()";
    EXPECT_TRUE(sockets().empty()) << "the last observation takes the socket with it";
}

TEST_F(DarwinNotifyTest, MalformedDatagramsAreDroppedAndReported) {
    std::vector<std::string> received;
    auto token =
        center.addObserver("valid", env.main(), [&](const std::string& name) { received.push_back(name); });
    const auto socket = sockets().at(0);
    for (const std::string& bad : {std::string(), std::string(DarwinNotifyCenter::kMaxNameLength + 1, 'x'),
                                   std::string("val\0id", 6), std::string(70000, 'y')}) {
        sendRaw(socket, bad);
    }
    ASSERT_TRUE(sendRaw(socket, "valid"));
    EXPECT_TRUE(env.runUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{"valid"});
    int dropped = 0;
    for (const auto& line : env.diagnostics())
        dropped += line.starts_with("[notify] dropped a malformed") ? 1 : 0;
    EXPECT_GE(dropped, 3);

    EXPECT_FALSE(center.postNotification(""));
    EXPECT_FALSE(center.postNotification(std::string(DarwinNotifyCenter::kMaxNameLength + 1, 'n')));
}

TEST_F(DarwinNotifyTest, ASocketLeftBehindByAnEndedProcessIsRemoved) {
    std::vector<std::string> received;
    auto token =
        center.addObserver("alive", env.main(), [&](const std::string& name) { received.push_back(name); });
    const auto dead = std::filesystem::path(DarwinNotifyCenter::folder()) / "999999-deadbeef.sock";
    {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, dead.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);  // the file stays, nobody listens
    }
    EXPECT_TRUE(center.postNotification("alive"));
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(env.runUntil([&] { return received.size() == 1; }));
}
