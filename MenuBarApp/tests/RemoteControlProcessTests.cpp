// The agent's remote-control link and the main application's stand-in (main-app-stub) as two processes:
// the state fetch on connection, pushes, commands, pings and the version question; a second main
// application refused while the first is served; the main application quitting and coming back; a peer
// running a foreign executable refused; a fetch whose reply never comes; the recorder's deep link handed to
// the running stand-in through the workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "MenuBarApp/tests/RemoteControlTestSupport.h"
#include "Platform/workspace/Workspace.h"

using rctest::stateWith;
using testing::HasSubstr;
using Recorder = RemoteControlState::ScreenRecorderState;
using WebApp::WebAppType;

namespace {

class RemoteControlProcessTest : public rctest::RemoteControlFixture {
  protected:
    std::string stateFile(const RemoteControlState& state) {
        const auto path = sandbox_.root() / ("state-" + std::to_string(files_++) + ".json");
        std::ofstream(path) << state.json();
        return path.string();
    }
    int files_ = 0;
};

TEST_F(RemoteControlProcessTest, TheStateIsFetchedWhenTheMainApplicationConnectsAndPushesReplaceIt) {
    const auto scripted = stateWith({WebAppType::camera, WebAppType::creator}, Recorder::ready);
    auto& stub = startStub({"--no-handler", "--state", stateFile(scripted)});
    ASSERT_TRUE(waitForEvent(stub, "stateFetch"));
    ASSERT_TRUE(env_.runUntil([&] { return link_->remoteControlState() == scripted; }));

    // Differs from the fetched state in its web apps, recorder state and slide status, so the wait
    // below cannot be met by the fetch's reply.
    auto pushed = stateWith({WebAppType::stacks}, Recorder::recording);
    pushed.slideStatus = "3 / 12";
    ASSERT_TRUE(command(stub, "state " + pushed.json()));
    ASSERT_TRUE(command(stub, "push"));
    ASSERT_TRUE(env_.runUntil([&] { return link_->remoteControlState() == pushed; }));
    // One line for one push: the fetch on connection must not be logged as an update.
    EXPECT_EQ(logger_.count("Receiving state update."), 1u);
}

TEST_F(RemoteControlProcessTest, AnUndecodablePushKeepsTheStateAndIsReportedOnce) {
    auto& stub =
        startStub({"--no-handler", "--state", stateFile(stateWith({WebAppType::camera}, Recorder::idle))});
    ASSERT_TRUE(waitUntilServed(stub));
    const auto before = link_->remoteControlState();
    // Valid JSON, but not a whole state.
    ASSERT_TRUE(command(stub, R"(push-raw {"lookEnabled":true})"));
    ASSERT_TRUE(waitForLog("Failed to update remote control state"));
    // Changes nothing but the case of one web app's name, so the name must match exactly to
    // decode. The 8 is the length of "camera" with its two quotes. The state has to contain that
    // name, since replace throws when find comes back with nothing.
    std::string capitalised = stateWith({WebAppType::camera}, Recorder::idle).json();
    capitalised.replace(capitalised.find("\"camera\""), 8, "\"Camera\"");
    ASSERT_TRUE(command(stub, "push-raw " + capitalised));
    ASSERT_TRUE(waitForLog("Failed to update remote control state", 2));
    env_.runUntilIdle();
    EXPECT_EQ(link_->remoteControlState(), before);
    EXPECT_EQ(logger_.count("Failed to update remote control state"), 2u);  // one report per push
    // The two payloads fail in different ways, so both codes must appear, on whichever lines.
    EXPECT_THAT(logger_.texts(), testing::Contains(HasSubstr("Domain=DecodingError Code=2")));
    EXPECT_THAT(logger_.texts(), testing::Contains(HasSubstr("Domain=DecodingError Code=3")));
}

TEST_F(RemoteControlProcessTest, CommandsPingsAndTheVersionCrossBothWays) {
    auto& stub =
        startStub({"--no-handler", "--state", stateFile(stateWith({WebAppType::camera}, Recorder::idle))});
    ASSERT_TRUE(waitUntilServed(stub));
    // Both commands are issued before the executor runs again, so the list below also checks that
    // they arrive in the order of the calls.
    link_->toggleLook();
    link_->recordArea();
    env_.runUntilIdle();
    EXPECT_EQ(commandsUntilPing(stub), (std::vector<std::string>{"toggleLook", "recordArea"}));

    // Cleared so that the count below covers this ping alone.
    logger_.clear();
    stub.send("ping");
    ASSERT_TRUE(waitForEvent(stub, "pong"));
    EXPECT_EQ(logger_.count("Responding to ping."), 1u);

    stub.send("version");
    const auto version = waitForEvent(stub, "version");
    ASSERT_TRUE(version);
    // With a default value, a missing key fails the comparison instead of throwing.
    EXPECT_EQ(version->value("version", ""), "1234");

    // Goes through the connection's proxy directly instead of a command of the link, and checks
    // that the argument arrives unchanged.
    link_->mainAppProxy().proxy().openWebApp("creator");
    const auto opened = waitForEvent(stub, "openWebApp");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->value("webApp", ""), "creator");
}

