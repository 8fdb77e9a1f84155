// The local-socket server over real sockets: silent, trickling and flooding peers never keep a real client
// out; when the server is full the peer idle longest goes, greeted or not, unless its protocol keeps it; the
// first message and each whole request have their deadlines; a peer is who wrote its first message;
// descriptors and packets cross.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>

#include "LocalSocketTestSupport.h"
#include "Platform/localsocket/LogThrottle.h"
#include "Platform/localsocket/SocketAddress.h"
#include "Platform/localsocket/SocketIO.h"

using namespace localsockettest;
using ls::PeerEnd;

namespace {

// Gives each test a folder and a record of its own. Expectations name peers by number: the server
// counts them from 1 in the order they connect.
class LocalSocketServerTest : public ::testing::Test {
  protected:
    std::filesystem::path socketPath() const { return folder_ / "server.sock"; }
    std::unique_ptr<ls::LocalSocketServer> start(ls::LocalSocketServer::Options options,
                                                 int type = SOCK_STREAM) {
        return lineServer(socketPath(), record_, std::move(options), type);
    }
    ls::LocalSocketServer::Options options() { return testOptions(record_); }
    // Absent means that no end was reported, which is also the case for a peer that was detached
    // or ended by stop().
    std::optional<PeerEnd> endOf(std::uint64_t id) {
        std::lock_guard lock(record_.mutex);
        auto found = record_.ended.find(id);
        if (found == record_.ended.end()) return std::nullopt;
        return found->second;
    }
    std::size_t logLinesWith(const std::string& text) {
        std::lock_guard lock(record_.mutex);
        std::size_t count = 0;
        // The comparison adds 0 or 1, so this counts lines, not occurrences within a line.
        for (const auto& line : record_.lines) count += line.find(text) != std::string::npos;
        return count;
    }

