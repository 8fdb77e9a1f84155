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

// Role "reads-when-told": binds a socket with an observer socket's name in the notify folder, prints its
// path and reads nothing (as a process that hangs) until the line "read" comes; then prints every name it
// receives but "filler", up to "burst.end". Ends when its input ends.
int runReadsWhenTold() {
    const auto path =
        std::filesystem::path(DarwinNotifyCenter::folder()) / (std::to_string(::getpid()) + "-0badf00d.sock");
    platform::createPrivateDirectories(path.parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
    std::cout << path.string() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line != "read") continue;
        for (std::string name; name != "burst.end";) {
            char buffer[DarwinNotifyCenter::kMaxNameLength];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got < 0) return 3;
            name.assign(buffer, static_cast<std::size_t>(got));
            if (name != "filler") std::cout << name << '\n';
        }
        std::cout.flush();
    }
    return 0;
}

[[maybe_unused]] const int childRoleRun = [] {
    if (testsupport::childRole() == std::optional<std::string>("observer")) std::_Exit(runObserver());
    if (testsupport::childRole() == std::optional<std::string>("reads-when-told"))
        std::_Exit(runReadsWhenTold());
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

sockaddr_un addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Sends one datagram; `flags` MSG_DONTWAIT says false for a full receiver instead of waiting.
bool sendRaw(const std::filesystem::path& path, const std::string& bytes, int flags = 0) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto address = addressOf(path);
    const bool sent = ::sendto(fd, bytes.data(), bytes.size(), flags,
                               reinterpret_cast<const sockaddr*>(&address), sizeof address) >= 0;
    ::close(fd);
    return sent;
}

// Fills the queue of the receiver at `path` that does not read.
void fillQueue(const std::filesystem::path& path) {
    int queued = 0;
    while (queued < 100000 && sendRaw(path, "filler", MSG_DONTWAIT)) ++queued;
    ASSERT_LT(queued, 100000) << "the receiver's queue never filled";
}

// A socket file at `path` that nobody listens on, as a process that died leaves it.
void leaveDeadSocket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    const auto address = addressOf(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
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
    for (int round = 0; round < 25; ++round) {
        for (const std::string& bad :
             {std::string(), std::string(DarwinNotifyCenter::kMaxNameLength + 1, 'x'),
              std::string("val\0id", 6), std::string(70000, 'y')}) {
            sendRaw(socket, bad);
        }
    }
    ASSERT_TRUE(sendRaw(socket, "valid"));
    EXPECT_TRUE(env.runUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{"valid"});
    // Reported, and throttled as the listeners' refusals are: one line for the whole flood.
    int dropped = 0;
    for (const auto& line : env.diagnostics())
        dropped += line.starts_with("[notify] dropped a malformed") ? 1 : 0;
    EXPECT_EQ(dropped, 1);

    EXPECT_FALSE(center.postNotification(""));
    EXPECT_FALSE(center.postNotification(std::string(DarwinNotifyCenter::kMaxNameLength + 1, 'n')));
}

// A receiver that never reads (its queue full) and dead sockets beside an observer in another process:
// every post returns at once and the observer gets them all, in order. A dead observer socket is removed;
// a dead socket of another name is not ours and stays.
TEST_F(DarwinNotifyTest, APostNeverWaitsOnAFullOrDeadReceiverAndReachesTheOthersAtOnce) {
    testsupport::ChildProcess observer("observer");
    ASSERT_EQ(observer.readLine(), "ready");
    testsupport::ChildProcess stuck("reads-when-told");
    const auto stuckPath = stuck.readLine();
    ASSERT_TRUE(stuckPath);
    fillQueue(*stuckPath);
    const auto folder = std::filesystem::path(DarwinNotifyCenter::folder());
    leaveDeadSocket(folder / "999999-deadbeef.sock");
    leaveDeadSocket(folder / "someone-else.sock");

    std::vector<std::string> posted;
    for (int index = 0; index < 50; ++index) {
        posted.push_back(index % 5 == 0 ? "burst.b" : "burst.a");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(center.postNotification(posted.back()));
        // Waiting on the full receiver would take the old send limit of 5 s for each post.
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the post waited";
    }
    center.postNotification("burst.end");
    posted.push_back("burst.end");
    std::vector<std::string> received;
    while (auto line = observer.readLine()) received.push_back(*line);
    EXPECT_EQ(received, posted);
    EXPECT_FALSE(std::filesystem::exists(folder / "999999-deadbeef.sock"));
    EXPECT_TRUE(std::filesystem::exists(folder / "someone-else.sock"));
    EXPECT_TRUE(std::filesystem::exists(*stuckPath)) << "a live receiver is never removed";
}

// A receiver whose queue is full while posts go out gets them all, in posting order, once it reads again.
TEST_F(DarwinNotifyTest, AReceiverThatWasFullGetsWhatItMissedInOrderOnceItReads) {
    testsupport::ChildProcess slow("reads-when-told");
    const auto path = slow.readLine();
    ASSERT_TRUE(path);
    fillQueue(*path);
    std::vector<std::string> posted;
    for (int index = 0; index < 200; ++index) {
        posted.push_back("held." + std::to_string(index));
        EXPECT_TRUE(center.postNotification(posted.back()));
    }
    center.postNotification("burst.end");
    posted.push_back("burst.end");
    slow.sendLine("read");
    std::vector<std::string> received;
    while (received.size() < posted.size()) {
        const auto line = slow.readLine();
        if (!line) break;
        received.push_back(*line);
    }
    EXPECT_EQ(received, posted);
}