TEST_F(RemoteControlProcessTest, ASecondMainApplicationIsRefusedWhileTheFirstIsServed) {
    auto& first =
        startStub({"--no-handler", "--state", stateFile(stateWith({WebAppType::camera}, std::nullopt))});
    ASSERT_TRUE(waitUntilServed(first));
    auto& second = startStub({"--no-handler"});
    ASSERT_TRUE(waitForEvent(second, "invalidated"));
    ASSERT_TRUE(waitForLog("Proxy refused connection"));
    // AllOf demands the text and the code on the same line; two separate Contains checks could be
    // met by two different lines.
    EXPECT_THAT(logger_.texts(),
                testing::Contains(AllOf(HasSubstr("Proxy refused connection: "), HasSubstr("Code=2"))));
    // The refusal starts a fetch, which the first main application answers.
    ASSERT_TRUE(waitForEvent(first, "stateFetch"));
    // Shows that the refused newcomer has neither replaced nor broken the first connection.
    link_->toggleFilter();
    env_.runUntilIdle();
    EXPECT_EQ(commandsUntilPing(first), std::vector<std::string>{"toggleFilter"});
}

TEST_F(RemoteControlProcessTest, TheMainApplicationQuitsAndComesBack) {
    auto& first =
        startStub({"--no-handler", "--state", stateFile(stateWith({WebAppType::camera}, Recorder::idle))});
    ASSERT_TRUE(waitUntilServed(first));
    first.kill();
    ASSERT_TRUE(waitForLog("Connection was invalidated."));
    // The state must go with the connection, or the agent would keep acting on what a dead process
    // reported.
    ASSERT_TRUE(env_.runUntil([&] { return !link_->remoteControlState(); }));
    EXPECT_EQ(logger_.count("Vistrel state is unavailable."), 1u);
    // Asking for a proxy without a connection throws, so callers need to be ready for that
    // whenever the main application may be gone.
    EXPECT_THROW(link_->mainAppProxy().proxy(), MachServiceXPCService::Error);

    const auto back = stateWith({WebAppType::creator}, Recorder::ready);
    auto& second = startStub({"--no-handler", "--state", stateFile(back)});
    ASSERT_TRUE(waitForEvent(second, "stateFetch"));
    ASSERT_TRUE(env_.runUntil([&] { return link_->remoteControlState() == back; }));
    link_->recordScreen();
    env_.runUntilIdle();
    EXPECT_EQ(commandsUntilPing(second), std::vector<std::string>{"recordScreen"});
}

