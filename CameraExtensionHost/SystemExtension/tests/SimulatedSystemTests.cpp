#include <gtest/gtest.h>

#include <fstream>

#include "CameraExtensionHost/SystemExtension/SystemExtensionRequestManager.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/sysext/SimulatedExtensionService.h"
#include "Platform/testing/TestProcess.h"
#include "Platform/tests/PlatformTestSupport.h"

namespace {

using Manager = SystemExtensionRequestManager;
using Case = SystemExtensionState::Case;
using Properties = sysext::ExtensionProperties;

constexpr char kIdentifier[] = "app.quolt.camera";

struct RecordingDelegate : SystemExtensionRequestManagerDelegate {
    void didUpdateExtensionState(Manager&, const SystemExtensionState& state) override {
        states.push_back(state);
    }
    void didFailWithError(Manager&, std::exception_ptr) override { ++failures; }
    void willReplaceExtension(Manager&, const Properties&, const Properties&) override { ++replacements; }
    bool saw(Case stateCase) const {
        return std::find(states.begin(), states.end(), SystemExtensionState(stateCase)) != states.end();
    }
    std::vector<SystemExtensionState> states;
    int failures = 0;
    int replacements = 0;
};

// Runs the command-line tool in a process of its own and returns its exit status.
int sysextctl(std::vector<std::string> arguments) {
    return testsupport::runToEnd({.program = SYSEXTCTL, .arguments = std::move(arguments)});
}

TEST(SimulatedSystem, ApprovalByTheToolInAnotherProcessReachesTheManager) {
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    const auto contents =
        sandbox.root() /
        "Vistrel.app/Contents/Library/SystemExtensions/app.quolt.camera.systemextension/Contents";
    std::filesystem::create_directories(contents);
    std::ofstream(contents / "Info.json") << R"({"CFBundleVersion": "3"})";

    sysext::SimulatedExtensionService service(sysext::ExtensionStore(), [](const std::string& identifier) {
        return std::optional(Properties{identifier, "3", "3.0"});
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto manager =
        Manager::create(kIdentifier, service, platform::Bundle::open(sandbox.root() / "Vistrel.app"));
    env.run(manager->start(delegate));

    auto activation = rt::spawn(env.main(), manager->requestActivation());
    ASSERT_TRUE(env.runUntil([&] { return activation.isDone(); }));
    EXPECT_EQ(activation.get(), SystemExtensionState(Case::awaitingUserApproval));

    EXPECT_EQ(sysextctl({"approve", kIdentifier}), 0);
    ASSERT_TRUE(env.runUntil([&] { return delegate->states.size() >= 2; }));
    EXPECT_EQ(delegate->states,
              (std::vector(2, SystemExtensionState(Case::installed))));  // notice and late result
    EXPECT_EQ(env.run(manager->extensionState()), SystemExtensionState(Case::installed));

    EXPECT_EQ(sysextctl({"uninstall", kIdentifier}), 0);
    ASSERT_TRUE(env.runUntil([&] { return delegate->states.size() >= 3; }));
    EXPECT_EQ(delegate->states.back(), SystemExtensionState(Case::uninstalling));
    EXPECT_EQ(env.run(manager->extensionState()), SystemExtensionState(Case::notInstalled));
    EXPECT_EQ(delegate->failures, 0);

    EXPECT_EQ(sysextctl({"approve", kIdentifier}), 1);  // nothing installed any more
    EXPECT_EQ(sysextctl({"approve", "../../escape"}), 1);
    EXPECT_EQ(sysextctl({"list"}), 0);
    EXPECT_EQ(sysextctl({"approve"}), 2);
    env.run(manager->stop());
}

TEST(SimulatedSystem, UpdateReplacesTheEnabledCopyAndDeactivationMarksItUninstalling) {
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    const sysext::ExtensionStore store;
    store.write(kIdentifier, Properties{kIdentifier, "1", "1.0", true});
    sysext::SimulatedExtensionService service(store, [](const std::string& identifier) {
        return std::optional(Properties{identifier, "3", "3.0"});
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto manager = Manager::create(kIdentifier, service, platform::Bundle::open(sandbox.root()));
    env.run(manager->start(delegate));

    // The application carries no extension bundle here, so the installed copy always counts as older.
    EXPECT_EQ(env.run(manager->extensionState()), SystemExtensionState(Case::needsUpdate));
    EXPECT_EQ(env.run(manager->requestActivation()), SystemExtensionState(Case::needsUpdate));
    ASSERT_TRUE(env.runUntil([&] { return delegate->replacements == 1; }));
    EXPECT_EQ(store.read(kIdentifier)->bundleVersion, "3");

    EXPECT_EQ(env.run(manager->requestDeactivation()), SystemExtensionState(Case::uninstalling));
    EXPECT_TRUE(store.read(kIdentifier)->isUninstalling);
    EXPECT_THROW(store.read("a/b"), platform::PlatformError);
    env.run(manager->stop());
}

}  // namespace
