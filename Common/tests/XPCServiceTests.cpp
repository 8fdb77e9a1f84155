// The Mach-service listener, served in this test process (in virtual time), with xpc-ping peers as the
// other processes: accepting, refusals, invalidation, selectors the peer lacks, and peers that send bytes
// out of turn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "Common/XPC/MachServiceXPCService.h"
#include "Common/tests/XPCPingProtocols.h"
#include "Common/tests/XPCTestSupport.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/tests/PlatformTestSupport.h"
#include "Platform/xpc/XPCWire.h"

using testing::HasSubstr;
using xpctest::PeerProcess;

namespace {

constexpr char kService[] = "app.quolt.test.xpc-service";

class RecordingDelegate : public MachServiceXPCServiceDelegate {
  public:
    void connectionWasInterrupted(MachServiceXPCService&) override { record("interrupted"); }
    void connectionWasInvalidated(MachServiceXPCService&) override { record("invalidated"); }
    void connectionDidReceiveError(MachServiceXPCService&, std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const platform::PlatformError& failure) {
            record("error " + std::to_string(failure.code()));
        }
    }
    void serviceAcceptedConnection(MachServiceXPCService&) override { record("accepted"); }
    void serviceRefusedConnectionWithError(MachServiceXPCService&,
                                           const MachServiceXPCService::Error& error) override {
        record("refused " + std::to_string(error.errorCode()));
        std::lock_guard lock(mutex_);
        lastRefusal_ = error.description();
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool saw(const std::string& event) const {
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    std::string lastRefusal() const {
        std::lock_guard lock(mutex_);
        return lastRefusal_;
    }

  private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::string lastRefusal_;
};

class XPCServiceTest : public testing::Test {
  protected:
    // The service lives while it holds a connection: once the peers are gone their connections end, and
    // the service with them, before the environment that runs their queues goes.
    void TearDown() override {
        peers_.clear();
        std::weak_ptr<MachServiceXPCService> service = service_;
        service_.reset();
        EXPECT_TRUE(env_.runUntil([&] { return service.expired(); }));
        env_.runUntilIdle();
    }

    MachServiceXPCService& startService(std::optional<std::string> allowed = xpctest::xpcPingPath(),
                                        platform::XPCProtocolRef peerProtocol = xpcping::clientProtocol(),
                                        bool withDelegate = true) {
        service_ = std::make_shared<MachServiceXPCService>(
            MachServiceXPCService::Configuration{kService,
                                                 std::move(peerProtocol),
                                                 {xpcping::serviceProtocol(), xpcping::makePingObject(true)},
                                                 std::move(allowed)});
        if (withDelegate) service_->setDelegate(delegate_);
        service_->activate();
        return *service_;
    }
    PeerProcess& connectPeer(const std::string& executable = xpctest::xpcPingPath()) {
        peers_.push_back(
            std::make_unique<PeerProcess>(executable, std::vector<std::string>{"connect", kService}));
        return *peers_.back();
    }
    // The peer's next line, driving this side's queues meanwhile (they answer the peer's messages).
    std::optional<std::string> lineFrom(PeerProcess& peer) {
        std::optional<std::string> line;
        bool ended = false;
        env_.runUntil([&] { return (line = peer.tryReadLine(&ended)) || ended; });
        return line;
    }
    bool waitForLine(PeerProcess& peer, const std::string& wanted) {
        while (auto line = lineFrom(peer)) {
            if (*line == wanted) return true;
        }
        return false;
    }
    bool waitFor(const std::string& event) {
        return env_.runUntil([&] { return delegate_->saw(event); });
    }
    // Pings the connected peer through the service's proxy and waits for the answer.
    bool pingPeer() {
        bool answered = false;
        XPCBaseProtocol::pingWith(*service_->proxy(), [&] { answered = true; });
        return env_.runUntil([&] { return answered; });
    }

    testsupport::PlatformSandbox sandbox_;
    rt::TaskEnvironment env_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<MachServiceXPCService> service_;
    std::vector<std::unique_ptr<PeerProcess>> peers_;
};

TEST_F(XPCServiceTest, AcceptsTheAllowedPeerAndReachesItThroughTheProxy) {
    startService();
    auto& peer = connectPeer();
    ASSERT_TRUE(waitFor("accepted"));
    ASSERT_EQ(lineFrom(peer), "pong");  // the peer's ping reached the exported object and came back
    EXPECT_TRUE(pingPeer());
    peer.send("ping");
    EXPECT_EQ(lineFrom(peer), "pong");
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"accepted"});
}

TEST_F(XPCServiceTest, AcceptsWithoutADelegateAndReportsNothing) {
    startService(xpctest::xpcPingPath(), xpcping::clientProtocol(), /*withDelegate=*/false);
    auto& peer = connectPeer();
    ASSERT_EQ(lineFrom(peer), "pong");
    EXPECT_TRUE(pingPeer());
    EXPECT_TRUE(delegate_->events().empty());
}

