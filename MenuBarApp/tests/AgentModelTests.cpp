/*
 * Drives the agent's model, and in the last test the whole menu-bar app, in a sandbox with
 * recorded side effects. The fixture's environment turns outgoing calls into texts, which the
 * tests compare in order, while settings and cross-process notifications go through the shared
 * store and notify center. Viewers are simulated by feeding readings straight to the monitor. Work
 * that the model defers happens when the test environment is run or its clock is advanced, so
 * checks follow a run wherever the effect is not immediate.
 */
#include <gtest/gtest.h>

#include "Common/HotKey/HotKeyStore.h"
#include "MenuBarApp/App/Model.h"
#include "MenuBarApp/App/VistrelMenuBarApp.h"
#include "MenuBarApp/Logger/LogFileLocation.h"
#include "MenuBarApp/tests/LoggerTestSupport.h"
#include "Platform/foundation/notifications/DarwinNotifyCenter.h"

using namespace std::chrono_literals;
using Model = VistrelMenuBarAppModel;
using WebApp::WebAppType;

namespace {

// Tests change the public knobs, such as cameraPresent or bundleIdentifier, and read the recorded
// vectors. The environment's functions capture the fixture and read the knobs when called, so a
// knob changed after start-up affects the next call.
class AgentModelTest : public ::testing::Test {
  protected:
    Model::Environment environment() {
        Model::Environment e;
        auto& side = e.remoteControl;
        side.makeLink = [this](const std::string& name) { calls.push_back("makeLink " + name); };
        side.setListenerActive = [this](bool active) { calls.push_back(active ? "activate" : "deactivate"); };
        side.connectDelegates = [this] { calls.push_back("connectDelegates"); };
        side.updateRemoteControlState = [this] { calls.push_back("updateRemoteControlState"); };
        // Records the list's size and the flag, not the keys: a full list that differs from the
        // model's own reads "hotKeyUpdate 10 changed".
        side.queueHotKeyUpdate = [this](HotKeyRegistrationList list, bool changed) {
            calls.push_back("hotKeyUpdate " + std::to_string(list.size()) + (changed ? " changed" : " same"));
        };
        side.queueHotKeySuspend = [this] { calls.push_back("hotKeySuspend"); };
        side.mainApplicationConnectedOrConnecting = [this] { return mainApplicationConnecting; };
        e.openURL = [this](const platform::Url& url) { opened.push_back(url.absoluteString()); };
        e.bundleIdentifier = [this] { return bundleIdentifier; };
        e.makeStreamClientsMonitor = [this](StreamClientsMonitor::Handler handler) {
            // Counted before the camera is checked, so failed attempts count too.
            ++monitorAttempts;
            if (!cameraPresent) return std::shared_ptr<StreamClientsMonitor>();
            // Built directly and not through make, so it has no listener and looks up no device;
            // its readings come from the test's own handleReading calls.
            return std::make_shared<StreamClientsMonitor>(std::move(handler));
        };
        // Recording the text and returning lets a test go on and check what did not happen after a
        // fatal error.
        e.fatalError = [this](const std::string& message) { fatal.push_back(message); };
        return e;
    }

    // Runs the environment until nothing is pending, so start-up has gone as far as it can when
    // the test gets the model.
    std::shared_ptr<Model> start() {
        auto model = Model::create(environment());
        env.runUntilIdle();
        return model;
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& entry : logger.entries()) out.push_back(entry.message);
        return out;
    }

    static platform::UserDefaults suite() { return HotKeyStore::sharedUserDefaults(); }