TEST_F(RemoteControlProcessTest, AFetchWhoseReplyNeverComesEndsWhenTheConnectionBreaks) {
    auto& stub =
        startStub({"--no-handler", "--state", stateFile(stateWith({WebAppType::camera}, Recorder::idle))});
    ASSERT_TRUE(waitUntilServed(stub));
    ASSERT_TRUE(command(stub, "hold-fetches on"));
    link_->updateRemoteControlState();
    ASSERT_TRUE(waitForHeldFetch(stub));
    stub.kill();
    // The held fetch ends as unavailable (and clears the state); the invalidation's own fetch finds no
    // connection either.
    ASSERT_TRUE(waitForLog("Vistrel state is unavailable.", 2));
    env_.runUntilIdle();
    EXPECT_FALSE(link_->remoteControlState());
    // A connection that breaks under a fetch counts as the state being unavailable, not as a
    // failed fetch.
    EXPECT_EQ(logger_.count("Failed to fetch remote control state"), 0u);
}

TEST_F(RemoteControlProcessTest, AFetchWhoseReplyIsDroppedIsReportedAndClearsTheState) {
    auto& stub =
        startStub({"--no-handler", "--state", stateFile(stateWith({WebAppType::camera}, Recorder::idle))});
    ASSERT_TRUE(waitUntilServed(stub));
    ASSERT_TRUE(command(stub, "hold-fetches on"));
    link_->updateRemoteControlState();
    ASSERT_TRUE(waitForHeldFetch(stub));
    ASSERT_TRUE(command(stub, "drop-fetches"));
    ASSERT_TRUE(waitForLog("Connection did receive error"));
    // The clearing has to be seen before the fetches are released, or the last wait could be met
    // by the old state.
    ASSERT_TRUE(env_.runUntil([&] { return !link_->remoteControlState(); }));
    // The error's own fetch is held too; answering it brings the state back.
    ASSERT_TRUE(waitForHeldFetch(stub));
    ASSERT_TRUE(command(stub, "hold-fetches off"));
    ASSERT_TRUE(env_.runUntil([&] { return link_->remoteControlState().has_value(); }));
}

// A fetch sent before a push whose reply comes after it does not bring back the older state.
TEST_F(RemoteControlProcessTest, AFetchSentBeforeAPushCannotOverwriteIt) {
    const auto older = stateWith({WebAppType::camera}, Recorder::idle);
    auto& stub = startStub({"--no-handler", "--state", stateFile(older)});
    ASSERT_TRUE(waitUntilServed(stub));
    ASSERT_TRUE(env_.runUntil([&] { return link_->remoteControlState() == older; }));
    ASSERT_TRUE(command(stub, "hold-fetches on"));
    link_->updateRemoteControlState();
    ASSERT_TRUE(waitForHeldFetch(stub));
    const auto newer = stateWith({WebAppType::stacks}, Recorder::recording);
    ASSERT_TRUE(command(stub, "push-raw " + newer.json()));
    ASSERT_TRUE(env_.runUntil([&] { return link_->remoteControlState() == newer; }));
    ASSERT_TRUE(command(stub, "hold-fetches off"));  // the held fetch is answered with the older state
    ASSERT_TRUE(waitForLog("Dropped a remote control state older than the one shown."));
    // Lets any remaining work run first, so that a late overwrite would show in the comparison
    // below.
    env_.runUntilIdle();
    EXPECT_EQ(link_->remoteControlState(), newer);
}

