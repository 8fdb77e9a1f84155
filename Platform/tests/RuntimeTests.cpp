// The task runtime: tasks and executors, serial executors, virtual-time sleeps, cancellation, spawned tasks,
// continuations and task groups, driven on the test thread by TaskEnvironment.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/runtime/Continuation.h"
#include "Platform/runtime/RunLoop.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Sleep.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/runtime/TaskGroup.h"
#include "Platform/runtime/ThreadPool.h"

using namespace std::chrono_literals;

namespace {

rt::Task<int> value(int v) {
    co_return v;
}

rt::Task<int> failing() {
    throw std::runtime_error("boom");
    co_return 0;
}

rt::Task<int> sum() {
    co_return co_await value(40) + co_await value(2);
}

TEST(Task, ValuesAndErrorsReachTheAwaiter) {
    rt::TaskEnvironment env;
    EXPECT_EQ(env.run(sum()), 42);
    EXPECT_THROW(env.run(failing()), std::runtime_error);
    auto catching = []() -> rt::Task<std::string> {
        try {
            co_await failing();
        } catch (const std::exception& e) {
            co_return e.what();
        }
        co_return "";
    };
    EXPECT_EQ(env.run(catching()), "boom");
}

// A serialised object: its calls run on its own executor, one at a time, and may interleave only while
// one of them is suspended.
class Counter {
  public:
    Counter() : executor_("Counter") {}

    rt::Task<int> incrementSlowly(rt::Duration pause) {
        co_await rt::hopTo(executor_);
        EXPECT_TRUE(executor_.isCurrent());
        const int before = value_;
        log_.push_back("enter " + std::to_string(before));
        co_await rt::sleepFor(pause);
        EXPECT_TRUE(executor_.isCurrent());  // back on the object's executor after the sleep
        value_ = before + 1;                 // a lost update shows that two calls overlapped
        log_.push_back("leave " + std::to_string(value_));
        co_return value_;
    }

    rt::SerialExecutor executor_;
    int value_ = 0;
    std::vector<std::string> log_;
};

TEST(SerialExecutor, CallsResumeTheCallerOnItsOwnExecutorAndInterleaveOnlyWhileSuspended) {
    rt::TaskEnvironment env;
    Counter counter;
    auto caller = [&]() -> rt::Task<int> {
        EXPECT_TRUE(env.main().isCurrent());
        const int result = co_await counter.incrementSlowly(1s);
        EXPECT_TRUE(env.main().isCurrent());
        co_return result;
    };
    auto first = rt::spawn(env.main(), caller());
    auto second = rt::spawn(env.main(), counter.incrementSlowly(2s));
    env.advance(3s);
    ASSERT_TRUE(first.isDone() && second.isDone());
    // Both entered before either left: calls are re-entrant at suspension points, as serialised objects are.
    EXPECT_EQ(counter.log_, (std::vector<std::string>{"enter 0", "enter 0", "leave 1", "leave 1"}));
}

TEST(SerialExecutor, RunsJobsOneAtATimeInOrderOnRealThreads) {
    rt::ThreadPool pool(4);
    rt::SerialExecutor serial("stress", &pool);
    std::vector<int> seen;
    std::atomic<int> concurrent{0};
    std::atomic<bool> overlapped{false};
    constexpr int kJobs = 20000;
    for (int i = 0; i < kJobs; ++i) {
        serial.post([&, i] {
            if (concurrent.fetch_add(1) != 0) overlapped = true;
            seen.push_back(i);
            concurrent.fetch_sub(1);
        });
    }
    serial.sync([] {});  // every earlier job has run once this returns
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), std::size_t(kJobs));
    for (int i = 0; i < kJobs; ++i) ASSERT_EQ(seen[i], i);
}

