// Binding and addressing local sockets: only in a folder of ours, with the socket's mode set without the
// process-wide umask, and addresses that never cut a path short.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "LocalSocketTestSupport.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/localsocket/OwnedSocketName.h"
#include "Platform/localsocket/SocketAddress.h"

using namespace localsockettest;

namespace {

// Each folder as each rule takes it: a folder private to this user serves both; a folder the user chose may
// be readable by others, never writable by them, never a link and never another user's.
TEST(SocketBinding, BindsOnlyInAFolderTheRuleAllows) {
    PrivateFolder folder;
    const auto made = [&](const char* name, unsigned mode) {
        std::filesystem::create_directory(folder / name);
        std::filesystem::permissions(folder / name, std::filesystem::perms(mode));
    };
    made("private", 0700);
    made("open", 0755);
    made("group-writable", 0775);
    made("other-writable", 0757);
    std::filesystem::create_directory_symlink(folder / "private", folder / "link");
    const bool root = ::getuid() == 0;  // only root can give a folder to another user
    if (root) {
        made("foreign", 0755);
        EXPECT_EQ(::chown((folder / "foreign").c_str(), 65534, 65534), 0);
    }
    const struct {
        const char* folder;
        bool privateToUser;  // whether it binds under each rule
        bool chosenByUser;
    } cases[] = {
        {"private", true, true},          {"open", false, true},  {"group-writable", false, false},
        {"other-writable", false, false}, {"link", false, false}, {"missing", false, false},
        {"foreign", false, false},
    };
    for (const auto& c : cases) {
        if (std::string(c.folder) == "foreign" && !root) continue;  // cannot be made without root
        for (const auto rule : {ls::FolderRule::privateToUser, ls::FolderRule::chosenByUser}) {
            SCOPED_TRACE(std::string(c.folder) +
                         (rule == ls::FolderRule::chosenByUser ? " chosen" : " private"));
            const bool allowed = rule == ls::FolderRule::chosenByUser ? c.chosenByUser : c.privateToUser;
            ls::BindOptions options;
            options.folder = rule;
            if (allowed) {
                EXPECT_NO_THROW(ls::bindLocalSocket(folder / c.folder / "s.sock", options));
            } else {
                EXPECT_THROW(ls::bindLocalSocket(folder / c.folder / "s.sock", options),
                             platform::PlatformError);
                EXPECT_FALSE(std::filesystem::exists(folder / c.folder / "s.sock"));
            }
            std::filesystem::remove(folder / c.folder / "s.sock");
        }
    }
}

// A name in a folder the rule refuses is not had, and nothing is made there: neither the lock nor the
// socket. A lock file that is not this user's is refused too.
TEST(OwnedSocketName, MakesNothingInARefusedFolderAndTakesOnlyALockOfThisUser) {
    PrivateFolder folder;
    std::filesystem::create_directory(folder / "open");
    std::filesystem::permissions(folder / "open", std::filesystem::perms(0755));
    const auto socket = folder / "open" / "s.sock";
    const auto lock = folder / "open" / "s.sock.lock";
    ls::BindOptions options;
    EXPECT_THROW(ls::OwnedSocketName::listen(socket, lock, options, "the test socket"),
                 platform::PlatformError);
    EXPECT_FALSE(std::filesystem::exists(lock));
    EXPECT_FALSE(std::filesystem::exists(socket));
    options.folder = ls::FolderRule::chosenByUser;
    {
        auto owned = ls::OwnedSocketName::listen(socket, lock, options, "the test socket");
        try {
            ls::OwnedSocketName::listen(socket, lock, options, "the test socket");
            ADD_FAILURE() << "a second owner of one name";
        } catch (const platform::PlatformError& error) {
            EXPECT_EQ(error.code(), EADDRINUSE);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(socket));
    if (::getuid() != 0) GTEST_SKIP() << "a lock file of another user needs root to make";
    ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
    try {
        ls::OwnedSocketName::listen(socket, lock, options, "the test socket");
        ADD_FAILURE() << "a lock file of another user was taken";
    } catch (const platform::PlatformError& error) {
        EXPECT_EQ(error.code(), EACCES);
    }
}

TEST(SocketBinding, TheSocketGetsItsModeWithoutTheUmaskChangingAndReplacesOnlyWhenAsked) {
    PrivateFolder folder;
    const mode_t previous = ::umask(0);  // the widest umask: the mode still comes out exact
    ls::BindOptions options;
    auto socket = ls::bindLocalSocket(folder / "s.sock", options);
    const mode_t during = ::umask(previous);
    EXPECT_EQ(during, 0u);  // bind never touched the process-wide umask
    struct stat info {};
    ASSERT_EQ(::lstat((folder / "s.sock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_THROW(ls::bindLocalSocket(folder / "s.sock"), platform::PlatformError);
    options.replaceExisting = true;
    EXPECT_NO_THROW(ls::bindLocalSocket(folder / "s.sock", options));
}

TEST(SocketBinding, AConnectWaitsBoundedForRoomInAFullBacklog) {
    PrivateFolder folder;
    ls::BindOptions options;
    options.backlog = 0;
    auto listening = ls::bindLocalSocket(folder / "s.sock", options);
    std::vector<ls::FileDescriptor> filling;
    for (int i = 0; i < 16; ++i) {
        try {
            filling.push_back(ls::connectLocalSocket(folder / "s.sock", SOCK_STREAM, true));
        } catch (const platform::PlatformError& error) {
            EXPECT_EQ(error.code(), EAGAIN);
            break;
        }
    }
    EXPECT_THROW(ls::connectLocalSocket(folder / "s.sock", SOCK_STREAM, 50ms), platform::PlatformError);
    std::thread accepting([&] {
        ::usleep(50'000);
        ls::FileDescriptor taken(::accept(listening.get(), nullptr, nullptr));
        ::usleep(100'000);
    });
    EXPECT_NO_THROW(ls::connectLocalSocket(folder / "s.sock", SOCK_STREAM, 5000ms));  // room came: in
    accepting.join();
}

TEST(SocketAddress, FillsWholePathsAndRefusesWhatDoesNotFit) {
    const auto address = ls::socketAddress("/run/user/1000/vurirev/x.sock");
    EXPECT_STREQ(address.sun_path, "/run/user/1000/vurirev/x.sock");
    const std::string longest(sizeof(sockaddr_un::sun_path) - 1, 'a');
    EXPECT_TRUE(ls::socketAddressIfFits(longest).has_value());
    EXPECT_FALSE(ls::socketAddressIfFits(longest + "a").has_value());
    EXPECT_FALSE(ls::socketAddressIfFits(std::string("a\0b", 3)).has_value());
    EXPECT_FALSE(ls::socketAddressIfFits("").has_value());
    EXPECT_THROW(ls::socketAddress(longest + "a"), platform::PlatformError);
}

}  // namespace
