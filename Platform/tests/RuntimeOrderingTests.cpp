// The task runtime's ordering promises: a synchronous call runs after exactly the jobs posted before it,
// the pool never leaves a job waiting behind a blocked one, a serial executor's long queue runs turn after
// turn on one worker without waking another, work already due runs without moving time, and real timers
// count the time the machine is suspended.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/runtime/DispatchQueue.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Sleep.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/runtime/ThreadPool.h"

using namespace std::chrono_literals;

namespace {

// A job that posts its follow-up, `links` times in all.
struct Chain {
    rt::Executor& executor;
    int total;
    std::atomic<int> ran{0};
    void start() {
        executor.post([this] { link(); });
    }
    void link() {
        if (++ran < total) executor.post([this] { link(); });
    }
};

TEST(SerialExecutor, RunsAJobAtOnceOnlyWhenNothingOfItWaitsOrRuns) {
    rt::TaskEnvironment env;
    rt::SerialExecutor serial("at once");
    std::vector<std::string> order;
    // Idle: runs here and now, as the executor's job; what it posts runs later, in order.
    rt::Job first = [&] {
        order.push_back(serial.isCurrent() ? "first on the executor" : "first elsewhere");
        serial.post([&] { order.push_back("posted by first"); });
        rt::Job nested = [&] { order.push_back("nested"); };
        EXPECT_FALSE(serial.runNowIfIdle(nested)) << "the executor is running its job";
    };
    EXPECT_TRUE(serial.runNowIfIdle(first));
    EXPECT_EQ(order, std::vector<std::string>{"first on the executor"});
    // A queued job goes first: the call refuses and leaves its job to be posted behind it.
    rt::Job second = [&] { order.push_back("second"); };
    EXPECT_FALSE(serial.runNowIfIdle(second));
    serial.post(std::move(second));
    env.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"first on the executor", "posted by first", "second"}));
    rt::Job third = [&] { order.push_back("third"); };
    EXPECT_TRUE(serial.runNowIfIdle(third));
    EXPECT_EQ(order.back(), "third");
}

TEST(SerialExecutor, SyncRunsAfterTheJobsPostedBeforeItNotAfterTheirFollowUps) {
    {
        rt::TaskEnvironment env;
        rt::SerialExecutor serial("chained");
        Chain chain{serial, 1000};
        chain.start();
        int seen = -1;
        serial.sync([&] { seen = chain.ran.load(); });
        EXPECT_EQ(seen, 1) << "only the first link was queued before the call";
        env.runUntilIdle();
        EXPECT_EQ(chain.ran.load(), 1000);
    }
    // On real threads the chain may get a few links further before the call is queued, never to its end.
    rt::ThreadPool pool(2);
    rt::SerialExecutor serial("chained", &pool);
    Chain chain{serial, 1'000'000};
    chain.start();
    int seen = -1;
    serial.sync([&] { seen = chain.ran.load(); });
    EXPECT_LT(seen, chain.total);
    serial.sync([&] { chain.ran = chain.total; });  // ends the chain
}

// A job that blocks until another job has run: the pool must run the other one on another worker.
TEST(ThreadPool, AJobQueuedBehindABlockedJobStillRunsOnAnotherWorker) {
    rt::ThreadPool pool(2);
    std::mutex mutex;
    std::condition_variable changed;
    int stuckRounds = 0;
    for (int round = 0; round < 2000; ++round) {
        bool unblocked = false;
        bool finished = false;
        pool.post([&] {
            std::unique_lock lock(mutex);
            // The bound only keeps a broken pool from hanging the test.
            if (!changed.wait_for(lock, 2s, [&] { return unblocked; })) ++stuckRounds;
            finished = true;
            changed.notify_all();
        });
        pool.post([&] {
            std::lock_guard lock(mutex);
            unblocked = true;
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return finished; });
        if (stuckRounds > 0) break;
    }
    EXPECT_EQ(stuckRounds, 0);
}

// Threads of this process, from /proc/self/task.
std::size_t ThreadCount() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator{}));
}

// Workers start as work arrives: an unused pool costs no thread, and as many jobs as the pool has workers
// all run at once (each waits for all the others), so no job waits for a worker that was never started.
TEST(ThreadPool, WorkersStartAsWorkArrivesUpToTheLimit) {
    constexpr int kWorkers = 4;
    // Declared before the pool, so they outlive its workers.
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int timedOut = 0;

    // A thread started and joined first, so a helper thread a sanitizer's runtime starts with the process's
    // first thread (ThreadSanitizer's) is already counted in `before`.
    std::thread([] {}).join();
    const std::size_t before = ThreadCount();
    rt::ThreadPool pool(kWorkers);
    EXPECT_EQ(ThreadCount(), before);
    for (int i = 0; i < kWorkers; ++i) {
        pool.post([&] {
            std::unique_lock lock(mutex);
            ++arrived;
            changed.notify_all();
            // The bound only keeps a broken pool from hanging the test.
            if (!changed.wait_for(lock, 10s, [&] { return arrived >= kWorkers; })) ++timedOut;
            changed.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return arrived == kWorkers || timedOut > 0; });
    }
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(arrived, kWorkers);
    EXPECT_LE(ThreadCount(), before + kWorkers);
}