TEST(Sleep, WakesAtTheDeadlineOfVirtualTime) {
    rt::TaskEnvironment env;
    std::vector<int> order;
    auto sleeper = [&](int id, rt::Duration d) -> rt::Task<void> {
        co_await rt::sleepFor(d);
        order.push_back(id);
    };
    rt::spawn(env.main(), sleeper(1, 3s));
    rt::spawn(env.main(), sleeper(2, 1s));
    env.advance(999ms);
    EXPECT_TRUE(order.empty());
    env.advance(1ms);
    EXPECT_EQ(order, std::vector<int>{2});
    env.advance(2s);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(Cancellation, EndsASleepAtOnceAndReachesAwaitedChildren) {
    rt::TaskEnvironment env;
    auto child = []() -> rt::Task<void> { co_await rt::sleepFor(1h); };
    auto parent = [&]() -> rt::Task<void> { co_await child(); };
    auto handle = rt::spawn(env.main(), parent());
    env.advance(1s);
    const auto before = env.now();
    handle.cancel();
    env.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(env.now(), before);
    EXPECT_THROW(handle.get(), rt::CancellationError);
    EXPECT_EQ(env.clock().pendingTimerCount(), 0u);

    // A task cancelled before it sleeps does not sleep at all.
    auto late = rt::spawn(env.main(), child());
    late.cancel();
    env.runUntilIdle();
    EXPECT_THROW(late.get(), rt::CancellationError);
    EXPECT_TRUE(env.diagnostics().empty()) << "cancellation is not an error worth reporting";
}

TEST(Cancellation, RacesWithTimersOnRealThreadsResumeEachSleepExactlyOnce) {
    rt::ThreadPool pool(4);
    rt::Runtime runtime{pool, pool, rt::SystemClock::shared()};
    rt::ScopedRuntime scope(runtime);
    std::atomic<int> woke{0}, cancelled{0};
    auto sleeper = [&](rt::Duration d) -> rt::Task<void> {
        try {
            co_await rt::sleepFor(d);
            ++woke;
        } catch (const rt::CancellationError&) {
            ++cancelled;
        }
    };
    std::vector<rt::TaskHandle<void>> handles;
    constexpr int kTasks = 2000;
    for (int i = 0; i < kTasks; ++i) {
        handles.push_back(rt::spawn(pool, sleeper(std::chrono::microseconds(i % 50))));
        if (i % 2) handles.back().cancel();  // races with the timer's own firing
    }
    std::atomic<int> ended{0};
    std::mutex mutex;
    std::condition_variable allEnded;
    for (auto& handle : handles) {
        handle.onComplete([&] {
            if (++ended == kTasks) {
                std::lock_guard lock(mutex);
                allEnded.notify_all();
            }
        });
    }
    std::unique_lock lock(mutex);
    allEnded.wait(lock, [&] { return ended.load() == kTasks; });
    EXPECT_EQ(woke + cancelled, kTasks);
    EXPECT_GE(cancelled.load(), 1);
}

TEST(Spawn, AnErrorNobodyReadsIsReportedOnce) {
    rt::TaskEnvironment env;
    rt::spawn(env.main(), failing(), "loader");  // handle dropped at once
    env.runUntilIdle();
    {
        auto kept = rt::spawn(env.main(), failing(), "kept");
        env.runUntilIdle();
    }  // dropped unread after it ended
    auto read = rt::spawn(env.main(), failing(), "read");
    env.runUntilIdle();
    EXPECT_THROW(read.get(), std::runtime_error);
    const auto reports = env.diagnostics();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("loader"), std::string::npos);
    EXPECT_NE(reports[0].find("boom"), std::string::npos);
    EXPECT_NE(reports[1].find("kept"), std::string::npos);
}

TEST(Continuation, ResumesOnceFromAnyThreadAndReportsMisuse) {
    rt::TaskEnvironment env;
    rt::ThreadPool otherThreads(2);
    auto fromOtherThread = [&]() -> rt::Task<int> {
        co_return co_await rt::withCheckedContinuation<int>(
            "fetch", [&](rt::CheckedContinuation<int> c) { otherThreads.post([c] { c.resume(7); }); });
    };
    auto handle = rt::spawn(env.main(), fromOtherThread());
    while (!handle.isDone()) env.runUntilIdle();  // the resume arrives from the pool thread
    EXPECT_EQ(handle.get(), 7);

    auto twice = []() -> rt::Task<int> {
        co_return co_await rt::withCheckedContinuation<int>("twice", [](rt::CheckedContinuation<int> c) {
            c.resume(1);
            c.resume(2);
        });
    };
    EXPECT_EQ(env.run(twice()), 1);
    auto dropped = []() -> rt::Task<void> {
        co_await rt::withCheckedContinuation<void>("dropped", [](rt::CheckedContinuation<void>) {});
    };
    EXPECT_THROW(env.run(dropped()), rt::ContinuationDroppedError);
    const auto reports = env.diagnostics();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "twice tried to resume its continuation more than once");
    EXPECT_EQ(reports[1], "dropped leaked its continuation without resuming it");
}

TEST(Continuation, ABodyThatThrowsEndsTheWaitWithItsErrorAndResumesNothingLater) {
    rt::TaskEnvironment env;
    auto throwing = [&]() -> rt::Task<rt::Duration> {
        try {
            co_await rt::withCheckedContinuation<int>(
                "throwing", [](rt::CheckedContinuation<int>) { throw std::runtime_error("body failed"); });
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "body failed");
        }
        const auto before = env.now();
        co_await rt::sleepFor(1s);  // a stray second resume would end this at once
        co_return env.now() - before;
    };
    EXPECT_EQ(env.run(throwing()), 1s);

    // A body that resumed before throwing: the value stands and the error is reported.
    auto resumedFirst = []() -> rt::Task<int> {
        co_return co_await rt::withCheckedContinuation<int>("late throw", [](rt::CheckedContinuation<int> c) {
            c.resume(3);
            throw std::runtime_error("after resume");
        });
    };
    EXPECT_EQ(env.run(resumedFirst()), 3);
    ASSERT_EQ(env.diagnostics().size(), 1u);
    EXPECT_NE(env.diagnostics()[0].find("after resume"), std::string::npos);
}