    PrivateFolder folder_;
    // Shared with the server's callbacks, hence the mutex taken in the helpers above. As a fixture
    // member it outlives the server, which the tests hold as a local.
    Record record_;
};

TEST_F(LocalSocketServerTest,
       ARealClientIsServedBeforeTheFirstMessageWaitWhileSilentPeersFloodAndOneTrickles) {
    auto server = start(options());  // the defaults: capacity 64, first message within kFirstMessageWait
    std::vector<ls::FileDescriptor> silent;
    // More than the capacity of 64, so these alone cannot all be held and the real client meets a
    // full server.
    for (int i = 0; i < 100; ++i) silent.push_back(connectTo(socketPath()));
    std::atomic<bool> done{false};
    // A trickler: one byte every 1.5 s, never a whole line.
    std::thread trickler([&] {
        auto fd = connectTo(socketPath());
        while (!done) {
            ::send(fd.get(), "x", 1, MSG_NOSIGNAL);
            // 150 sleeps of 10 ms make up the 1.5 s, so the thread notices `done` within about 10
            // ms and the join below is quick.
            for (int i = 0; i < 150 && !done; ++i) ::usleep(10'000);
        }
    });
    // And a loop that keeps opening silent connections, up to 100 of its own at once.
    std::thread flooder([&] {
        std::deque<ls::FileDescriptor> open;
        while (!done) {
            try {
                // Non-blocking, so a full backlog throws at once; the catch backs off for half a
                // millisecond and the flood goes on.
                open.push_back(ls::connectLocalSocket(socketPath(), SOCK_STREAM, true));
            } catch (const platform::PlatformError&) {
                ::usleep(500);
            }
            // Dropping the oldest closes it, which keeps the flood from using up this process's
            // own descriptors.
            if (open.size() > 100) open.pop_front();
        }
    });
    const auto started = std::chrono::steady_clock::now();
    auto client = connectTo(socketPath());
    sendText(client.get(), "hello\n");
    const auto answer = readLine(client.get(), 5s);
    const auto took = std::chrono::steady_clock::now() - started;
    // Both threads are joined before anything is checked, so they end even when no answer came.
    done = true;
    flooder.join();
    trickler.join();
    EXPECT_EQ(answer, "ok:hello");
    // The time limit proves that room was made by eviction: a later answer could owe its place to
    // silent peers running out of time.
    EXPECT_LT(took, ls::kFirstMessageWait) << "served before a silent peer's wait ran out";
    EXPECT_LE(server->peerCount(), 64u);
    EXPECT_GE(logLinesWith("idle longest"), 1u);
}

TEST_F(LocalSocketServerTest, WhenFullThePeerIdleLongestGoesGreetedOrNotUnlessItsProtocolKeepsIt) {
    auto opts = options();
    opts.capacity = 3;
    // Far longer than the test runs, so that no peer ends by its deadline and each end seen is an
    // eviction. The one-hour log interval likewise allows a single line of each kind.
    opts.firstMessageTimeout = 30s;
    opts.logInterval = 1h;
    auto server = start(opts);
    auto a = connectTo(socketPath());  // peer 1, silent
    auto b = connectTo(socketPath());  // peer 2, speaks, then stays idle
    sendText(b.get(), "b\n");
    // Waiting for the answer makes sure the server has handled this peer before the next one
    // connects, which settles who has been idle longest.
    ASSERT_EQ(readLine(b.get()), "ok:b");
    auto c = connectTo(socketPath());  // peer 3, holds something
    sendText(c.get(), "keep\n");
    ASSERT_EQ(readLine(c.get()), "ok:keep");
    auto d = connectTo(socketPath());  // peer 4: the silent peer idle longest (1) goes
    // Each eviction is awaited before the next connection. Peer 4 finds 1, 2 and 3 in the three
    // places and pushes out 1; peer 5 then finds 2, 3 and 4, and 2 has been idle longest among
    // those not kept.
    ASSERT_TRUE(record_.waitFor([&] { return record_.ended.size() == 1; }));
    auto e = connectTo(socketPath());  // peer 5: then the greeted one idle longest (2), never the kept one
    ASSERT_TRUE(record_.waitFor([&] { return record_.ended.size() == 2; }));
    EXPECT_EQ(record_.endOrder, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(endOf(1), PeerEnd::evicted);
    EXPECT_EQ(endOf(2), PeerEnd::evicted);
    EXPECT_TRUE(closedByServer(a.get()));
    EXPECT_TRUE(closedByServer(b.get()));
    // Everyone left is kept; newcomers are then turned away, and the log says so once per interval.
    sendText(d.get(), "keep\n");
    sendText(e.get(), "keep\n");
    ASSERT_EQ(readLine(d.get()), "ok:keep");
    ASSERT_EQ(readLine(e.get()), "ok:keep");
    // Peers 3, 4 and 5 now fill all three places and all are kept, so there is nobody to evict and
    // each newcomer is closed instead.
    for (int i = 0; i < 3; ++i) {
        auto refused = connectTo(socketPath());
        EXPECT_TRUE(closedByServer(refused.get())) << i;
    }
    EXPECT_EQ(logLinesWith("turned a peer away"), 1u);
    EXPECT_EQ(logLinesWith("idle longest"), 1u) << "two evictions, one line";
    sendText(c.get(), "still\n");
    EXPECT_EQ(readLine(c.get()), "ok:still");
}

TEST_F(LocalSocketServerTest, TheFirstMessageAndEachWholeRequestHaveTheirDeadlinesNotEachRead) {
    auto opts = options();
    opts.firstMessageTimeout = 300ms;
    opts.requestTimeout = 400ms;
    auto server = start(opts);
    auto silent = connectTo(socketPath());     // peer 1
    auto trickler = connectTo(socketPath());   // peer 2: a byte every 50 ms, never a whole first message
    auto slowAsker = connectTo(socketPath());  // peer 3: speaks, then trickles its next request
    auto idle = connectTo(socketPath());       // peer 4: speaks, then stays idle
    sendText(slowAsker.get(), "hi\n");
    sendText(idle.get(), "hi\n");
    ASSERT_EQ(readLine(slowAsker.get()), "ok:hi");
    ASSERT_EQ(readLine(idle.get()), "ok:hi");
    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    // One byte every 50 ms puts about six bytes inside the 300 ms limit and eight inside the 400
    // ms one. A deadline that started afresh with each read would never run out here.
    std::thread dripping([&] {
        while (!done) {
            ::send(trickler.get(), "x", 1, MSG_NOSIGNAL);
            ::send(slowAsker.get(), "y", 1, MSG_NOSIGNAL);
            ::usleep(50'000);
        }
    });
    // The outcome is kept and asserted only after the join: a failed ASSERT returns from the test,
    // and destroying a thread that is still joinable terminates the program.
    const bool ended = record_.waitFor([&] { return record_.ended.size() >= 3; }, 3s);
    const auto took = std::chrono::steady_clock::now() - started;
    done = true;
    dripping.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(endOf(1), PeerEnd::firstMessageTimedOut);
    EXPECT_EQ(endOf(2), PeerEnd::firstMessageTimedOut);
    EXPECT_EQ(endOf(3), PeerEnd::requestTimedOut);
    // The longest limit is 400 ms; the rest is slack for a busy machine.
    EXPECT_LT(took, 1500ms);  // the trickles did not extend the deadlines
    // A peer that spoke may stay idle (no idle deadline set) and is still served.
    EXPECT_FALSE(endOf(4).has_value());
    sendText(idle.get(), "again\n");
    EXPECT_EQ(readLine(idle.get()), "ok:again");
    EXPECT_GE(logLinesWith("did not come"), 1u);
}

TEST_F(LocalSocketServerTest, APeerThatNeverReadsItsAnswersIsDroppedAndStallsNoOneElse) {
    auto server = start(options());
    auto deaf = connectTo(socketPath());
    sendText(deaf.get(), "hi\n");
    ASSERT_EQ(readLine(deaf.get()), "ok:hi");
    std::atomic<bool> done{false};
    std::thread asking([&] {  // requests as fast as it can, never reading an answer
        // Each newline ends a request, so one full send holds 65,536 of them. Their unread answers
        // pile up until the server can no longer write to this peer.
        const std::string requests(64 * 1024, '\n');
        while (!done) {
            // EAGAIN only means that this side's buffer is full for now, so the loop tries again;
            // another error means the connection is gone and the thread can stop.
            if (::send(deaf.get(), requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN) {
                return;
            }
        }
    });
    const bool dropped = record_.waitFor([&] { return record_.ended.count(1) == 1; });
    auto client = connectTo(socketPath());
    sendText(client.get(), "hello\n");
    EXPECT_EQ(readLine(client.get(), 2s), "ok:hello");
    done = true;
    asking.join();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(endOf(1), PeerEnd::failed);  // its answer could not be written
}

TEST_F(LocalSocketServerTest, APeerIsTheProcessThatWroteItsFirstMessageAndNoOtherProcessMayWriteForIt) {
    auto server = start(options());
    struct Case {
        const char* name;
        const char* parentWrites;  // before the child
        const char* childWrites;
        bool served;
    };
    const Case cases[] = {
        {"the child writes all", "", "child\n", true},
        {"the parent starts, the child ends the first message", "chi", "ld\n", false},
    };
    // Raised once per connection, so it matches the number the server gives that peer.
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        auto fd = connectTo(socketPath());
        if (*c.parentWrites) {
            sendText(fd.get(), c.parentWrites);
            // The server must have taken the parent as the writer before the child adds its part;
            // otherwise the order in which the two are seen would be left to chance.
            ASSERT_TRUE(record_.waitFor([&] { return record_.writers.count(id) == 1; }));
        }
        // The child inherits the connected socket, so it writes on a connection that its parent
        // opened. It leaves through _exit, which skips the test framework's and the parent's
        // clean-up.
        const pid_t child = ::fork();
        if (child == 0) {
            ::send(fd.get(), c.childWrites, std::strlen(c.childWrites), MSG_NOSIGNAL);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (c.served) {
            EXPECT_EQ(readLine(fd.get()), "ok:child");
            std::lock_guard lock(record_.mutex);
            // The two identities differ here on purpose: the stamp on the message names the child,
            // the credentials from connect time name this process.
            EXPECT_EQ(record_.writers[id], child);
            EXPECT_EQ(record_.connectors[id], ::getpid());
        } else {
            EXPECT_TRUE(closedByServer(fd.get()));
            ASSERT_TRUE(record_.waitFor([&] { return record_.ended.count(id) == 1; }));
            EXPECT_EQ(endOf(id), PeerEnd::anotherWriter);
        }
    }
}

TEST_F(LocalSocketServerTest, TheWritersIdentityHoldsItsProcessThroughAPidfd) {
    ls::LocalSocketServer::Options opts = options();
    // Declared before the server, whose callbacks hold references to both, so they are destroyed
    // after it.
    std::shared_ptr<const ls::PeerIdentity> seen;
    std::mutex mutex;
    struct Keep : ls::PeerHandler {
        std::function<void(ls::LocalPeer&)> onFirst;
        void received(ls::LocalPeer& peer, std::string_view, std::vector<ls::FileDescriptor>) override {
            onFirst(peer);
            peer.send("seen\n");
        }
    };
    ls::LocalSocketServer server(
        ls::bindLocalSocket(socketPath()),
        [&](ls::LocalPeer&) {
            auto handler = std::make_unique<Keep>();
            handler->onFirst = [&](ls::LocalPeer& peer) {
                std::lock_guard lock(mutex);
                // The shared pointer keeps the identity, and with it the pidfd, beyond the
                // callback, so the test can still ask about the process after it has exited.
                seen = peer.identity();
            };
            return handler;
        },
        opts);
    // Holds the child alive: its read returns when the last write end is closed. The child
    // therefore closes its own copy first, or it would wait for itself for ever.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[1]);
        auto fd = connectTo(socketPath());
        sendText(fd.get(), "me\n");
        readLine(fd.get());
        char c;
        [[maybe_unused]] auto got = ::read(ready[0], &c, 1);  // lives until told
        ::_exit(0);
    }
    ::close(ready[0]);
    std::shared_ptr<const ls::PeerIdentity> identity;
    // Looks every 10 ms for about 5 s at most, taking the lock only for the copy so the callback
    // can get in.
    for (int i = 0; i < 500 && !identity; ++i) {
        ::usleep(10'000);
        std::lock_guard lock(mutex);
        identity = seen;
    }
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->pid(), child);
    EXPECT_EQ(identity->uid(), ::getuid());
    EXPECT_TRUE(identity->alive());
    // The child was forked without an exec, so it runs the same executable as this test.
    EXPECT_EQ(identity->executable(), std::filesystem::read_symlink("/proc/self/exe"));
    ::close(ready[1]);
    // The child must be reaped before the next check: an exited process that nobody has waited for
    // still accepts signal 0 and would count as alive.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(identity->alive());
    EXPECT_FALSE(identity->executable().has_value());
}

// Once the writer is known, reads carry its credentials only: no pidfd made and closed for every read.
TEST(SocketIO, StoppingPidfdsKeepsTheCredentialsOfEachRead) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ls::FileDescriptor reader(pair[0]), writer(pair[1]);
    if (!ls::passCredentials(reader.get(), true, true)) GTEST_SKIP() << "the kernel makes no pidfds";
    char buffer[8];
    ASSERT_EQ(::write(writer.get(), "a", 1), 1);
    auto first = ls::receiveFrom(reader.get(), buffer, sizeof buffer);
    ASSERT_EQ(first.size, 1);
    EXPECT_TRUE(first.writer.has_value());
    EXPECT_TRUE(first.writerPidfd);

    // Switched before "b" is written, so the second read shows the new setting: the credentials
    // stay and the pidfd is gone.
    EXPECT_TRUE(ls::passCredentials(reader.get(), true, false));
    ASSERT_EQ(::write(writer.get(), "b", 1), 1);
    auto next = ls::receiveFrom(reader.get(), buffer, sizeof buffer);
    ASSERT_EQ(next.size, 1);
    ASSERT_TRUE(next.writer.has_value());
    EXPECT_EQ(next.writer->pid, ::getpid());
    EXPECT_FALSE(next.writerPidfd);
}

TEST_F(LocalSocketServerTest, SequencedPacketsCarryDescriptorsAndAPacketTooLargeEndsOnlyItsPeer) {
    auto opts = options();
    opts.maxRead = 64;
    opts.maxDescriptors = 2;
    auto server = start(opts, SOCK_SEQPACKET);
    auto client = connectTo(socketPath(), SOCK_SEQPACKET);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int passed[] = {pipeFds[1]};
    // Passing a descriptor gives the receiver a duplicate, so the test can close its own write end
    // and later writes can only go through the server's copy.
    ASSERT_TRUE(ls::sendAll(client.get(), "pipe\n", passed, 1s));
    ::close(pipeFds[1]);
    ASSERT_EQ(readLine(client.get()), "ok:pipe");
    int received = -1;
    {
        std::lock_guard lock(record_.mutex);
        ASSERT_EQ(record_.descriptors[1].size(), 1u);
        // The server runs in this same process, so the number it recorded can be used here
        // directly.
        received = record_.descriptors[1][0];
    }
    ASSERT_EQ(::write(received, "!", 1), 1);  // the descriptor reached the server and works there
    char c = 0;
    ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);
    EXPECT_EQ(c, '!');
    ::close(pipeFds[0]);

    auto big = connectTo(socketPath(), SOCK_SEQPACKET);
    // 101 bytes against a maxRead of 64. A packet is not continued in the next read, so the
    // remainder is lost and the request cannot be completed.
    sendText(big.get(), std::string(100, 'b') + "\n");
    EXPECT_TRUE(closedByServer(big.get()));
    ASSERT_TRUE(record_.waitFor([&] { return record_.ended.count(2) == 1; }));
    EXPECT_EQ(endOf(2), PeerEnd::tooLarge);
    sendText(client.get(), "still\n");
    EXPECT_EQ(readLine(client.get()), "ok:still");
}

TEST_F(LocalSocketServerTest, ADetachedPeerLeavesTheServerAndItsBudgetsAndStopEndsTheRestQuietly) {
    auto opts = options();
    opts.firstMessageTimeout = 200ms;
    auto server = start(opts);
    auto detached = connectTo(socketPath());
    auto staying = connectTo(socketPath());
    sendText(detached.get(), "detach\n");
    sendText(staying.get(), "hi\n");
    ASSERT_EQ(readLine(detached.get()), "detached");
    ASSERT_EQ(readLine(staying.get()), "ok:hi");
    ASSERT_TRUE(record_.waitFor([&] { return true; }));
    // The answer can arrive before the server has let go of the peer, so the count is given up to
    // half a second to settle.
    for (int i = 0; i < 100 && server->peerCount() != 1; ++i) ::usleep(5'000);
    EXPECT_EQ(server->peerCount(), 1u);
    ::usleep(300'000);  // past the first-message deadline: the detached socket is no longer the server's
    char c;
    // An open connection with nothing to read gives -1 and EAGAIN; had the server closed it, recv
    // would return 0.
    EXPECT_EQ(::recv(detached.get(), &c, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    server->stop();
    EXPECT_TRUE(closedByServer(staying.get()));
    std::lock_guard lock(record_.mutex);
    EXPECT_TRUE(record_.ended.empty());  // neither the detached peer nor the stopped one heard `ended`
}

// The CPU time (in clock ticks) the thread `stat` (an open /proc/self/task/<tid>/stat) has used so far.
long threadTicks(int stat) {
    char text[1024] = {};
    // Reading at offset 0 gives fresh figures each time through a descriptor opened earlier. The
    // caller depends on that, as it has no free descriptor left when it measures.
    if (::pread(stat, text, sizeof text - 1, 0) <= 0) return -1;
    const char* fields = std::strrchr(text, ')');  // after the name, which may hold spaces
    long utime = 0, stime = 0;
    // Two characters past the parenthesis is the state, field 3. Skipping eleven fields, 3 to 13,
    // leads to fields 14 and 15, the user and system time.
    if (!fields ||
        std::sscanf(fields + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2)
        return -1;
    return utime + stime;
}

TEST_F(LocalSocketServerTest,
       OutOfDescriptorsTheServerWaitsForThemInsteadOfSpinningAndServesTheWaitingPeerAfter) {
    auto serverOptions = options();
    serverOptions.name = "fd starved";  // its loop thread's name
    auto server = start(std::move(serverOptions));
    int stat = -1;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == "fd starved") stat = ::open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    }
    ASSERT_GE(stat, 0) << "the server's thread was not found";
    // The address and the client's socket are prepared before the descriptors run out, since
    // connect itself needs no new one in this process.
    const auto address = ls::socketAddress(socketPath().string());
    ls::FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Only the soft limit goes down, so it can be raised again without privilege; at most 512 also
    // keeps the filling loop short. The limit holds for the whole process and so for the server's
    // thread.
    const rlimit lowered{std::min<rlim_t>(limit.rlim_cur, 512), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<ls::FileDescriptor> filling;
    // Duplicates until dup fails, which leaves no number free for the server to accept with.
    for (int fd; (fd = ::dup(stat)) >= 0;) filling.emplace_back(fd);
    // A stream connect succeeds as soon as it is queued in the backlog, before the server accepts
    // it.
    ASSERT_EQ(::connect(client.get(), ls::asSockaddr(address), sizeof address), 0);

    // The connection waits in the backlog: the server says once why, and does not poll it in a busy loop.
    {
        std::unique_lock lock(record_.mutex);
        ASSERT_TRUE(record_.changed.wait_for(lock, 5s, [&] {
            return std::any_of(record_.lines.begin(), record_.lines.end(), [](const std::string& line) {
                return line.find("could not take a connection") != std::string::npos;
            });
        }));
    }
    const long before = threadTicks(stat);
    std::this_thread::sleep_for(300ms);
    const long after = threadTicks(stat);
    filling.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ::close(stat);
    ASSERT_GE(before, 0);
    // At the usual 100 ticks a second a spinning thread would use about 30 in 300 ms, so 5
    // separates waiting from spinning.
    EXPECT_LE(after - before, 5) << "the server's thread used " << after - before
                                 << " ticks of 300 ms starved";

    // Descriptors again: the peer that waited is taken and served.
    sendText(client.get(), "hello\n");
    EXPECT_EQ(readLine(client.get()), "ok:hello");
}

TEST(LogThrottle, LetsOneLineThroughPerIntervalAndCountsTheRest) {
    ls::LogThrottle throttle(std::chrono::seconds(10));
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // Starts at a value the throttle would not give here, so the 0 expected below must have been
    // written by admit.
    std::size_t heldBack = 99;
    EXPECT_TRUE(throttle.admit(t0, heldBack));
    EXPECT_EQ(heldBack, 0u);
    EXPECT_FALSE(throttle.admit(t0 + std::chrono::seconds(1), heldBack));
    EXPECT_FALSE(throttle.admit(t0 + std::chrono::seconds(9), heldBack));
    // Exactly one interval after the line let through at t0, which is enough. The lines at 1 s and
    // 9 s were held back, so the count is 2.
    EXPECT_TRUE(throttle.admit(t0 + std::chrono::seconds(10), heldBack));
    EXPECT_EQ(heldBack, 2u);
}

}  // namespace
