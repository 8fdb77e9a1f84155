// The Mach-service client in this test process (in virtual time), with xpc-ping serving in another
// process: its states through every transition, interruption when the service dies and reconnection when
// it comes back, refusal, and messages the service does not export.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <regex>
#include <thread>

#include "Common/XPC/MachServiceXPCClient.h"
#include "Common/tests/XPCPingProtocols.h"
#include "Common/tests/XPCTestSupport.h"
#include "Platform/localsocket/SocketBinding.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/tests/PlatformTestSupport.h"

using testing::HasSubstr;
using testing::MatchesRegex;
using xpctest::PeerProcess;

namespace {

constexpr char kService[] = "app.quolt.test.xpc-client";

class RecordingDelegate : public MachServiceXPCClientDelegate {
  public:
    rt::Task<void> connectionWasInterrupted(MachServiceXPCClient&) override {
        record("interrupted");
        co_return;
    }
    rt::Task<void> connectionWasInvalidated(MachServiceXPCClient& client) override {
        record("invalidated");
        stateWhenInvalidated = co_await client.stateDescription();
    }
    rt::Task<void> connectionDidReceiveError(MachServiceXPCClient&, std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const platform::PlatformError& failure) {
            record("error " + std::to_string(failure.code()));
        }
        co_return;
    }
    bool saw(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    std::vector<std::string> events;  // touched on the client's executor, driven by the test thread
    std::string stateWhenInvalidated;

  private:
    void record(std::string event) { events.push_back(std::move(event)); }
};

class XPCClientTest : public testing::Test {
  protected:
    void TearDown() override {
        if (client_) env_.run(client_->close());
        client_.reset();
        env_.runUntilIdle();
        services_.clear();
    }

    PeerProcess& startService(std::optional<std::string> allowed = std::nullopt) {
        std::vector<std::string> arguments{"serve", kService};
        if (allowed) arguments.push_back(*allowed);
        services_.push_back(std::make_unique<PeerProcess>(xpctest::xpcPingPath(), arguments));
        EXPECT_EQ(services_.back()->readLine(), "ready");
        return *services_.back();
    }
    static MachServiceXPCClient::Configuration configuration(
        platform::XPCProtocolRef protocol = xpcping::serviceProtocol()) {
        return {kService, std::move(protocol),
                MachServiceXPCClient::Configuration::Export{xpcping::clientProtocol(),
                                                            xpcping::makePingObject(false)}};
    }
    MachServiceXPCClient& makeClient(platform::XPCProtocolRef protocol = xpcping::serviceProtocol()) {
        client_ = std::make_shared<MachServiceXPCClient>(configuration(std::move(protocol)));
        env_.run(client_->updateDelegate(delegate_));
        return *client_;
    }
    std::string state() { return env_.run(client_->stateDescription()); }
    // The message of the error `task` ends with.
    template <typename T>
    std::string failure(rt::Task<T> task) {
        try {
            env_.run(std::move(task));
        } catch (const MachServiceXPCClient::Error& error) {
            EXPECT_EQ(error.errorCode(), 0);
            return error.errorMessage();
        }
        return "no error";
    }
    bool ping() {
        bool answered = false;
        auto proxy = env_.run(client_->proxy());
        XPCBaseProtocol::pingWith(*proxy.value, [&] { answered = true; });
        return env_.runUntil([&] { return answered; });
    }
    void sendPing() {
        auto proxy = env_.run(client_->proxy());
        XPCBaseProtocol::pingWith(*proxy.value, [] { ADD_FAILURE() << "nobody answers"; });
    }
    bool waitFor(const std::string& event) {
        return env_.runUntil([&] { return delegate_->saw(event); });
    }

