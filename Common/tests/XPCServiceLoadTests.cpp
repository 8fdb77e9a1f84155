// The XPC service under silent, slow and hostile peers, each a real process or a real socket: a flood of
// silent connections and a trickler never keep the application out; a hello is small and read before
// anything else; and the peer checked is the process that wrote the hello, so a program that hands its
// connection on through an exec of the allowed executable is refused, as is one in namespaces of its own.
// A flood of hellos never ends the service, however few descriptors it may hold.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <thread>

#include "Common/XPC/XPCBaseProtocol.h"
#include "Common/tests/XPCTestSupport.h"
#include "Platform/localsocket/LocalSocketServer.h"
#include "Platform/localsocket/SocketAddress.h"
#include "Platform/tests/PlatformTestSupport.h"
#include "Platform/xpc/XPCWire.h"

using xpctest::PeerProcess;

namespace {

using namespace std::chrono_literals;
constexpr char kService[] = "app.quolt.test.xpc-load";

class XPCServiceLoadTest : public testing::Test {
  protected:
    PeerProcess& startService(bool onlyXpcPing = true, std::vector<std::string> options = {}) {
        const std::string allowed = onlyXpcPing ? xpctest::xpcPingPath() : std::string();
        std::vector<std::string> arguments{"serve"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(kService);
        if (onlyXpcPing) arguments.push_back(allowed);
        service_ = std::make_unique<PeerProcess>(xpctest::xpcPingPath(), arguments);
        EXPECT_EQ(service_->readLine(), "ready");
        return *service_;
    }
    static platform::localsocket::FileDescriptor silentPeer() {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            try {
                return platform::xpcendpoint::connect(kService);
            } catch (const platform::PlatformError&) {
                ::usleep(1000);  // the backlog is full for a moment
            }
        }
        throw std::runtime_error("cannot connect");
    }

    testsupport::PlatformSandbox sandbox_;
    std::unique_ptr<PeerProcess> service_;
};

TEST_F(XPCServiceLoadTest, SilentPeersFloodingAndATricklerNeverKeepTheApplicationOut) {
    auto& service = startService();
    std::vector<platform::localsocket::FileDescriptor> silent;
    for (int i = 0; i < 100; ++i) silent.push_back(silentPeer());
    std::atomic<bool> done{false};
    std::thread trickler([&] {  // one byte of a hello every 1.5 s
        auto fd = silentPeer();
        while (!done) {
            ::send(fd.get(), "\x10", 1, MSG_NOSIGNAL);
            for (int i = 0; i < 150 && !done; ++i) ::usleep(10'000);
        }
    });
    std::thread flooder([&] {  // keeps re-opening silent connections, up to 100 of its own
        std::deque<platform::localsocket::FileDescriptor> open;
        while (!done) {
            try {
                open.push_back(platform::xpcendpoint::connect(kService));
            } catch (const platform::PlatformError&) {
                ::usleep(500);
            }
            if (open.size() > 100) open.pop_front();
        }
    });
    const auto started = std::chrono::steady_clock::now();
    PeerProcess application(xpctest::xpcPingPath(), {"connect", kService});
    const auto answer = application.readLine(5s);
    const auto took = std::chrono::steady_clock::now() - started;
    done = true;
    flooder.join();
    trickler.join();
    EXPECT_EQ(answer, "pong");
    EXPECT_LT(took, platform::localsocket::kFirstMessageWait) << "served before a silent peer's wait ran out";
    EXPECT_EQ(service.readLine(), "accepted");
}

TEST_F(XPCServiceLoadTest, AHelloLargerThanAHelloIsRefusedBeforeItIsRead) {
    auto& service = startService();
    xpctest::RawPeer stranger(kService);
    const std::uint32_t announced = 512 * 1024;  // a legal frame size, far beyond any hello
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i) header[static_cast<std::size_t>(i)] = static_cast<char>(announced >> (8 * i));
    const auto started = std::chrono::steady_clock::now();
    stranger.write(header + std::string(1000, '\x01'));
    EXPECT_TRUE(stranger.waitForClose());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);  // at once, not at the hello's deadline
    PeerProcess application(xpctest::xpcPingPath(), {"connect", kService});
    EXPECT_EQ(application.readLine(), "pong");
    EXPECT_EQ(service.readLine(), "accepted");
}