TEST_F(XPCServiceTest, RefusesASecondPeerWithMultipleConnectionsAndKeepsServingTheFirst) {
    startService();
    auto& first = connectPeer();
    ASSERT_EQ(lineFrom(first), "pong");
    ASSERT_TRUE(waitFor("accepted"));

    auto& second = connectPeer();
    ASSERT_TRUE(waitFor("refused 2"));
    EXPECT_EQ(delegate_->lastRefusal(),
              "Error Domain=Error Code=2 \"Multiple connections are not supported.\" "
              "UserInfo=[\"NSDebugDescription\": \"Multiple connections are not supported.\"]");
    EXPECT_TRUE(waitForLine(second, "invalidated"));  // the refused peer's connection can never be used

    EXPECT_TRUE(pingPeer());  // the proxy is still the first peer's
    first.send("ping");
    EXPECT_EQ(lineFrom(first), "pong");
}

TEST_F(XPCServiceTest, RefusesAForeignExecutableWithoutLettingItTakeTheSlot) {
    startService();
    const auto foreign = sandbox_.root() / "foreign-ping";
    std::filesystem::copy_file(xpctest::xpcPingPath(), foreign);
    auto& stranger = connectPeer(foreign.string());
    ASSERT_TRUE(waitFor("refused 5"));
    EXPECT_EQ(delegate_->lastRefusal(),
              "Error Domain=Error Code=5 \"The peer is not allowed.\" "
              "UserInfo=[\"NSDebugDescription\": \"The peer is not allowed.\"]");
    EXPECT_TRUE(waitForLine(stranger, "invalidated"));

    auto& peer = connectPeer();  // the slot is still free for the allowed program
    ASSERT_EQ(lineFrom(peer), "pong");
    EXPECT_TRUE(waitFor("accepted"));
}

TEST_F(XPCServiceTest, APeerThatDiesInvalidatesTheConnectionAndFreesTheSlot) {
    startService();
    auto& first = connectPeer();
    ASSERT_EQ(lineFrom(first), "pong");
    first.kill();
    ASSERT_TRUE(waitFor("invalidated"));
    try {
        service_->proxy();
        ADD_FAILURE() << "a proxy without a connection";
    } catch (const MachServiceXPCService::Error& error) {
        EXPECT_EQ(error.errorCode(), 3);
        EXPECT_EQ(error.errorMessage(), "The proxy is unavailable.");
    }
    auto& second = connectPeer();
    ASSERT_EQ(lineFrom(second), "pong");
    EXPECT_TRUE(pingPeer());
    EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"accepted", "invalidated", "accepted"}));
}

TEST_F(XPCServiceTest, AMessageThePeerDoesNotExportReachesTheErrorHandlerAndTheConnectionGoesOn) {
    // This side believes the peer exports one more method than it does.
    auto believed = std::make_shared<const platform::XPCProtocol>(
        "XPCPingClient", std::vector<platform::XPCMethod>{{"toggleLook", {}, std::nullopt}},
        std::vector<platform::XPCProtocolRef>{XPCBaseProtocol::protocol()});
    startService(xpctest::xpcPingPath(), believed);
    auto& peer = connectPeer();
    ASSERT_EQ(lineFrom(peer), "pong");
    service_->proxy()->send("toggleLook");
    EXPECT_TRUE(waitFor("error 4101"));  // refused by the peer's interface
    service_->proxy()->send("quitApp");  // not in this side's description of the peer either
    EXPECT_TRUE(env_.runUntil([&] {
        const auto events = delegate_->events();
        return std::count(events.begin(), events.end(), "error 4101") == 2;  // refused here, never sent
    }));
    EXPECT_TRUE(pingPeer());
}

TEST_F(XPCServiceTest, ProxyBeforeAnyPeerFailsWithCodeThree) {
    startService();
    try {
        service_->proxy();
        ADD_FAILURE() << "a proxy without a connection";
    } catch (const MachServiceXPCService::Error& error) {
        EXPECT_EQ(error.description(),
                  "Error Domain=Error Code=3 \"The proxy is unavailable.\" "
                  "UserInfo=[\"NSDebugDescription\": \"The proxy is unavailable.\"]");
    }
}

// Bytes out of turn end only the connection that sent them; the service keeps serving its peer.
struct BadBytes {
    const char* name;
    std::string bytes;
};

std::string frameWithLength(std::uint32_t length, const std::string& payload) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i));
    return bytes + payload;
}

std::string helloFor(const std::string& service) {
    platform::xpcwire::Frame hello;
    hello.text = service;
    return platform::xpcwire::encodeFrame(hello);
}

class XPCServiceBadBytesTest : public XPCServiceTest, public testing::WithParamInterface<BadBytes> {};

