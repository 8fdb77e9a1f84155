// A listener's service name in this process: when the platform root changes while a listener lives, the
// name leads to another socket, and the listener that ends late removes only the socket it bound itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "Platform/foundation/PlatformPaths.h"
#include "Platform/tests/PlatformTestSupport.h"
#include "Platform/xpc/XPCEndpoint.h"
#include "Platform/xpc/XPCListener.h"

namespace {

constexpr char kService[] = "app.quolt.test.xpc-name";

void useRoot(const std::filesystem::path& root) {
    ::setenv(platform::kPlatformRootVariable, root.c_str(), 1);
}

TEST(XPCListenerName, AListenerEndingLateRemovesOnlyTheSocketItBound) {
    testsupport::PlatformSandbox sandbox;
    useRoot(sandbox.root() / "first");
    auto late = platform::XPCListener::machService(kService);
    const auto firstSocket = platform::xpcendpoint::socketPath(kService);

    useRoot(sandbox.root() / "second");
    auto current = platform::XPCListener::machService(kService);
    const auto secondSocket = platform::xpcendpoint::socketPath(kService);
    ASSERT_NE(firstSocket, secondSocket);

    late->invalidate();  // ends while the name leads to the second root
    EXPECT_FALSE(std::filesystem::exists(firstSocket)) << "the listener left its own socket behind";
    EXPECT_TRUE(std::filesystem::exists(secondSocket)) << "the listener removed another listener's socket";
    EXPECT_NO_THROW(platform::xpcendpoint::connect(kService));

    current->invalidate();
    EXPECT_FALSE(std::filesystem::exists(secondSocket));
    useRoot(sandbox.root());
}

}  // namespace