// Fetches that get no reply while the connection stays up are bounded: the oldest are given up, without
// touching the state, and the newest still bring the state when answered.
TEST_F(RemoteControlProcessTest, FetchesWithoutReplyAreBounded) {
    const auto scripted = stateWith({WebAppType::camera}, Recorder::idle);
    auto& stub = startStub({"--no-handler", "--state", stateFile(scripted)});
    ASSERT_TRUE(waitUntilServed(stub));
    ASSERT_TRUE(env_.runUntil([&] { return link_->remoteControlState() == scripted; }));
    ASSERT_TRUE(command(stub, "hold-fetches on"));
    const std::size_t extra = 3;
    for (std::size_t i = 0; i < RemoteControlLink::kMaximumPendingFetches + extra; ++i) {
        link_->updateRemoteControlState();
        ASSERT_TRUE(waitForHeldFetch(stub));
    }
    ASSERT_TRUE(waitForLog("Gave up a state fetch without reply: newer fetches wait.", extra));
    // Giving up a fetch says nothing about the main application, so the known state stays.
    EXPECT_EQ(link_->remoteControlState(), scripted);
    const auto answered = stateWith({WebAppType::creator}, Recorder::ready);
    // Changed before the release, so that the state arriving below can be told from the one
    // already shown.
    ASSERT_TRUE(command(stub, "state " + answered.json()));
    ASSERT_TRUE(command(stub, "hold-fetches off"));
    ASSERT_TRUE(env_.runUntil([&] { return link_->remoteControlState() == answered; }));
    env_.runUntilIdle();
    // Checked again after the release: answering the held fetches must neither give up more of
    // them nor report a failure.
    EXPECT_EQ(logger_.count("Gave up a state fetch without reply: newer fetches wait."), extra);
    EXPECT_EQ(logger_.count("Failed to fetch remote control state"), 0u);
}

// A fetch and a push differ here: an undecodable push keeps the last state, while an undecodable
// fetch reply clears it.
TEST_F(RemoteControlProcessTest, AFetchedStateThatDoesNotDecodeClearsTheState) {
    auto& stub =
        startStub({"--no-handler", "--state", stateFile(stateWith({WebAppType::camera}, Recorder::idle))});
    ASSERT_TRUE(waitUntilServed(stub));
    ASSERT_TRUE(command(stub, R"(state-raw {"webApps":[]})"));
    link_->updateRemoteControlState();
    ASSERT_TRUE(waitForLog("Failed to fetch remote control state"));
    env_.runUntilIdle();
    EXPECT_FALSE(link_->remoteControlState());
    // Reported as an error, and as the last line, so nothing may be logged after it once the
    // executor is idle.
    EXPECT_EQ(logger_.lines().back().level, LogLevel::error);
}

class ForeignExecutableTest : public RemoteControlProcessTest {
  protected:
    std::optional<std::string> allowedExecutable() const override { return rctest::stubPath(); }
};

// Refused, and its refusal does not make the agent ask the main application for its state again.
TEST_F(ForeignExecutableTest, APeerRunningAnotherExecutableIsRefused) {
    auto& genuine =
        startStub({"--no-handler", "--state", stateFile(stateWith({WebAppType::camera}, Recorder::idle))});
    ASSERT_TRUE(waitUntilServed(genuine));
    commandsUntilPing(genuine);  // past the fetch that followed acceptance
    // The copy has the same bytes under another path, so it speaks the protocol correctly and is
    // refused for where it runs from. copy_file throws if the target exists, so each test needs a
    // sandbox without an earlier copy.
    const auto impostor = sandbox_.root() / "impostor";
    std::filesystem::copy_file(rctest::stubPath(), impostor);
    auto& foreign = startStub({"--no-handler"}, impostor.string());
    ASSERT_TRUE(waitForEvent(foreign, "invalidated"));
    ASSERT_TRUE(waitForLog("Proxy refused connection"));
    // Another code than the one for a second main application, so the log tells the two refusals
    // apart.
    EXPECT_THAT(logger_.texts(), testing::Contains(HasSubstr("Code=5")));

    env_.runUntilIdle();
    link_->mainAppProxy().proxy().ping([] {});  // sent after any fetch the refusal would have started
    // Takes the events that come ahead of the ping. The fetch made on acceptance was already read
    // above, so a stateFetch among these could come from the refusal alone.
    std::vector<nlohmann::json> before;
    ASSERT_TRUE(waitForEvent(genuine, "pingedByAgent", &before));
    for (const auto& event : before) EXPECT_NE(event.value("event", ""), "stateFetch") << event.dump();
}

