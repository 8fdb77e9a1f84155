// Every listener that owns a name (XPC services, camera sockets, the menu bar's control socket, the
// workspace's URL receivers) takes it the one way: one owner per name, a socket left by an owner that is gone
// replaced, and at its end only the very socket file it bound removed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>

#include "Platform/cmio/socket/CameraEndpoint.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/localsocket/SocketBinding.h"
#include "Platform/menubar/ControlServer.h"
#include "Platform/menubar/ControlSocket.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/tests/PlatformTestSupport.h"
#include "Platform/workspace/ReceiverSocket.h"
#include "Platform/workspace/UrlReceiver.h"
#include "Platform/xpc/XPCEndpoint.h"
#include "Platform/xpc/XPCListener.h"

namespace {

namespace ls = platform::localsocket;

struct NamedListener {
    const char* name;
    int type;  // of its socket
    std::function<std::filesystem::path()> socketPath;
    std::function<std::shared_ptr<void>()> listen;  // the owner; the name is given up when it goes
};

const NamedListener kListeners[] = {
    {"XPC listener", SOCK_STREAM, [] { return platform::xpcendpoint::socketPath("app.quolt.test.named"); },
     [] { return std::shared_ptr<void>(platform::XPCListener::machService("app.quolt.test.named")); }},
    {"camera", SOCK_SEQPACKET,
     [] { return cmiosocket::cameraFolder() / "5A1E0C1D-0000-4000-8000-000000000001.sock"; },
     [] {
         return std::shared_ptr<void>(std::make_shared<cmiosocket::Listening>(
             cmiosocket::listen("5A1E0C1D-0000-4000-8000-000000000001")));
     }},
    {"menu-bar control", SOCK_STREAM, [] { return menubar::control::socketPath("app.quolt.test.named"); },
     [] {
         return std::shared_ptr<void>(std::make_shared<menubar::ControlServer>(
             "app.quolt.test.named", rt::mainExecutor(), [](const std::string&) { return std::string(); }));
     }},
    {"URL receiver", SOCK_STREAM, [] { return platform::workspace::socketPath("quolt-test"); },
     [] {
         return std::shared_ptr<void>(
             std::make_shared<platform::workspace::UrlReceiver>("quolt-test", [](std::string) {}));
     }},
};

void PrintTo(const NamedListener& listener, std::ostream* out) {
    *out << listener.name;
}

// Whether something listens at `path` now.
bool served(const std::filesystem::path& path, int type) {
    try {
        ls::connectLocalSocket(path, type);
        return true;
    } catch (const platform::PlatformError&) {
        return false;
    }
}

ino_t inodeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class NamedListenerTest : public ::testing::TestWithParam<NamedListener> {
  protected:
    testsupport::PlatformSandbox sandbox;
};

TEST_P(NamedListenerTest, OneOwnerPerNameALeftSocketIsReplacedAndOnlyItsOwnFileGoesAtItsEnd) {
    const NamedListener& listener = GetParam();
    const auto path = listener.socketPath();
    platform::createPrivateDirectories(path.parent_path());
    // A socket file left by an owner that is gone: replaced.
    { ls::bindLocalSocket(path, {.type = listener.type}); }
    ASSERT_TRUE(std::filesystem::exists(path));
    ASSERT_FALSE(served(path, listener.type));
    auto owner = listener.listen();
    EXPECT_TRUE(served(path, listener.type));
    const ino_t bound = inodeOf(path);

    // A second owner of the name is refused and leaves the first one's socket alone.
    try {
        listener.listen();
        ADD_FAILURE() << "a second owner took the name";
    } catch (const platform::PlatformError& error) {
        EXPECT_EQ(error.code(), EADDRINUSE);
    }
    EXPECT_EQ(inodeOf(path), bound);
    EXPECT_TRUE(served(path, listener.type));

    // Another file put at the path while it listened stays when the owner ends; its own socket would go.
    const auto aside = path.parent_path() / "aside";
    std::ofstream(aside) << "not the listener's";
    std::filesystem::rename(aside, path);
    owner.reset();
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << "an owner removed a file it never bound";

    // The name is free again; an owner that ends removes its socket.
    std::filesystem::remove(path);
    owner = listener.listen();
    EXPECT_TRUE(served(path, listener.type));
    owner.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(EveryNamedListener, NamedListenerTest, ::testing::ValuesIn(kListeners),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::erase_if(
                                 name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

}  // namespace
