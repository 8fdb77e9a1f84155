// The task runtime under lifetimes: executors destroyed with work pending or tasks suspended on them,
// timers due after their executor is gone, and tasks still suspended when their TaskEnvironment ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/runtime/Continuation.h"
#include "Platform/runtime/DispatchQueue.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Sleep.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/runtime/TaskGroup.h"
#include "Platform/runtime/ThreadPool.h"

using namespace std::chrono_literals;

namespace {

TEST(SerialExecutor, AJobThatDestroysItsExecutorDropsTheJobsQueuedBehindIt) {
    rt::TaskEnvironment env;
    auto serial = std::make_unique<rt::SerialExecutor>("doomed");
    bool laterRan = false;
    serial->post([&] {
        serial.reset();
        throw std::runtime_error("gone");  // reported under the label of the executor it destroyed
    });
    serial->post([&] { laterRan = true; });
    env.runUntilIdle();
    EXPECT_FALSE(laterRan);
    ASSERT_EQ(env.diagnostics().size(), 1u);
    EXPECT_NE(env.diagnostics()[0].find("doomed"), std::string::npos);
}

// A task suspended so that it resumes on `doomed`; the executor is destroyed first. The task is then
// dropped with a report, its frames (and what they hold) destroyed, and its handle ends as cancelled.
struct Suspension {
    const char* name;
    std::function<rt::Task<void>(std::shared_ptr<int> held, rt::SerialExecutor& doomed)> start;
    std::function<void(rt::TaskEnvironment&)> afterDestroying;
};

std::optional<rt::CheckedContinuation<void>> parked;
rt::Executor* elsewhere = nullptr;  // an executor that stays

rt::Task<void> parkedWait() {
    co_await rt::withCheckedContinuation<void>("parked",
                                               [](rt::CheckedContinuation<void> c) { parked.emplace(c); });
}

class ResumingIntoADestroyedExecutor : public testing::TestWithParam<Suspension> {};

TEST_P(ResumingIntoADestroyedExecutor, DropsTheTaskAndReportsIt) {
    rt::TaskEnvironment env;
    elsewhere = &env.main();
    auto doomed = std::make_unique<rt::SerialExecutor>("doomed");
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    parked.reset();
    auto handle = rt::spawn(env.main(), GetParam().start(std::move(held), *doomed), "victim");
    if (std::string(GetParam().name) == "hop") {
        env.main().runUntilIdle();  // the hop is queued on `doomed`, not run yet
    } else {
        env.runUntilIdle();
    }
    ASSERT_FALSE(handle.isDone());
    doomed.reset();
    GetParam().afterDestroying(env);
    env.runUntilIdle();
    parked.reset();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), rt::CancellationError);
    EXPECT_TRUE(watch.expired()) << "the dropped task's frames are destroyed";
    EXPECT_EQ(env.diagnostics(),
              std::vector<std::string>{"task victim dropped: an executor it was to resume on is gone"});
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfSuspension, ResumingIntoADestroyedExecutor,
    testing::Values(Suspension{"sleep",
                               [](std::shared_ptr<int> held, rt::SerialExecutor& doomed) -> rt::Task<void> {
                                   co_await rt::hopTo(doomed);
                                   co_await rt::sleepFor(1s);
                                   ADD_FAILURE() << "resumed on a destroyed executor " << *held;
                               },
                               [](rt::TaskEnvironment& env) { env.advance(2s); }},
                    Suspension{"continuation",
                               [](std::shared_ptr<int> held, rt::SerialExecutor& doomed) -> rt::Task<void> {
                                   co_await rt::hopTo(doomed);
                                   co_await parkedWait();
                                   ADD_FAILURE() << "resumed on a destroyed executor " << *held;
                               },
                               [](rt::TaskEnvironment&) { parked->resume(); }},
                    Suspension{"task await",
                               [](std::shared_ptr<int> held, rt::SerialExecutor& doomed) -> rt::Task<void> {
                                   co_await rt::hopTo(doomed);
                                   // The awaited task moves elsewhere and ends there; its awaiter is to
                                   // resume on `doomed`.
                                   co_await []() -> rt::Task<void> {
                                       co_await rt::hopTo(*elsewhere);
                                       co_await parkedWait();
                                   }();
                                   ADD_FAILURE() << "resumed on a destroyed executor " << *held;
                               },
                               [](rt::TaskEnvironment&) { parked->resume(); }},
                    Suspension{"hop",
                               [](std::shared_ptr<int> held, rt::SerialExecutor& doomed) -> rt::Task<void> {
                                   co_await rt::hopTo(doomed);
                                   ADD_FAILURE() << "resumed on a destroyed executor " << *held;
                               },
                               [](rt::TaskEnvironment&) {}}),
    [](const testing::TestParamInfo<Suspension>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(TaskEnvironment, EndingDestroysTheTasksStillSuspendedAndWhatTheyHold) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::optional<rt::CheckedContinuation<void>> outlives;
    {
        rt::TaskEnvironment env;
        auto sleeping = []([[maybe_unused]] std::shared_ptr<int> h) -> rt::Task<void> {
            co_await rt::sleepFor(1h);
        };
        auto waiting = [&]([[maybe_unused]] std::shared_ptr<int> h) -> rt::Task<void> {
            co_await rt::withCheckedContinuation<void>(
                "outlives", [&](rt::CheckedContinuation<void> c) { outlives.emplace(c); });
        };
        auto sleeper = rt::spawn(env.main(), sleeping(held));
        rt::spawn(env.main(), waiting(held));
        // Awaiting another suspended task's handle, and a task group's next child.
        rt::spawn(env.main(),
                  [](rt::TaskHandle<void> other, [[maybe_unused]] std::shared_ptr<int> h) -> rt::Task<void> {
                      co_await other.value();
                  }(sleeper, held));
        rt::spawn(env.main(), []([[maybe_unused]] std::shared_ptr<int> h) -> rt::Task<void> {
            co_await rt::withThrowingTaskGroup<void>(
                [](rt::ThrowingTaskGroup<void>& group) -> rt::Task<void> {
                    group.addTask([]() -> rt::Task<void> { co_await rt::sleepFor(1h); }());
                    co_await group.next();
                });
        }(held));
        held.reset();
        env.advance(1s);
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired()) << "every suspended frame was destroyed with the environment";
    outlives->resume();  // the task it belonged to is gone: ignored, not a crash
    outlives.reset();
}

TEST(Clock, AJobDueAfterItsExecutorIsGoneIsDropped) {
    rt::TaskEnvironment env;
    bool ran = false;
    {
        rt::SerialExecutor gone("gone");
        env.clock().scheduleAfter(1s, gone, [&] { ran = true; });
    }
    env.advance(2s);
    EXPECT_FALSE(ran);
}

TEST(DispatchTimerSource, TicksOfTheRealClockMayBeUnderWayWhileTheSourceAndItsQueueGo) {
    rt::ThreadPool pool(2);
    auto& clock = rt::SystemClock::shared();
    for (int round = 0; round < 200; ++round) {
        rt::DispatchQueue queue("ticks", &pool, &clock);
        rt::DispatchTimerSource timer(queue, &clock);
        std::atomic<int> ticks{0};
        timer.setEventHandler([&] { ++ticks; });
        timer.schedule(clock.now(), std::chrono::microseconds(20));
        timer.resume();
        while (ticks.load() == 0) std::this_thread::yield();
    }  // source, then queue, go while the clock thread may be posting the next tick
}

}  // namespace
