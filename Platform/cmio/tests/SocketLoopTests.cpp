// The camera socket loop as the thread of a whole program: its jobs, its timers and its lazy connections,
// over real sockets and the real clock (waits of a few tens of milliseconds).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/cmio/socket/SocketLoop.h"
#include "Platform/localsocket/SocketIO.h"
#include "Platform/runtime/SerialExecutor.h"

using namespace cmiosocket;
using namespace std::chrono_literals;

namespace {

// What ran, in order, with when and whether on the loop's thread.
struct Record {
    std::string what;
    rt::Instant when;
    bool onLoop = false;
};

// Made before the loop, so that it outlives what the loop's thread still records.
class Recorder {
  public:
    void watch(const SocketLoop& loop) { loop_ = &loop; }
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        records_.push_back({std::move(what), loop_->now(), loop_->onLoopThread()});
        changed_.notify_all();
    }
    // The records once `what` is among them (within 2 s).
    std::vector<Record> waitFor(const std::string& what) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 2s, [&] {
            return std::any_of(records_.begin(), records_.end(),
                               [&](const Record& r) { return r.what == what; });
        });
        return records_;
    }

  private:
    const SocketLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Record> records_;
};

// A connection read directly (no loop) that records the numbers of the messages it hands on, and the peer's
// end.
struct BareConnection {
    BareConnection() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair");
        peer = FileDescriptor(ends[1]);
        connection = std::make_shared<SocketConnection>(FileDescriptor(ends[0]),
                                                        PeerCredentials{::getpid(), ::getuid()});
        connection->onMessage = [this](Message&& message, FileDescriptor) {
            handed.push_back(message.at(0));
        };
    }
    FileDescriptor peer;
    std::shared_ptr<SocketConnection> connection;
    std::vector<std::uint64_t> handed;
};

std::vector<std::string> names(const std::vector<Record>& records) {
    std::vector<std::string> result;
    for (const auto& record : records) result.push_back(record.what);
    return result;
}

Message numbered(std::uint64_t number) {
    Message message;
    message.kind = Kind::released;
    message.fields[0] = number;
    return message;
}

