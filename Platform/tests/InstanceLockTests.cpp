// The instance lock between real processes: many takers at the same moment, over a lock file left by an
// ended holder, find exactly one winner, and every loser names it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/process/InstanceLock.h"
#include "Platform/tests/PlatformTestSupport.h"

namespace {

// Role of this program started as a child by the tests below.
//   take:<name>   after a "go" line takes the lock and answers "won <own pid>" (then holds it until its
//                 input ends) or "lost <holder's pid>"; "failed <what>" when the take throws
int runChildRole(const std::string& role) {
    if (role.rfind("take:", 0) != 0) return 5;
    std::string line;
    if (!std::getline(std::cin, line) || line != "go") return 3;
    try {
        pid_t holder = 0;
        auto lock = platform::InstanceLock::take(role.substr(5), &holder);
        std::cout << (lock ? "won " + std::to_string(::getpid()) : "lost " + std::to_string(holder))
                  << std::endl;
        while (std::getline(std::cin, line)) {
        }
    } catch (const std::exception& error) {
        std::cout << "failed " << error.what() << std::endl;
    }
    return 0;
}

[[maybe_unused]] const int childRoleRun = [] {
    if (auto role = testsupport::childRole()) std::_Exit(runChildRole(*role));
    return 0;
}();

class InstanceLockTest : public testing::Test {
  protected:
    testsupport::PlatformSandbox sandbox;
};

TEST_F(InstanceLockTest, TakersStartedTogetherFindOneWinnerAndEveryLoserNamesIt) {
    // Each round after the first starts over the lock file its winner left.
    constexpr int kRounds = 6;
    constexpr int kTakers = 10;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<testsupport::ChildProcess>> takers;
        for (int i = 0; i < kTakers; ++i)
            takers.push_back(std::make_unique<testsupport::ChildProcess>("take:menubar/agent"));
        for (auto& taker : takers) taker->sendLine("go");
        std::vector<std::string> answers;
        for (auto& taker : takers) answers.push_back(taker->readLine().value_or("no answer"));
        std::string winner;
        for (const auto& answer : answers) {
            if (answer.rfind("won ", 0) == 0) {
                EXPECT_TRUE(winner.empty()) << "two winners in round " << round;
                winner = answer.substr(4);
            }
        }
        ASSERT_FALSE(winner.empty()) << "no winner in round " << round << ": " << answers.front();
        for (const auto& answer : answers) {
            if (answer.rfind("won ", 0) != 0) {
                EXPECT_EQ(answer, "lost " + winner) << "round " << round;
            }
        }
        for (auto& taker : takers) EXPECT_EQ(taker->wait(), 0);
    }
    // Only the lock file is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.root() / "run" / "menubar"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"agent.lock"});
}

TEST_F(InstanceLockTest, ALockFileOfAnEndedHolderIsTakenOverAndALinkIsRefused) {
    const auto folder = sandbox.root() / "run" / "menubar";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(sandbox.root() / "run", std::filesystem::perms::owner_all);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ASSERT_TRUE(platform::InstanceLock::take("menubar/agent"));  // taken and let go at once
    testsupport::ChildProcess again("take:menubar/agent");
    again.sendLine("go");
    const auto answer = again.readLine();
    ASSERT_TRUE(answer && answer->rfind("won ", 0) == 0) << answer.value_or("no answer");
    EXPECT_EQ(again.wait(), 0);

    std::filesystem::remove(folder / "agent.lock");
    std::filesystem::create_symlink(sandbox.root() / "elsewhere", folder / "agent.lock");
    EXPECT_THROW(platform::InstanceLock::take("menubar/agent"), platform::PlatformError);
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "elsewhere"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "a file was left behind";
}

TEST_F(InstanceLockTest, ScratchFilesOfEndedTakersAreRemovedAndNoOtherFile) {
    // A taker killed between making its scratch lock file and renaming it leaves one; the next take removes
    // such files and nothing else of the folder.
    const auto folder = sandbox.root() / "run" / "menubar";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(sandbox.root() / "run", std::filesystem::perms::owner_all);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const std::vector<std::string> left = {".agent.lock.Ab12Cd", ".agent.lock.zzzzzz"};
    const std::vector<std::string> kept = {"agent.lock.backup",  ".agent.lock.Ab12C",  ".agent.lock.Ab12Cde",
                                           ".agent.lock.Ab-2Cd", ".other.lock.Ab12Cd", "notes.txt"};
    for (const auto& name : left) std::ofstream(folder / name) << "4242\n";
    for (const auto& name : kept) std::ofstream(folder / name) << "a person's\n";
    std::filesystem::create_directory(folder / ".agent.lock.dir123");

    ASSERT_TRUE(platform::InstanceLock::take("menubar/agent"));
    for (const auto& name : left) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(folder / ".agent.lock.dir123"));
}

}  // namespace