TEST_P(XPCServiceBadBytesTest, EndOnlyTheConnectionThatSentThem) {
    startService();
    auto& peer = connectPeer();
    ASSERT_EQ(lineFrom(peer), "pong");
    ASSERT_TRUE(waitFor("accepted"));

    xpctest::RawPeer stranger(kService);
    stranger.write(GetParam().bytes);
    EXPECT_TRUE(stranger.waitForClose());

    EXPECT_TRUE(pingPeer());
    peer.send("ping");
    EXPECT_EQ(lineFrom(peer), "pong");
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"accepted"});
}

INSTANTIATE_TEST_SUITE_P(
    Frames, XPCServiceBadBytesTest,
    testing::Values(BadBytes{"oversized", frameWithLength(1024 * 1024 + 1, "")},
                    BadBytes{"empty", frameWithLength(0, "")},
                    BadBytes{"unknownKind", frameWithLength(3, "\x7f\x01\x02")},
                    BadBytes{"truncatedHello", frameWithLength(5, std::string("\x01\x09\x00\x00\x00", 5))},
                    BadBytes{"messageBeforeHello", frameWithLength(2, std::string("\x02\x00", 2))},
                    BadBytes{"helloThenEmpty", helloFor(kService) + frameWithLength(0, "")},
                    BadBytes{"helloThenOversized", helloFor(kService) + frameWithLength(1024 * 1024 + 1, "")},
                    BadBytes{"helloForAnotherService", helloFor("app.quolt.other")}),
    [](const testing::TestParamInfo<BadBytes>& info) { return std::string(info.param.name); });

TEST_F(XPCServiceTest, AnAcceptedPeerThatSendsAMalformedFrameIsInvalidatedAndTheServiceGoesOn) {
    startService(std::nullopt);  // no executable named: the raw peer of this test process is accepted
    xpctest::RawPeer raw(kService);
    platform::xpcwire::Frame hello;
    hello.text = kService;
    raw.write(platform::xpcwire::encodeFrame(hello));
    ASSERT_TRUE(waitFor("accepted"));
    raw.write(frameWithLength(1024 * 1024 + 1, ""));
    ASSERT_TRUE(waitFor("invalidated"));
    std::string answer;
    EXPECT_TRUE(raw.waitForClose(&answer));
    EXPECT_THAT(env_.diagnostics(), testing::Contains(HasSubstr("oversized frame")));

    auto& peer = connectPeer();
    ASSERT_EQ(lineFrom(peer), "pong");
    EXPECT_TRUE(waitFor("accepted"));
    EXPECT_TRUE(pingPeer());
}

TEST(MachServiceXPCServiceError, CodesMessagesAndConstructionFromACode) {
    using Case = MachServiceXPCService::ErrorCase;
    const std::vector<std::pair<Case, std::string>> table = {
        {Case::connectionWasInterrupted, "The connection was interrupted."},
        {Case::connectionWasInvalidated, "The connection was invalidated."},
        {Case::multipleConnections, "Multiple connections are not supported."},
        {Case::proxyIsUnavailable, "The proxy is unavailable."},
        {Case::proxyDoesNotConformToExpectedProtocol, "The proxy does not conform to the expected protocol."},
        {Case::peerIsNotAllowed, "The peer is not allowed."},
    };
    for (std::size_t code = 0; code < table.size(); ++code) {
        const MachServiceXPCService::Error error(table[code].first);
        EXPECT_EQ(error.errorCode(), static_cast<std::int64_t>(code));
        EXPECT_EQ(error.errorMessage(), table[code].second);
        EXPECT_EQ(error.errorDomain(), "Error");
        EXPECT_EQ(MachServiceXPCService::Error::fromRawValue(static_cast<std::int64_t>(code)), error);
    }
    EXPECT_FALSE(MachServiceXPCService::Error::fromRawValue(6));
    EXPECT_FALSE(MachServiceXPCService::Error::fromRawValue(-1));
}

TEST(MachServiceXPCServiceName, OneListenerPerNameAcrossTheProgramAndCheckedNames) {
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    auto configuration = [](std::string name) {
        return MachServiceXPCService::Configuration{
            std::move(name),
            xpcping::clientProtocol(),
            {xpcping::serviceProtocol(), xpcping::makePingObject(true)},
            {}};
    };
    auto first = std::make_shared<MachServiceXPCService>(configuration(kService));
    EXPECT_THROW(std::make_shared<MachServiceXPCService>(configuration(kService)), platform::PlatformError);
    for (const char* bad : {"", "../escape", "a/b", ".hidden", "name with blanks", "a..b"}) {
        EXPECT_THROW(std::make_shared<MachServiceXPCService>(configuration(bad)), platform::PlatformError)
            << bad;
    }
    first.reset();  // gives the name up
    EXPECT_NO_THROW(std::make_shared<MachServiceXPCService>(configuration(kService)));
}

}  // namespace