// A connection on the loop whose messages are recorded as "<name><number>", and the peer's end.
struct Peer {
    Peer(SocketLoop& loop, Recorder& recorder, const std::string& name, bool lazy) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair");
        end = FileDescriptor(ends[1]);
        connection = std::make_shared<SocketConnection>(FileDescriptor(ends[0]),
                                                        PeerCredentials{::getpid(), ::getuid()});
        connection->onMessage = [&recorder, name](Message&& message, FileDescriptor) {
            recorder.add(name + std::to_string(message.at(0)));
        };
        connection->onClosed = [&recorder, name] { recorder.add(name + " closed"); };
        connection->setLazy(lazy);
        loop.add(connection);
    }
    void send(std::uint64_t number) {
        const auto bytes = encode(numbered(number));
        ASSERT_EQ(::send(end.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    FileDescriptor end;
    std::shared_ptr<SocketConnection> connection;
};

}  // namespace

TEST(SocketLoop, RunsJobsAndTimersOnItsThreadInOrderAndSyncsQueuesOnItFromItself) {
    Recorder recorder;
    SocketLoop loop("test");
    recorder.watch(loop);
    // The loop is held until everything is set up, and the timers due later are set last: however long
    // this thread is held up by load, they cannot come due before the jobs are posted.
    std::promise<void> setUp;
    loop.post([held = setUp.get_future().share()] { held.wait(); });
    loop.schedule(loop.now() - 1s, loop, [&] { recorder.add("due timer"); });  // posted at once
    loop.post([&] { recorder.add("job"); });
    // A serial queue on the loop, synced from a job of the loop, runs what it holds there: no deadlock.
    rt::SerialExecutor queue("queue", &loop);
    queue.post([&] { recorder.add("queued"); });
    loop.post([&] { queue.sync([&] { recorder.add("synced"); }); });
    const auto soon = loop.now();
    loop.schedule(soon + 20ms, loop, [&] { recorder.add("later timer"); });
    auto cancelled = loop.schedule(soon + 10ms, loop, [&] { recorder.add("cancelled timer"); });
    loop.schedule(soon + 10ms, loop, [&] { recorder.add("timer"); });
    EXPECT_TRUE(cancelled.cancel());
    setUp.set_value();

    const auto records = recorder.waitFor("later timer");
    EXPECT_EQ(names(records),
              (std::vector<std::string>{"due timer", "job", "queued", "synced", "timer", "later timer"}));
    for (const auto& record : records) EXPECT_TRUE(record.onLoop) << record.what;
    ASSERT_EQ(records.size(), 6u);
    EXPECT_GE(records[4].when, soon + 10ms);
    EXPECT_GE(records[5].when, soon + 20ms);
}

TEST(SocketLoop, ALazyConnectionWaitsForTheTurnOfATimerDueSoonOnlyAndItsEndIsSeenAtOnce) {
    constexpr std::uint64_t kLazyMessages = 2 * SocketConnection::kReadBatch + 1;
    struct Case {
        const char* name;
        std::optional<rt::Duration> timerIn;  // a timer of the loop, due this far ahead
        bool readBeforeTheTimer;
    };
    const Case cases[] = {
        {"no timer", std::nullopt, true},
        {"a timer past the lazy limit", 1s, true},
        {"a timer within the lazy limit", 30ms, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        Recorder recorder;
        SocketLoop loop("test");
        recorder.watch(loop);
        Peer lazy(loop, recorder, "lazy", true);
        Peer eager(loop, recorder, "eager", false);
        rt::Instant deadline = rt::Instant::max();
        // Scheduled and sent from a job of the loop, so that its next wait already knows the timer.
        loop.post([&] {
            if (each.timerIn) {
                deadline = loop.now() + *each.timerIn;
                loop.schedule(deadline, loop, [&] { recorder.add("timer"); });
            }
            for (std::uint64_t number = 1; number <= kLazyMessages; ++number) lazy.send(number);
            eager.send(1);
        });
        const std::string lastLazy = "lazy" + std::to_string(kLazyMessages);
        auto records = recorder.waitFor(each.readBeforeTheTimer ? lastLazy : "timer");
        std::vector<std::string> lazyRead;
        for (std::uint64_t number = 1; number <= kLazyMessages; ++number)
            lazyRead.push_back("lazy" + std::to_string(number));
        if (each.readBeforeTheTimer) {
            // Read as it comes (in the order of the connections when both are ready), the timer still due.
            auto read = names(records);
            std::sort(read.begin(), read.end());
            auto expected = lazyRead;
            expected.push_back("eager1");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(read, expected);
        } else {
            // The eager one at once; all the lazy one's messages (more than one read takes) in the timer's
            // turn, in order, before its job.
            auto expected = lazyRead;
            expected.insert(expected.begin(), "eager1");
            expected.push_back("timer");
            EXPECT_EQ(names(records), expected);
            ASSERT_GE(records.size(), 2u);
            EXPECT_LT(records[0].when, deadline);
            EXPECT_GE(records[1].when, deadline) << "read before the timer's turn";
        }

        // The peer goes: seen at once, whatever timer is due.
        loop.post([&] {
            if (each.timerIn)
                loop.schedule(loop.now() + *each.timerIn, loop, [&] { recorder.add("next timer"); });
            lazy.end = {};
        });
        const auto read = names(recorder.waitFor("lazy closed"));
        const auto closed = std::find(read.begin(), read.end(), "lazy closed");
        ASSERT_NE(closed, read.end());
        // (This thread may wake after the next timer's turn, under load: only what came before counts.)
        EXPECT_EQ(std::find(read.begin(), closed, "next timer"), closed) << "the end waited for the timer";
    }
}

// Lazy connections, turn after turn of a timer due soon: every message is read in the timer's turn, whether
// all of them sent (then the loop reads each without asking which have input), some, or none.
TEST(SocketLoop, LazyConnectionsAreReadAtEachTimersTurnWhetherAllSomeOrNoneOfThemSent) {
    Recorder recorder;
    SocketLoop loop("test");
    recorder.watch(loop);
    Peer a(loop, recorder, "a", true);
    Peer b(loop, recorder, "b", true);
    struct Turn {
        bool a, b;
    };
    const Turn turns[] = {{true, true},   {true, true}, {true, true}, {true, false},  {false, true},
                          {false, false}, {true, true}, {true, true}, {false, false}, {true, true}};
    std::size_t seen = 0;
    for (std::size_t k = 0; k < std::size(turns); ++k) {
        SCOPED_TRACE("turn " + std::to_string(k));
        const std::string tick = "tick" + std::to_string(k);
        loop.post([&, k] {
            if (turns[k].a) a.send(k);
            if (turns[k].b) b.send(k);
            loop.schedule(loop.now() + 20ms, loop, [&recorder, tick] { recorder.add(tick); });
        });
        const auto records = names(recorder.waitFor(tick));
        ASSERT_GT(records.size(), seen);
        std::vector<std::string> turn(records.begin() + static_cast<std::ptrdiff_t>(seen), records.end());
        EXPECT_EQ(turn.back(), tick) << "read before the timer's job";
        turn.pop_back();
        std::sort(turn.begin(), turn.end());  // the two connections' order is the kernel's
        std::vector<std::string> expected;
        if (turns[k].a) expected.push_back("a" + std::to_string(k));
        if (turns[k].b) expected.push_back("b" + std::to_string(k));
        EXPECT_EQ(turn, expected);
        seen = records.size();
    }
}

// A connection whose laziness changes while it is on the loop is watched by its new rule from the next turn
// on: one made lazy waits for the turn of a timer due soon, one made eager is read as its input comes.
TEST(SocketLoop, AConnectionWhoseLazinessChangesIsWatchedByItsNewRule) {
    struct Case {
        const char* name;
        bool lazyAtFirst;
    };
    for (const auto& each : {Case{"made lazy", false}, Case{"made eager", true}}) {
        SCOPED_TRACE(each.name);
        Recorder recorder;
        SocketLoop loop("test");
        recorder.watch(loop);
        Peer peer(loop, recorder, "peer", each.lazyAtFirst);
        peer.send(1);  // no timer: read as it comes either way, so the loop watches the connection already
        recorder.waitFor("peer1");
        rt::Instant deadline = rt::Instant::max();
        loop.post([&] {
            peer.connection->setLazy(!each.lazyAtFirst);
            deadline = loop.now() + 30ms;
            loop.schedule(deadline, loop, [&] { recorder.add("timer"); });
            peer.send(2);
        });
        const auto records = recorder.waitFor("timer");
        // Made lazy: read in the timer's turn, before its job; made eager: read before the timer is due.
        EXPECT_EQ(names(records), (std::vector<std::string>{"peer1", "peer2", "timer"}));
        ASSERT_EQ(records.size(), 3u);
        if (!each.lazyAtFirst) {
            EXPECT_GE(records[1].when, deadline) << "read before the timer's turn";
        } else {
            EXPECT_LT(records[1].when, deadline) << "left for the timer's turn";
        }
    }
}

// One batched read of a connection, read directly: what came before the peer's end or a refused message
// is handed on, nothing after it, and whether more may wait is told by a full batch.
TEST(SocketConnection, ABatchedReadHandsOnWhatCameBeforeAnEndOrARefusedMessageAndNothingAfter) {
    enum class Tail { none, end, malformed };
    struct Case {
        const char* name;
        std::uint64_t before;
        Tail tail;
        std::uint64_t after;
        SocketConnection::Read read;
    };
    const Case cases[] = {
        {"fewer than a batch", 3, Tail::none, 0, SocketConnection::Read::empty},
        {"a full batch", SocketConnection::kReadBatch, Tail::none, 0, SocketConnection::Read::message},
        {"messages, then the peer's end", 2, Tail::end, 0, SocketConnection::Read::ended},
        {"a message, a malformed one, two more", 1, Tail::malformed, 2, SocketConnection::Read::ended},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        BareConnection bare;
        auto& peer = bare.peer;
        auto& connection = bare.connection;
        auto& handed = bare.handed;
        auto send = [&](const std::string& bytes) {
            ASSERT_EQ(::send(peer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(bytes.size()));
        };
        std::vector<std::uint64_t> expected;
        for (std::uint64_t number = 1; number <= each.before; ++number) {
            send(encode(numbered(number)));
            expected.push_back(number);
        }
        if (each.tail == Tail::malformed) send("\xff");
        for (std::uint64_t number = 1; number <= each.after; ++number) send(encode(numbered(100 + number)));
        if (each.tail == Tail::end) peer = {};
        EXPECT_EQ(connection->readBatch(), each.read);
        EXPECT_EQ(handed, expected);
    }
}

TEST(SocketLoop, WhatAJobSendsLeavesInOrderBeforeTheLoopWaitsAgain) {
    Recorder recorder;
    SocketLoop loop("test");
    recorder.watch(loop);
    Peer peer(loop, recorder, "peer", false);
    const timeval patience{2, 0};
    ASSERT_EQ(::setsockopt(peer.end.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
    // Plain messages wait for the end of the job's turn and leave as one batch; a droppable one or one with
    // a descriptor takes them along at once (the droppable one in their batch), and so does a send from
    // another thread.
    loop.post([&] {
        peer.connection->send(numbered(1));
        peer.connection->send(numbered(2));
        EXPECT_TRUE(peer.connection->send(numbered(3), -1, /*droppable=*/true));
        peer.connection->send(numbered(4));
        EXPECT_TRUE(peer.connection->send(numbered(5), STDERR_FILENO));
        peer.connection->send(numbered(6));
        recorder.add("sent");
    });
    recorder.waitFor("sent");
    peer.connection->send(numbered(7));
    std::vector<std::vector<std::uint64_t>> datagrams;
    std::vector<std::uint64_t> received;
    while (received.size() < 7) {
        std::vector<std::uint8_t> bytes(kMaxMessage);
        const ssize_t got = ::recv(peer.end.get(), bytes.data(), bytes.size(), 0);
        ASSERT_GT(got, 0) << "message " << received.size() + 1 << " never came";
        datagrams.emplace_back();
        for (const auto& message : decodeAll(bytes.data(), static_cast<std::size_t>(got))) {
            datagrams.back().push_back(message.at(0));
            received.push_back(message.at(0));
        }
    }
    EXPECT_EQ(received, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
    ASSERT_GE(datagrams.size(), 3u);
    EXPECT_EQ(datagrams[0], (std::vector<std::uint64_t>{1, 2, 3})) << "the first three in one datagram";
    EXPECT_EQ(datagrams[1], (std::vector<std::uint64_t>{4})) << "no batch of one";
    EXPECT_EQ(datagrams[2], (std::vector<std::uint64_t>{5})) << "a message with a descriptor alone";
}

// A batch read by a connection: its messages are handed on in order as if each had come alone; a batch
// that is malformed, or holds what no batch may hold, ends the connection after the messages before it.
TEST(SocketConnection, ABatchIsHandedOnAsItsMessagesAndOneHoldingWhatNoBatchMayEndsTheConnection) {
    Message hello;
    hello.kind = Kind::hello;
    Message frame;
    frame.kind = Kind::frame;
    frame.set({1, 2, 3, 4, 5, 6, 7, 1, 1});  // says a descriptor rides along
    Message empty;
    empty.kind = Kind::batch;
    auto batch = [](const std::vector<std::string>& parts) {
        std::size_t size = 0;
        for (const auto& part : parts) size += part.size();
        std::string bytes;
        beginBatch(bytes, size);
        for (const auto& part : parts) bytes += part;
        return bytes;
    };
    const std::string one = encode(numbered(1)), two = encode(numbered(2)), three = encode(numbered(3));
    struct Case {
        const char* name;
        std::string bytes;
        bool withDescriptor;
        std::vector<std::uint64_t> handed;
        SocketConnection::Read read;
    };
    const Case cases[] = {
        {"three messages", batch({one, two, three}), false, {1, 2, 3}, SocketConnection::Read::empty},
        {"a hello in it", batch({one, encode(hello), three}), false, {1}, SocketConnection::Read::ended},
        {"a batch in it", batch({one, batch({two, three})}), false, {1}, SocketConnection::Read::ended},
        {"a frame with a descriptor in it",
         batch({one, encode(frame)}),
         false,
         {1},
         SocketConnection::Read::ended},
        {"a descriptor beside it", batch({one, two}), true, {}, SocketConnection::Read::ended},
        {"nothing in it", encode(empty), false, {}, SocketConnection::Read::ended},
        {"a message cut short in it",
         batch({one, two.substr(0, two.size() - 1)}),
         false,
         {1},
         SocketConnection::Read::ended},
        {"a length it does not have", batch({one, two}) + "x", false, {}, SocketConnection::Read::ended},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        BareConnection bare;
        const int descriptors[] = {STDERR_FILENO};
        ASSERT_TRUE(platform::localsocket::sendAll(bare.peer.get(), each.bytes,
                                                   std::span(descriptors, each.withDescriptor ? 1 : 0), 1s));
        EXPECT_EQ(bare.connection->readBatch(), each.read);
        EXPECT_EQ(bare.handed, each.handed);
    }
}