    // Posts across processes and waits for the model's main-queue handling.
    void post(std::string_view name, std::size_t expectedCalls) {
        platform::DarwinNotifyCenter::shared().postNotification(name);
        // expectedCalls is the total length of calls, not the number of new ones. After the time
        // limit this simply goes on, so a missing call shows up in the test's own expectation.
        env.runUntil([&] { return calls.size() >= expectedCalls; }, 5s);
        env.runUntilIdle();
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The replacement takes the logger by reference and so must come after it, and the
    // sandbox is there before and after everything else.
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    testsupport::RecordingLogger logger;
    ScopedLoggerReplacement replacement{logger};
    std::optional<std::string> bundleIdentifier = "T9QWX20R7B.app.quolt.voveve.menu";
    bool cameraPresent = false;
    bool mainApplicationConnecting = false;
    int monitorAttempts = 0;
    std::vector<std::string> calls;
    std::vector<std::string> opened;
    std::vector<std::string> fatal;
};

}  // namespace

TEST_F(AgentModelTest, StartsInOrderWithItsLogLinesAndWritesNothingForAnEmptySuite) {
    auto model = start();
    // The whole vector is compared, so an extra call or a changed order fails as well. With
    // nothing stored the ten default hot keys are used, and they count as unchanged.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"makeLink T9QWX20R7B.app.quolt.voveve.menu", "connectDelegates",
                                        "activate", "updateRemoteControlState", "hotKeyUpdate 10 same"}));
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Auto launch is enabled.", "Auto launch mode is lastUsed.",
                                        "Started monitoring.", "User granted notification permission."}));
    EXPECT_TRUE(model->isActive());
    EXPECT_TRUE(model->startUpFinished());
    // The fixture has no camera by default, so this one attempt gave no monitor.
    EXPECT_EQ(monitorAttempts, 1);
    // An absent value shows that the defaults were used without being stored.
    EXPECT_FALSE(suite().object(std::string(HotKeyStore::userDefaultsKey)));
    EXPECT_TRUE(
        std::filesystem::is_directory(*LogFileLocation::applicationSupportDirectory()->fileSystemPath()));
}

// The log folder and the folders made on the way to it are the user's alone, also where an earlier
// version left them open to others.
TEST_F(AgentModelTest, TheLogFolderIsTheUsersAlone) {
    const std::filesystem::path folder = *LogFileLocation::applicationSupportDirectory()->fileSystemPath();
    const auto permissions = [](const std::filesystem::path& path) {
        // The mask drops bits such as set-group-id, so that only the read, write and execute bits
        // are compared.
        return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    };
    // The first round lets the model make the folders; the second opens them up first, so the
    // start must tighten folders that already exist.
    for (const bool earlierVersionMadeIt : {false, true}) {
        if (earlierVersionMadeIt) {
            // Walks from the log folder up to the sandbox root, which is itself left alone.
            for (auto path = folder; path != sandbox.root(); path = path.parent_path())
                std::filesystem::permissions(path, std::filesystem::perms(0755));
        }
        auto model = start();
        EXPECT_EQ(permissions(folder), std::filesystem::perms::owner_all) << earlierVersionMadeIt;
        EXPECT_EQ(permissions(folder.parent_path()), std::filesystem::perms::owner_all)
            << earlierVersionMadeIt;
    }
}

// Settings are stored before the start, so they must show in the first two log lines.
TEST_F(AgentModelTest, SummaryReadsTheStoredSettingsAndAnUnknownModeReadsAsLastUsed) {
    suite().set("autoLaunchVistrel", false);
    suite().set("autoLaunchMode", std::string("stacks"));
    auto model = start();
    EXPECT_EQ(messages()[0], "Auto launch is disabled.");
    EXPECT_EQ(messages()[1], "Auto launch mode is stacks.");
    // The mode is asked for right after the store changes, with no notification and no run in
    // between, so a model still holding "stacks" from its start would fail.
    suite().set("autoLaunchMode", std::string("somewhere"));
    EXPECT_EQ(model->autoLaunchMode(), LaunchMode::lastUsed());
}