// A program connects, forks, and execs the allowed executable in the connecting process; its child then
// says hello. The process that wrote the hello is not the allowed executable: refused.
TEST_F(XPCServiceLoadTest, AnImpostorThatHandsItsConnectionOnThroughAnExecIsRefused) {
    auto& service = startService();
    const auto address =
        platform::localsocket::socketAddress(platform::xpcendpoint::socketPath(kService).string());
    platform::xpcwire::Frame hello;
    hello.text = kService;
    const std::string helloBytes = platform::xpcwire::encodeFrame(hello);
    const std::string allowed = xpctest::xpcPingPath();
    const std::string allowedReal = std::filesystem::canonical(allowed).string();
    int hold[2], result[2];
    ASSERT_EQ(::pipe(hold), 0);
    ASSERT_EQ(::pipe(result), 0);
    const pid_t connecting = ::fork();
    if (connecting == 0) {
        // Only async-signal-safe calls from here on: the test process has threads.
        ::close(hold[1]);
        ::close(result[0]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, platform::localsocket::asSockaddr(address), sizeof address) != 0)
            ::_exit(3);
        const pid_t parent = ::getpid();
        if (::fork() == 0) {
            // Wait until the connecting process runs the allowed executable, then speak for it.
            char proc[64], exe[4096];
            const int length = std::snprintf(proc, sizeof proc, "/proc/%d/exe", static_cast<int>(parent));
            (void)length;
            for (int i = 0; i < 500; ++i) {
                const ssize_t got = ::readlink(proc, exe, sizeof exe - 1);
                if (got == static_cast<ssize_t>(allowedReal.size()) &&
                    std::memcmp(exe, allowedReal.data(), allowedReal.size()) == 0) {
                    break;
                }
                ::usleep(10'000);
            }
            (void)::write(fd, helloBytes.data(), helloBytes.size());
            char answer[5] = {0, 0, 0, 0, 0};
            std::size_t have = 0;
            while (have < sizeof answer) {
                const ssize_t got = ::read(fd, answer + have, sizeof answer - have);
                if (got <= 0) break;
                have += static_cast<std::size_t>(got);
            }
            const char kind = have == sizeof answer ? answer[4] : 0;  // 2 accepted, 3 refused, 0 closed
            (void)::write(result[1], &kind, 1);
            ::_exit(0);
        }
        ::dup2(hold[0], 0);
        char* argv[] = {const_cast<char*>(allowed.c_str()), const_cast<char*>("idle"), const_cast<char*>("-"),
                        nullptr};
        ::execv(allowed.c_str(), argv);
        ::_exit(4);
    }
    ::close(hold[0]);
    ::close(result[1]);
    pollfd ready{result[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10'000), 1);
    char kind = -1;
    ASSERT_EQ(::read(result[0], &kind, 1), 1);
    EXPECT_EQ(kind, static_cast<char>(platform::xpcwire::FrameKind::refused));
    EXPECT_EQ(service.readLine(), "refused 5");  // the peer is not allowed
    ::close(result[0]);
    ::close(hold[1]);  // the connecting process (the allowed executable, idle) ends
    ::waitpid(connecting, nullptr, 0);
}

// Once accepted, a connection speaks for the process that wrote its hello: a message another process writes
// to it (a child that inherited the socket) ends it, unanswered.
TEST_F(XPCServiceLoadTest, AMessageWrittenByAnotherProcessEndsTheConnectionUnanswered) {
    auto& service = startService(/*onlyXpcPing=*/false);
    auto socket = silentPeer();
    platform::xpcwire::Frame hello;
    hello.text = kService;
    const std::string helloBytes = platform::xpcwire::encodeFrame(hello);
    ASSERT_EQ(::send(socket.get(), helloBytes.data(), helloBytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(helloBytes.size()));
    ASSERT_EQ(service.readLine(), "accepted");
    platform::xpcwire::Frame ping;
    ping.kind = platform::xpcwire::FrameKind::message;
    ping.id = 1;
    ping.wantsReply = true;
    ping.text = XPCBaseProtocol::kPingWithSelector;
    const std::string pingBytes = platform::xpcwire::encodeFrame(ping);
    const pid_t child = ::fork();
    if (child == 0) {
        (void)::send(socket.get(), pingBytes.data(), pingBytes.size(), MSG_NOSIGNAL);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {  // until the service closes (or answers, which it must not)
        pollfd ready{socket.get(), POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline || ::poll(&ready, 1, 100) < 0) break;
        char chunk[256];
        const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0) break;
        if (got > 0) received.append(chunk, static_cast<std::size_t>(got));
    }
    platform::xpcwire::FrameReader reader;
    reader.append(reinterpret_cast<const std::uint8_t*>(received.data()), received.size());
    std::vector<platform::xpcwire::FrameKind> kinds;
    while (auto frame = reader.next()) kinds.push_back(frame->kind);
    // Only the acceptance: no reply to the child's ping.
    EXPECT_EQ(kinds, std::vector<platform::xpcwire::FrameKind>{platform::xpcwire::FrameKind::accepted});
    EXPECT_EQ(service.readLine(), "invalidated");
}

}  // namespace

// A program of the user floods the service with hellos while its process may hold few descriptors: every
// hello is judged and refused without a thread of its own, the service goes on, and the application that
// connects meanwhile is served.
TEST_F(XPCServiceLoadTest,
       AFloodOfHellosUnderALowDescriptorLimitNeitherEndsTheServiceNorKeepsTheApplicationOut) {
    auto& service = startService(true, {"--max-descriptors", "160", "--count-refusals"});
    const auto flooding = sandbox_.root() / "xpc-flood";  // not the allowed executable
    std::filesystem::copy_file(xpctest::xpcPingPath(), flooding);
    PeerProcess flood(flooding.string(), {"hello-flood", kService});
    ASSERT_EQ(flood.readLine(), "flooding");
    // Refusals keep coming: the flood is being judged.
    const auto refusals = [&] {
        service.send("refusals");
        const auto line = service.readLine();
        return line && line->rfind("refusals ", 0) == 0 ? std::stol(line->substr(9)) : -1L;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (refusals() < 1000 && std::chrono::steady_clock::now() < deadline) ::usleep(20'000);
    ASSERT_GE(refusals(), 1000L) << "the service ended or stopped judging";

    PeerProcess application(xpctest::xpcPingPath(), {"connect", kService});
    EXPECT_EQ(application.readLine(), "pong");
    EXPECT_TRUE(service.waitForLine("accepted"));
    application.send("ping");
    EXPECT_EQ(application.readLine(), "pong");
    EXPECT_GT(refusals(), 1000L);  // still there, still judging
}

// A writer in a user and pid namespace of its own stamps its hello with the pid of the allowed executable
// it started there: refused, whatever its stamp names.
TEST_F(XPCServiceLoadTest, AWriterInNamespacesOfItsOwnIsRefusedWhateverPidItsHelloNames) {
    auto& service = startService();
    PeerProcess impostor(xpctest::xpcPingPath(), {"ns-impostor", kService, xpctest::xpcPingPath()});
    const auto answer = impostor.readLine();
    ASSERT_TRUE(answer);
    if (answer->rfind("unsupported", 0) == 0)
        GTEST_SKIP() << "this machine gives no unprivileged user and pid namespaces (" << *answer << ")";
    EXPECT_EQ(answer, "refused");
    EXPECT_EQ(service.readLine(), "refused 5");  // the peer is not allowed
    PeerProcess application(xpctest::xpcPingPath(), {"connect", kService});
    EXPECT_EQ(application.readLine(), "pong");
    EXPECT_EQ(service.readLine(), "accepted");
}