    testsupport::PlatformSandbox sandbox_;
    rt::TaskEnvironment env_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<MachServiceXPCClient> client_;
    std::vector<std::unique_ptr<PeerProcess>> services_;
};

const std::string kConnection =
    "<XPCConnection: 0x[0-9a-f]+> connection to service named app.quolt.test.xpc-client";

TEST_F(XPCClientTest, StateTextsThroughEveryTransition) {
    auto& service = startService();
    auto& client = makeClient();
    EXPECT_THAT(state(), MatchesRegex("suspended\\(connection: " + kConnection + "\\)"));
    EXPECT_FALSE(env_.run(client.isActive()));
    EXPECT_THAT(failure(client.proxy()),
                MatchesRegex("Invalid state: suspended\\(connection: " + kConnection + "\\)"));
    EXPECT_THAT(failure(client.deactivate()), HasSubstr("Invalid state: suspended(connection: "));

    env_.run(client.activate());
    EXPECT_THAT(state(), MatchesRegex("connected\\(connection: " + kConnection + "\\)"));
    EXPECT_TRUE(env_.run(client.isActive()));
    EXPECT_THAT(failure(client.activate()), HasSubstr("Invalid state: connected(connection: "));
    EXPECT_TRUE(env_.run(client.isActive()));  // the second activation changed nothing
    EXPECT_TRUE(ping());
    EXPECT_EQ(service.readLine(), "accepted");

    env_.run(client.deactivate());
    EXPECT_THAT(state(), MatchesRegex("suspended\\(connection: " + kConnection + "\\)"));
    env_.run(client.activate());  // carries messages again
    EXPECT_TRUE(ping());

    env_.run(client.close());
    EXPECT_EQ(state(), "disconnected");
    EXPECT_TRUE(waitFor("invalidated"));
    EXPECT_EQ(delegate_->stateWhenInvalidated, "disconnected");
    EXPECT_EQ(failure(client.activate()), "Invalid state: disconnected");
    EXPECT_EQ(failure(client.proxy()), "Invalid state: disconnected");
    EXPECT_TRUE(service.waitForLine("invalidated"));  // the service saw this side go
}

TEST_F(XPCClientTest, CloseOnANeverActivatedClientEndsItWithoutTellingTheDelegate) {
    startService();
    auto& client = makeClient();
    env_.run(client.close());
    EXPECT_EQ(state(), "disconnected");
    env_.runUntilIdle();
    EXPECT_TRUE(delegate_->events.empty());
}

// The connection is made with the first message: closing a client that never sent one (here while the
// service's one slot is taken) reaches nothing, so the service reports no refusal that never happened.
TEST_F(XPCClientTest, CloseOnANeverActivatedClientNeverReachesTheService) {
    auto& service = startService();
    auto& served = makeClient();
    env_.run(served.activate());
    ASSERT_TRUE(ping());
    ASSERT_EQ(service.readLine(), "accepted");
    auto never = std::make_shared<MachServiceXPCClient>(configuration());
    env_.run(never->close());
    EXPECT_TRUE(ping());  // a round trip behind what the closed client could have sent
    env_.run(served.close());
    EXPECT_EQ(service.readLine(), "invalidated");  // and no "refused 2" before it
}

TEST_F(XPCClientTest, InterruptedWhenTheServiceDiesAndReachesItAgainWhenItComesBack) {
    startService().kill();  // the name is taken and given up again, as a service that crashed leaves it
    startService();
    auto& client = makeClient();
    env_.run(client.activate());
    EXPECT_TRUE(ping());

    services_.back()->kill();
    ASSERT_TRUE(waitFor("interrupted"));
    EXPECT_THAT(state(), HasSubstr("connected(connection: "));  // an interruption keeps the state

    auto& back = startService();
    EXPECT_TRUE(ping());  // the next message reaches the service by its name again
    EXPECT_EQ(back.readLine(), "accepted");
    EXPECT_FALSE(delegate_->saw("invalidated"));
}

TEST_F(XPCClientTest, AMessageSentWhileTheServiceIsAwayFailsAsInterrupted) {
    startService();
    auto& client = makeClient();
    env_.run(client.activate());
    EXPECT_TRUE(ping());
    services_.back()->kill();
    ASSERT_TRUE(waitFor("interrupted"));
    auto proxy = env_.run(client.proxy());
    XPCBaseProtocol::pingWith(*proxy.value, [] { ADD_FAILURE() << "nobody answers"; });
    EXPECT_TRUE(waitFor("error 4097"));
}

// A listener under load may close a connection before it answers the hello: like a service that went
// away, that interrupts, and the next message reaches the service again.
TEST_F(XPCClientTest, AServiceThatClosesBeforeAnsweringInterruptsAndTheNextMessageGetsIn) {
    auto busy = platform::localsocket::bindLocalSocket(platform::xpcendpoint::socketPath(kService));
    std::thread closer([&] {
        pollfd ready{busy.get(), POLLIN, 0};
        if (::poll(&ready, 1, 10'000) == 1)
            platform::localsocket::FileDescriptor(::accept(busy.get(), nullptr, nullptr));
    });
    auto& client = makeClient();
    env_.run(client.activate());
    sendPing();
    EXPECT_TRUE(waitFor("interrupted"));
    EXPECT_TRUE(waitFor("error 4097"));
    closer.join();
    busy.reset();
    auto& service = startService();  // takes the name and the socket over
    EXPECT_TRUE(ping());
    EXPECT_EQ(service.readLine(), "accepted");
    EXPECT_FALSE(delegate_->saw("invalidated"));
}

TEST_F(XPCClientTest, RefusedByTheServiceIsInvalidated) {
    auto& service = startService("/nonexistent/only-this-program");
    auto& client = makeClient();
    env_.run(client.activate());
    sendPing();  // the first message connects; the service refuses
    EXPECT_TRUE(waitFor("invalidated"));
    EXPECT_EQ(state(), "disconnected");
    EXPECT_EQ(service.readLine(), "refused 5");
}

TEST_F(XPCClientTest, AServiceThatIsNotThereInvalidatesTheConnection) {
    auto& client = makeClient();
    env_.run(client.activate());
    sendPing();  // the first message connects, and finds nothing
    EXPECT_TRUE(waitFor("error 4099"));
    EXPECT_TRUE(waitFor("invalidated"));
    EXPECT_EQ(state(), "disconnected");
}

TEST_F(XPCClientTest, SelectorsTheServiceLacksReachTheErrorHandlerAndTheConnectionGoesOn) {
    startService();
    auto believed = std::make_shared<const platform::XPCProtocol>(
        "XPCPingService",
        std::vector<platform::XPCMethod>{{"openWebApp:", {platform::XPCValueClass::string}, std::nullopt}},
        std::vector<platform::XPCProtocolRef>{xpcping::serviceProtocol()});
    auto& client = makeClient(believed);
    env_.run(client.activate());
    auto proxy = env_.run(client.proxy()).value;

    proxy->send("openWebApp:", {platform::PlistValue("camera")});  // the service refuses it
    EXPECT_TRUE(waitFor("error 4101"));
    delegate_->events.clear();
    proxy->send("openWebApp:", {platform::PlistValue(std::int64_t{3})});  // wrong class: refused here
    EXPECT_TRUE(waitFor("error 4101"));
    delegate_->events.clear();
    proxy->send("quitApp");  // not in the interface at all: refused here
    EXPECT_TRUE(waitFor("error 4101"));

    bool echoed = false;
    proxy->send(xpcping::kEchoSelector, {platform::PlistValue("hello")},
                [&](std::vector<platform::PlistValue> values) {
                    echoed = values == std::vector<platform::PlistValue>{platform::PlistValue("hello")};
                });
    EXPECT_TRUE(env_.runUntil([&] { return echoed; }));
    EXPECT_TRUE(ping());
}

TEST(MachServiceXPCClientError, CodesAreCasePositionsWhateverTheText) {
    using Error = MachServiceXPCClient::Error;
    EXPECT_EQ(Error(Error::invalidState{"connected(connection: x)"}).errorCode(), 0);
    EXPECT_EQ(Error(Error::invalidState{"disconnected"}).errorMessage(), "Invalid state: disconnected");
    EXPECT_EQ(Error(Error::proxyUnavailable{}).errorCode(), 1);
    EXPECT_EQ(Error(Error::proxyUnavailable{}).errorMessage(), "Proxy is unavailable.");
    EXPECT_EQ(Error::fromRawValue(0), Error(Error::invalidState{""}));
    EXPECT_EQ(Error::fromRawValue(1), Error(Error::proxyUnavailable{}));
    EXPECT_FALSE(Error::fromRawValue(2));
    EXPECT_EQ(Error(Error::proxyUnavailable{}).description(),
              "Error Domain=Error Code=1 \"Proxy is unavailable.\" UserInfo=[\"NSDebugDescription\": \"Proxy "
              "is unavailable.\"]");
}

}  // namespace