// Workers start one after another: a burst of short jobs starts only the workers it keeps busy, not one a
// job up to the limit (the bound leaves room for a slow machine that deschedules the workers).
TEST(ThreadPool, ABurstOfShortJobsStartsFewWorkers) {
    constexpr int kLimit = 64;
    constexpr int kJobs = 2000;
    std::atomic<int> ran{0};
    const std::size_t before = ThreadCount();
    {
        rt::ThreadPool pool(kLimit);
        for (int i = 0; i < kJobs; ++i) pool.post([&] { ran.fetch_add(1, std::memory_order_relaxed); });
        EXPECT_LT(ThreadCount() - before, static_cast<std::size_t>(kLimit / 2));
    }
    EXPECT_EQ(ran.load(), kJobs);
}

// What /proc says of one thread of this process: its state letter (field 3 of stat) and how often it went
// to sleep (voluntary context switches).
struct ThreadSleeps {
    char state = '?';
    long sleeps = -1;
};
ThreadSleeps Sleeps(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    ThreadSleeps seen;
    std::ifstream stat(task + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (const auto end = text.rfind(')'); end != std::string::npos && end + 2 < text.size())
        seen.state = text[end + 2];
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) seen.sleeps = std::stol(line.substr(24));
    }
    return seen;
}

// Waits until both threads sleep (a worker spins a little before it sleeps); false after the bound, which
// only keeps a broken pool from hanging the test.
bool BothAsleep(pid_t first, pid_t second) {
    for (int i = 0; i < 5000; ++i) {
        if (Sleeps(first).state == 'S' && Sleeps(second).state == 'S') return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A serial executor with hundreds of jobs queued runs them in turns; each turn ends by posting the next,
// which the worker that ran the turn takes itself: the pool's other worker, asleep, is never woken.
TEST(ThreadPool, ASerialExecutorsNextTurnWakesNoOtherWorker) {
    rt::ThreadPool pool(2);
    // Both workers started (each job waits for the other) and their thread ids known.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<pid_t> workers;
    for (int i = 0; i < 2; ++i) {
        pool.post([&] {
            std::unique_lock lock(mutex);
            workers.push_back(static_cast<pid_t>(::syscall(SYS_gettid)));
            changed.notify_all();
            changed.wait_for(lock, 10s, [&] { return workers.size() == 2; });
        });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return workers.size() == 2; }));
    }
    ASSERT_TRUE(BothAsleep(workers[0], workers[1]));
    const ThreadSleeps before[2] = {Sleeps(workers[0]), Sleeps(workers[1])};

    constexpr int kJobs = 640;  // ten turns
    rt::SerialExecutor serial("turns", &pool);
    std::vector<int> order;
    pid_t ranOn = 0;
    bool done = false;
    serial.post([&] {
        ranOn = static_cast<pid_t>(::syscall(SYS_gettid));
        for (int i = 0; i < kJobs; ++i) {
            serial.post([&, i] {
                order.push_back(i);
                if (i + 1 < kJobs) return;
                std::lock_guard lock(mutex);
                done = true;
                changed.notify_all();
            });
        }
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return done; }));
    }
    ASSERT_EQ(order.size(), std::size_t{kJobs});
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    ASSERT_TRUE(BothAsleep(workers[0], workers[1]));
    const int other = ranOn == workers[0] ? 1 : 0;
    ASSERT_EQ(ranOn, workers[1 - other]);
    EXPECT_EQ(Sleeps(workers[other]).sleeps, before[other].sleeps);
}

TEST(TaskEnvironment, WorkAlreadyDueRunsWithoutMovingTime) {
    rt::TaskEnvironment env;
    rt::DispatchQueue queue("due");
    const auto start = env.now();
    int ran = 0;
    env.clock().schedule(env.now(), env.main(), [&] { ++ran; });
    env.clock().schedule(env.now() - 1s, env.main(), [&] { ++ran; });
    queue.asyncAfter(0s, [&] { ++ran; });
    auto sleeper = [&](rt::Instant until) -> rt::Task<void> {
        co_await rt::sleepUntil(until);
        ++ran;
    };
    rt::spawn(env.main(), sleeper(env.now()));
    rt::spawn(env.main(), sleeper(env.now() - 1h));
    auto zeroSleeper = [&]() -> rt::Task<void> {
        co_await rt::sleepFor(0s);
        ++ran;
    };
    rt::spawn(env.main(), zeroSleeper());
    env.runUntilIdle();
    EXPECT_EQ(ran, 6);
    EXPECT_EQ(env.now(), start);
    EXPECT_EQ(env.clock().pendingTimerCount(), 0u);
}

// Deadlines are on the boot clock; a timer thread waiting on another clock would fire a timer due during a
// suspension of the machine up to its whole span late. The kernel shows which clock a timer waits on.
TEST(SystemClock, ItsTimerThreadWaitsOnTheBootClock) {
    auto& clock = rt::SystemClock::shared();
    clock.scheduleAfter(1h, rt::InlineExecutor::shared(), [] {}).cancel();
    std::vector<int> clocks;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() != "anon_inode:[timerfd]") continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("clockid:", 0) == 0) clocks.push_back(std::stoi(line.substr(8)));
        }
    }
    EXPECT_NE(std::find(clocks.begin(), clocks.end(), CLOCK_BOOTTIME), clocks.end());
}

}  // namespace