TEST_F(AgentModelTest, AnIncompleteStoredListIsCompletedAndWrittenBackOnce) {
    auto partial = HotKeyRegistrations::defaultList();
    // Leaves the first four of the ten default registrations, so the start has six to fill in.
    partial.erase(partial.begin() + 4, partial.end());
    HotKeyStore::setRegistrations(partial);
    auto model = start();
    // The start-up update comes first; the agent may already have heard its own post after it.
    const auto firstUpdate = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
        // Finding the text at position 0 means that the call starts with it.
        return call.rfind("hotKeyUpdate", 0) == 0;
    });
    ASSERT_NE(firstUpdate, calls.end());
    EXPECT_EQ(*firstUpdate, "hotKeyUpdate " + std::to_string(HotKeyAction::kCount) + " changed");
    // Reads the store again to show that the completed list was written back and not just used in
    // memory.
    EXPECT_EQ(HotKeyStore::getRegistrations().size(), HotKeyAction::kCount);
    // The agent's own write is announced to itself; the reload finds the same list and writes nothing.
    post(HotKeyStore::changedNotificationName, calls.size() + 1);
    EXPECT_EQ(calls.back(), "hotKeyUpdate 10 same");
}

TEST_F(AgentModelTest, MissingBundleIdentifierEndsWithItsFatalText) {
    bundleIdentifier.reset();
    // The bundle identifier names the link, so without it start-up must stop before the first
    // recorded call, makeLink.
    auto model = start();
    EXPECT_EQ(fatal, (std::vector<std::string>{"Failed to determine bundle identifier."}));
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Failed to determine bundle identifier, terminating..."}));
    EXPECT_TRUE(calls.empty());
}

TEST_F(AgentModelTest, CrossProcessNotificationsReloadSuspendResumeAndShowTheIcon) {
    auto model = start();
    // Dropping the start-up calls lets the totals below count from zero.
    calls.clear();
    auto changed = HotKeyRegistrations::defaultList();
    // One key is replaced and one is removed, but both registrations stay in the list, so its size
    // is still 10 and the flag alone tells the change.
    changed[0].hotKey = HotKey::controlCommandP();
    changed[9].hotKey.reset();
    // Another process stores a list and posts; the agent takes it, stores it (functionally different from
    // its own) and hears its own post once more, which changes nothing.
    HotKeyStore::setRegistrations(changed);
    // Waits for two calls because the agent's own store of the list causes the second. Stopping at
    // the first would let the echo fall into the next part of the test.
    env.runUntil([&] { return calls.size() >= 2; }, 5s);
    EXPECT_EQ(calls, (std::vector<std::string>{"hotKeyUpdate 10 changed", "hotKeyUpdate 10 same"}));
    calls.clear();
    post(HotKeyStore::suspendListeningNotificationName, 1);
    // The total is 2 because the suspend call is still recorded. Resuming shows as an update with
    // the full list again, not as a call of its own.
    post(HotKeyStore::resumeListeningNotificationName, 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"hotKeySuspend", "hotKeyUpdate 10 same"}));

    int announcements = 0;
    auto observation = model->onObjectWillChange([&] { ++announcements; });
    post(HotKeyStore::menuBarIconVisibilityChangedNotificationName, 0);  // unchanged: nothing
    EXPECT_EQ(announcements, 0);
    suite().set(std::string(HotKeyStore::showsMenuBarIconKey), false);
    post(HotKeyStore::menuBarIconVisibilityChangedNotificationName, 0);
    // Hiding the icon makes none of the recorded calls, so the wait is on the model's own value.
    env.runUntil([&] { return !model->showsMenuBarIcon(); }, 5s);
    EXPECT_FALSE(model->showsMenuBarIcon());
    // The unchanged post before added nothing, so the single announcement belongs to the real
    // change.
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(messages().back(), "Menu bar icon is hidden.");
}

TEST_F(AgentModelTest, ObserversEndWithTheModel) {
    auto model = start();
    calls.clear();
    // Lets go of the test's reference before posting; an observer that outlived the model would
    // record a "hotKeySuspend" here.
    model.reset();
    platform::DarwinNotifyCenter::shared().postNotification(HotKeyStore::suspendListeningNotificationName);
    env.runUntilIdle();
    EXPECT_TRUE(calls.empty());
}