// A program refused again and again fills no log: one line per interval, then one with the count held back.
TEST_F(ForeignExecutableTest, RefusedPeersAreLoggedOncePerIntervalWithTheCountHeldBack) {
    const auto impostor = sandbox_.root() / "impostor";
    std::filesystem::copy_file(rctest::stubPath(), impostor);
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto& foreign = startStub({"--no-handler"}, impostor.string());
        // From the second round on, the log wait below is already met by the first line, so this
        // event is what shows that each attempt was really refused.
        ASSERT_TRUE(waitForEvent(foreign, "invalidated"));
        ASSERT_TRUE(waitForLog("Proxy refused connection"));
    }
    env_.runUntilIdle();
    // Three refusals, one line: the other two are held back and counted.
    EXPECT_EQ(logger_.count("Proxy refused connection"), 1u);

    // Moves past the interval, so the fourth refusal is logged again and its line also accounts
    // for those held back.
    env_.advance(RemoteControlLink::kRefusalLogInterval);
    auto& later = startStub({"--no-handler"}, impostor.string());
    ASSERT_TRUE(waitForEvent(later, "invalidated"));
    ASSERT_TRUE(waitForLog("Proxy refused connection", 2));
    EXPECT_THAT(logger_.texts(), testing::Contains(HasSubstr("more since the last such line")));
}

// Lets launches go out through the workspace instead of being recorded, so the tests see the link
// being delivered.
class DeepLinkTest : public rctest::RemoteControlFixture {
  protected:
    bool recordLaunches() const override { return false; }
};

TEST_F(DeepLinkTest, TheRecorderLinkReachesTheRunningMainApplicationThroughTheWorkspace) {
    auto& stub = startStub({"--no-connect"});
    ASSERT_TRUE(waitForEvent(stub, "ready"));
    link_->executeHotKeyAction(HotKeyAction::recordCamera);
    const auto link = waitForEvent(stub, "deepLink");
    ASSERT_TRUE(link);
    // The query keeps the order of the items: record first, then cameraonly.
    EXPECT_EQ(link->value("url", ""), "quolt-hybrid:///recorder?record=true&cameraonly=true");
    EXPECT_EQ(link->value("via", ""), "socket");
    const auto journal = platform::workspace::readJournal();
    // Asserted before the entry is read, since indexing an empty journal would be undefined. The
    // journal gives the sender's view of the delivery, and the event above the receiver's.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].delivery, platform::workspace::Delivery::socket);
    EXPECT_EQ(journal[0].url, "quolt-hybrid:///recorder?record=true&cameraonly=true");
}

TEST_F(DeepLinkTest, WithoutARunningMainApplicationTheRegisteredHandlerIsStartedWithTheLink) {
    {
        auto& stub = startStub({"--no-connect"});  // registers itself as the scheme's handler
        ASSERT_TRUE(waitForEvent(stub, "ready"));
        stub.kill();
        stubs_.clear();
    }
    // A killed process can leave its socket file behind. Removing it makes sure that no delivery
    // to it is tried; remove does not fail if the file is already gone.
    std::filesystem::remove(platform::workspace::socketPath("quolt-hybrid"));
    // Called directly, because no state is known here and the hot key would be ignored as not
    // toggleable.
    link_->toggleScreenRecorder();
    // The started stand-in records the link it was started with in its default events file.
    const auto events = sandbox_.root() / "state" / "vurirev" / "main-app-stub" / "events.jsonl";
    // The file is opened afresh on each try, since the new process may not have created it yet; a
    // stream that failed to open yields no lines and the wait goes on.
    ASSERT_TRUE(env_.runUntil([&] {
        std::ifstream in(events);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("quolt-hybrid:///recorder?record=true") != std::string::npos) return true;
        }
        return false;
    }));
    const auto journal = platform::workspace::readJournal();
    // The last entry is used below for both the kind of delivery and the process to end. Its
    // handler must be above zero, because kill treats zero and negative numbers as groups of
    // processes, and zero would hit the test's own group.
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().delivery, platform::workspace::Delivery::launched);
    // The started stand-in would run on; the journal names it.
    ASSERT_GT(journal.back().handler, 0);
    ::kill(journal.back().handler, SIGKILL);
}

}  // namespace