TEST(Spawn, AThrowingCompletionCallbackIsReportedAndTheOthersStillRun) {
    rt::TaskEnvironment env;
    auto handle = rt::spawn(env.main(), value(1), "watched");
    bool secondRan = false;
    handle.onComplete([] { throw std::runtime_error("callback failed"); });
    handle.onComplete([&] { secondRan = true; });
    env.runUntilIdle();
    EXPECT_TRUE(secondRan);
    ASSERT_EQ(env.diagnostics().size(), 1u);
    EXPECT_NE(env.diagnostics()[0].find("callback failed"), std::string::npos);
    EXPECT_NE(env.diagnostics()[0].find("watched"), std::string::npos);
}

TEST(TaskGroup, FirstResultWinsAndTheGroupWaitsForEveryChild) {
    rt::TaskEnvironment env;
    std::vector<std::string> ended;
    auto worker = [&](std::string name, rt::Duration d) -> rt::Task<std::string> {
        try {
            co_await rt::sleepFor(d);
        } catch (const rt::CancellationError&) {
            ended.push_back(name + " cancelled");
            throw;
        }
        ended.push_back(name);
        co_return name;
    };
    auto race = [&]() -> rt::Task<std::string> {
        co_return co_await rt::withThrowingTaskGroup<std::string>(
            [&](rt::ThrowingTaskGroup<std::string>& group) -> rt::Task<std::string> {
                group.addTask(worker("slow", 5s));
                group.addTask(worker("fast", 1s));
                auto first = co_await group.next();
                group.cancelAll();
                co_return *first;
            });
    };
    const auto start = env.now();
    EXPECT_EQ(env.run(race()), "fast");
    EXPECT_EQ(env.now() - start, 1s);
    EXPECT_EQ(ended, (std::vector<std::string>{"fast", "slow cancelled"}));
}

TEST(TaskGroup, CancellingTheParentCancelsTheChildren) {
    rt::TaskEnvironment env;
    auto waitForever = []() -> rt::Task<int> {
        co_return co_await rt::withThrowingTaskGroup<int>(
            [](rt::ThrowingTaskGroup<int>& group) -> rt::Task<int> {
                group.addTask([]() -> rt::Task<int> {
                    co_await rt::sleepFor(1h);
                    co_return 1;
                }());
                co_return *co_await group.next();
            });
    };
    auto handle = rt::spawn(env.main(), waitForever());
    env.advance(1s);
    handle.cancel();
    env.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), rt::CancellationError);
}

TEST(TaskEnvironment, RunThrowsWhenTheTaskCanNeverEnd) {
    rt::TaskEnvironment env;
    std::optional<rt::CheckedContinuation<void>> parked;
    auto stuck = [&]() -> rt::Task<void> {
        co_await rt::withCheckedContinuation<void>(
            "parked", [&](rt::CheckedContinuation<void> c) { parked.emplace(c); });
    };
    EXPECT_THROW(env.run(stuck()), std::runtime_error);
    parked->resume();
    env.runUntilIdle();
}

}  // namespace

TEST(TaskEnvironment, RunUntilWaitsBoundedForWorkPostedByRealThreads) {
    rt::TaskEnvironment env;
    std::atomic<bool> delivered{false};
    std::thread other([&] { env.main().post([&] { delivered = true; }); });
    EXPECT_TRUE(env.runUntil([&] { return delivered.load(); }));
    other.join();
    std::atomic<bool> pooled{false};
    std::thread poster([&] { env.pool().post([&] { pooled = true; }); });
    EXPECT_TRUE(env.runUntil([&] { return pooled.load(); }));
    poster.join();

    // Nothing will ever come: the wait gives up at its bound and says so.
    EXPECT_FALSE(env.runUntil([] { return false; }, 20ms));
}

namespace {

// Runs `loop` on a thread of its own; true when that run() ended within `bound` (else it is quit so the
// thread can be joined).
bool runEndsWithin(rt::RunLoop& loop, std::chrono::milliseconds bound) {
    std::promise<void> ended;
    auto future = ended.get_future();
    std::thread runner([&] {
        loop.run();
        ended.set_value();
    });
    const bool inTime = future.wait_for(bound) == std::future_status::ready;
    if (!inTime) loop.quit();
    runner.join();
    return inTime;
}

}  // namespace

// A termination signal may ask the main loop to quit while the program is still starting: the request is
// kept until run() sees it, and each run() takes one request.
TEST(RunLoop, AQuitBeforeRunEndsThatRunAtOnceAndIsTakenByIt) {
    rt::RunLoop loop;
    std::atomic<int> ran{0};
    loop.post([&] { ++ran; });
    loop.quit();
    loop.quit();  // asked twice, still one request
    EXPECT_TRUE(runEndsWithin(loop, 5s));

    // The next run() runs until asked again: its jobs run, the last of them quits.
    loop.post([&] { ++ran; });
    loop.post([&] {
        ++ran;
        loop.quit();
    });
    EXPECT_TRUE(runEndsWithin(loop, 5s));
    EXPECT_EQ(ran.load(), 3);

    // A quit from another thread while run() waits for jobs ends it.
    std::thread quitter([&] {
        std::this_thread::sleep_for(10ms);
        loop.quit();
    });
    EXPECT_TRUE(runEndsWithin(loop, 5s));
    quitter.join();
}
