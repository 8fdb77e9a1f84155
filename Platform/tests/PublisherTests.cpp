#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/foundation/publisher/CurrentValueSubject.h"
#include "Platform/runtime/TaskEnvironment.h"

using platform::Cancellable;
using platform::CurrentValueSubject;

namespace {

TEST(CurrentValueSubjectTest, DeliversCurrentThenEverySentValueInOrder) {
    CurrentValueSubject<int> subject(1);
    std::vector<int> first, second;
    auto a = subject.sink([&](const int& v) { first.push_back(v); });
    subject.send(2);
    auto b = subject.sink([&](const int& v) { second.push_back(v); });
    subject.send(3);
    a.cancel();
    subject.send(4);
    EXPECT_EQ(first, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(second, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(subject.value(), 4);
    EXPECT_EQ(subject.subscriberCount(), 1u);
}

TEST(CurrentValueSubjectTest, SubscriberMayCancelAndSendFromItsCallback) {
    CurrentValueSubject<int> subject(0);
    std::vector<int> seen;
    Cancellable token;
    token = subject.sink([&](const int& v) {
        seen.push_back(v);
        if (v == 1) subject.send(2);  // re-entrant send reaches this subscriber too
        if (v == 2) token.cancel();
    });
    subject.send(1);
    subject.send(3);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(CurrentValueSubjectTest, ExecutorSubscribersReceiveOnTheirExecutorUntilCancelled) {
    rt::TaskEnvironment env;
    CurrentValueSubject<std::string> subject("a");
    std::vector<std::string> seen;
    auto token = subject.sink(env.main(), [&](const std::string& v) {
        EXPECT_TRUE(env.main().isCurrent());
        seen.push_back(v);
    });
    subject.send("b");
    EXPECT_TRUE(seen.empty());
    env.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    subject.send("c");
    token.cancel();  // the queued delivery is dropped
    env.runUntilIdle();
    EXPECT_EQ(seen.size(), 2u);
}

// An executor whose post() takes a while: a subscription that ends meanwhile must not return before the
// post is done (the subscriber's executor may go as soon as its token ended).
TEST(CurrentValueSubjectTest, EndingASubscriptionWaitsForAPostUnderWay) {
    struct SlowExecutor : rt::Executor {
        std::atomic<bool> posting{false};
        std::atomic<bool> ended{false};
        std::atomic<bool> postedAfterEnd{false};
        void post(rt::Job) override {
            posting = true;
            for (int i = 0; i < 50 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (ended) postedAfterEnd = true;
        }
    } executor;
    CurrentValueSubject<int> subject(0);
    auto token = subject.sink(executor, [](const int&) {});
    executor.posting = false;
    std::thread sender([&] { subject.send(1); });
    while (!executor.posting) std::this_thread::yield();
    token.cancel();
    executor.ended = true;
    sender.join();
    EXPECT_FALSE(executor.postedAfterEnd.load());
}

TEST(CurrentValueSubjectTest, TokensInASetEndWhenErasedOrDestroyed) {
    CurrentValueSubject<int> subject(0);
    int calls = 0;
    {
        platform::CancellableSet set;
        set.insert(subject.sink([&](const int&) { ++calls; }));
        set.insert(subject.sink([&](const int&) { ++calls; }));
        EXPECT_EQ(set.size(), 2u);
        subject.send(1);
        set.erase(set.begin());
        subject.send(2);
    }
    subject.send(3);
    EXPECT_EQ(calls, 2 + 2 + 1);
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(CurrentValueSubjectTest, SendersOnManyThreadsAreSafe) {
    CurrentValueSubject<int> subject(0);
    std::atomic<int> received{0};
    auto token = subject.sink([&](const int&) { ++received; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) subject.send(i);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(received.load(), 1 + 4000);
}

}  // namespace
