#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "CameraExtensionHost/SystemExtension/SystemExtensionRequestManager.h"
#include "Platform/appkit/Application.h"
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

// Runs the command-line tool in a process of its own and returns its exit status; its standard output
// goes to `output` when one is given.
int sysextctl(std::vector<std::string> arguments, const std::filesystem::path& output = {}) {
    return testsupport::runToEnd({.program = SYSEXTCTL, .arguments = std::move(arguments), .outputFile = output});
}

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SimulatedSystem, ApprovalByTheToolInAnotherProcessReachesTheManager) {
    testsupport::PlatformSandbox sandbox;
    platform::ProcessInfoSystem::ScopedOperatingSystemVersion system{{15, 1, 0}};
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
    platform::ProcessInfoSystem::ScopedOperatingSystemVersion system{{15, 1, 0}};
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

TEST(SimulatedSystem, DisablingACopyAwaitingApprovalDeclinesItsActivationAndALaterApprovalCompletesNone) {
    testsupport::PlatformSandbox sandbox;
    platform::ProcessInfoSystem::ScopedOperatingSystemVersion system{{15, 1, 0}};
    rt::TaskEnvironment env;
    sysext::SimulatedExtensionService service(sysext::ExtensionStore(), [](const std::string& identifier) {
        return std::optional(Properties{identifier, "3", "3.0"});
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto manager = Manager::create(kIdentifier, service, platform::Bundle::open(sandbox.root()));
    env.run(manager->start(delegate));
    EXPECT_EQ(env.run(manager->requestActivation()), SystemExtensionState(Case::awaitingUserApproval));

    const auto said = sandbox.root() / "disable.txt";
    EXPECT_EQ(sysextctl({"disable", kIdentifier}, said), 0);
    EXPECT_EQ(contentsOf(said), std::string(kIdentifier) + " awaited approval: its activation is declined\n");
    ASSERT_TRUE(env.runUntil([&] { return delegate->failures == 1; }));

    EXPECT_EQ(sysextctl({"approve", kIdentifier}), 0);
    ASSERT_TRUE(env.runUntil([&] { return !delegate->states.empty(); }));
    env.runUntilIdle();
    EXPECT_EQ(delegate->states, std::vector{SystemExtensionState(Case::installed)}) << "the notice alone";
    EXPECT_EQ(delegate->failures, 1);
    env.run(manager->stop());
}

TEST(SimulatedSystem, ListingOnlyReadsAndShowsStoredTextEscaped) {
    testsupport::PlatformSandbox sandbox;
    const sysext::ExtensionStore store;
    store.write("app.quolt.shown", Properties{"app.quolt.shown", "1\x1b[2J", "2\nforged\tline", true});
    const auto unreadable = store.folder() / "app.quolt.broken.json";
    std::ofstream(unreadable) << "{ not json";
    const auto before = std::distance(std::filesystem::directory_iterator(store.folder()), {});

    const auto listed = sandbox.root() / "list.txt";
    EXPECT_EQ(sysextctl({"list"}, listed), 0);
    EXPECT_EQ(contentsOf(listed), "app.quolt.shown\t2\\x0Aforged\\x09line (1\\x1B[2J)\tenabled\n");
    EXPECT_EQ(contentsOf(unreadable), "{ not json") << "left as it is";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.folder()), {}), before)
        << "nothing moved aside, nothing written";
}

TEST(SimulatedSystem, ChangesAreOneLockedUpdateSoNoneIsLost) {
    testsupport::PlatformSandbox sandbox;
    const sysext::ExtensionStore store;
    store.write(kIdentifier, Properties{kIdentifier, "", "1.0"});
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                store.change(kIdentifier,
                             [](std::optional<Properties>& copy) { copy->bundleVersion += "x"; });
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(store.read(kIdentifier)->bundleVersion, std::string(100, 'x'));
    // A change of nothing installed records nothing.
    EXPECT_FALSE(
        store.change("app.quolt.absent", [](std::optional<Properties>& copy) { EXPECT_FALSE(copy); }));
    EXPECT_FALSE(store.read("app.quolt.absent"));
}

}  // namespace
