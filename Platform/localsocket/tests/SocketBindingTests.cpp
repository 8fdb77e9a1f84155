// Binding and addressing local sockets: only in a folder of ours, with the socket's mode set without the
// process-wide umask, and addresses that never cut a path short.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "LocalSocketTestSupport.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/localsocket/SocketAddress.h"

using namespace localsockettest;

namespace {

TEST(SocketBinding, BindsOnlyInAFolderOfOursThatIsNoLink) {
    PrivateFolder folder;
    std::filesystem::create_directory(folder / "open");
    std::filesystem::permissions(folder / "open", std::filesystem::perms(0755));
    std::filesystem::create_directory(folder / "private", folder.path());
    std::filesystem::permissions(folder / "private", std::filesystem::perms(0700));
    std::filesystem::create_directory_symlink(folder / "private", folder / "link");
    for (const char* refused : {"open", "link", "missing"}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(ls::bindLocalSocket(folder / refused / "s.sock"), platform::PlatformError);
        EXPECT_FALSE(std::filesystem::exists(folder / refused / "s.sock"));
    }
    EXPECT_NO_THROW(ls::bindLocalSocket(folder / "private" / "s.sock"));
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