// Each reading adds one viewer to the list before it, so each is a new discovery, and the setting
// or state changed just before decides what follows. The expected log has one line per added
// viewer plus the toolbox failure.
TEST_F(AgentModelTest, AddedViewersAutoLaunchUnlessOffOrAlreadyRunning) {
    cameraPresent = true;
    auto model = start();
    auto monitor = model->streamClientsMonitor();
    ASSERT_TRUE(monitor);
    // Remembers how many lines start-up logged, so that the comparison at the end can skip them.
    const auto before = messages().size();

    monitor->handleReading({100});  // lastUsed, no state: launches
    EXPECT_TRUE(model->virtualCameraHasClients());
    RemoteControlState creator;
    creator.webApps = {WebAppType::creator};
    model->setRemoteControlState(creator);
    monitor->handleReading({100, 200});  // creator running counts for lastUsed
    suite().set("autoLaunchMode", std::string("stacks"));
    // The state still lists only the creator, which is not the web app that this mode asks for, so
    // a link is opened.
    monitor->handleReading({100, 200, 300});  // stacks not running: launches
    suite().set("autoLaunchMode", std::string("toolbox"));
    // The discovery is logged as for the others, but no URL can be made and nothing is added to
    // opened.
    monitor->handleReading({100, 200, 300, 400});  // no link for the toolbox
    suite().set("autoLaunchVistrel", false);
    monitor->handleReading({100, 200, 300, 400, 500});
    // Goes from five viewers to none, which is a removal and adds no log line either.
    monitor->handleReading({});  // a viewer leaving launches nothing
    EXPECT_FALSE(model->virtualCameraHasClients());
    env.runUntilIdle();

    EXPECT_EQ(opened, (std::vector<std::string>{"quolt-hybrid:///lastused?autolaunch=true",
                                                "quolt-hybrid:///stacks?autolaunch=true"}));
    // The toolbox failure comes last, after the line for the fifth viewer, because the launches
    // themselves run when the environment is run at the end, while the discovery lines are logged
    // during the readings.
    const auto all = messages();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              (std::vector<std::string>{
                  "Discovered new stream client.",
                  "Ignoring discovery of new stream client because targeted web app is already running.",
                  "Discovered new stream client.", "Discovered new stream client.",
                  "Ignoring discovery of new stream client because auto launch is disabled.",
                  "Failed to construct URL for toolbox."}));
    // The model's launch logs it, as its own line.
    EXPECT_EQ(logger.entries().back().source, "VistrelMenuBarApp");
}

// After the agent restarts, a main application reaching it again is not launched a second time for want
// of its state: the auto-launch waits for that state (at most kAutoLaunchWait) and decides on it.
TEST_F(AgentModelTest, AnAutoLaunchWaitsForTheStateOfAMainApplicationConnectedOrConnecting) {
    cameraPresent = true;
    mainApplicationConnecting = true;
    auto model = start();
    auto monitor = model->streamClientsMonitor();
    ASSERT_TRUE(monitor);
    const auto before = messages().size();

    // Running the environment without moving the clock must not launch anything: the wait ends
    // through a state or through time.
    monitor->handleReading({100});  // no state yet, a main application connecting: waits
    env.runUntilIdle();
    EXPECT_TRUE(opened.empty());
    RemoteControlState camera;
    camera.webApps = {WebAppType::camera};
    model->setRemoteControlState(camera);  // its state decides: the camera runs
    // Lets the full wait pass after the state has decided, to show that no timer left over
    // launches later.
    env.advance(Model::kAutoLaunchWait);
    env.runUntilIdle();
    EXPECT_TRUE(opened.empty());

    // No state comes within the wait: decided on what is known then, once for the viewers that came.
    model->setRemoteControlState(std::nullopt);
    // Both readings arrive at the same clock time and share one wait, which gives one waiting
    // line, one discovery line and one link.
    monitor->handleReading({100, 200});
    monitor->handleReading({100, 200, 300});
    // Stops one millisecond short of the limit to show that nothing opens early; the last
    // millisecond below then brings the launch.
    env.advance(Model::kAutoLaunchWait - std::chrono::milliseconds(1));
    env.runUntilIdle();
    EXPECT_TRUE(opened.empty());
    env.advance(std::chrono::milliseconds(1));
    env.runUntilIdle();
    EXPECT_EQ(opened, std::vector<std::string>{"quolt-hybrid:///lastused?autolaunch=true"});

    // Nobody connected or connecting: the rule applies at once, as before.
    mainApplicationConnecting = false;
    // The clock is not advanced here, so a second link shows that the launch did not wait.
    monitor->handleReading({100, 200, 300, 400});
    env.runUntilIdle();
    EXPECT_EQ(opened.size(), 2u);
    // Five lines for the four added readings: waiting and ignoring for the first, waiting and
    // discovered for the next two together, and discovered for the last.
    const auto all = messages();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              (std::vector<std::string>{
                  "Waiting for the main application's state before auto-launching.",
                  "Ignoring discovery of new stream client because targeted web app is already running.",
                  "Waiting for the main application's state before auto-launching.",
                  "Discovered new stream client.", "Discovered new stream client."}));
}

TEST_F(AgentModelTest, AStateReportingTheCameraStartsTheMonitorOnce) {
    auto model = start();
    EXPECT_FALSE(model->streamClientsMonitor());
    cameraPresent = true;
    RemoteControlState unavailable;
    model->setRemoteControlState(unavailable);
    // The one attempt is the one made at start-up; a state that does not report the camera adds
    // none.
    EXPECT_EQ(monitorAttempts, 1);
    RemoteControlState available;
    available.virtualCameraIsAvailable = true;
    model->setRemoteControlState(available);
    model->setRemoteControlState(available);
    // The first report makes the second attempt, which succeeds. The repeated report finds a
    // monitor in place, so the count stays at 2.
    EXPECT_EQ(monitorAttempts, 2);
    EXPECT_TRUE(model->streamClientsMonitor());
    EXPECT_EQ(messages().back(), "Virtual camera is available, starting stream clients monitor.");
}

TEST_F(AgentModelTest, MenuBarItemFollowsTheSettingAndTheViewers) {
    cameraPresent = true;
    // The app builds its own model from the environment, so this test reaches it through
    // app.model() and does not call start.
    VistrelMenuBarApp app(environment());
    env.runUntilIdle();
    auto& item = app.menuBarExtra();
    EXPECT_TRUE(item.snapshot().isInserted);
    EXPECT_EQ(item.snapshot().labelImage, "VistrelLogo");
    // Index 2 follows the two auto-launch lines. Only the start of the text is compared, so what
    // comes after the colon is left open.
    EXPECT_EQ(messages()[2].rfind("Finished launching: ", 0), 0u);

    // Kept to measure redraws from here on, leaving out those that start-up caused.
    const auto generation = item.snapshot().generation;
    app.model()->streamClientsMonitor()->handleReading({42});
    // The second reading arrives before the environment runs. The first viewer changes the picture
    // and the second leaves it as it is.
    app.model()->streamClientsMonitor()->handleReading({42, 43});
    env.runUntilIdle();
    EXPECT_EQ(item.snapshot().labelImage, "VistrelLogoSubtract");
    EXPECT_EQ(item.snapshot().generation, generation + 1);  // one redraw for both changes

    // Taking the item out of the menu bar must also write the setting, so that the stored value
    // and the item agree.
    item.removeFromMenuBar();
    env.runUntilIdle();
    EXPECT_FALSE(item.snapshot().isInserted);
    EXPECT_FALSE(HotKeyStore::showsMenuBarIcon());
    // An item that is out of the menu bar refuses a choice with its own outcome.
    EXPECT_EQ(item.choose("Camera"), menubar::MenuBarExtra::ChooseOutcome::notInMenuBar);
    // The opposite direction: changing the setting through the model brings the same item back.
    app.model()->setShowsMenuBarIcon(true);
    env.runUntilIdle();
    EXPECT_TRUE(item.snapshot().isInserted);
}
