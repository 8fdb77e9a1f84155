// The await-with-time-out helper, Retry and TickDebounce, in virtual time.
#include <gtest/gtest.h>

#include "Common/Concurrency/Retry.h"
#include "Common/Concurrency/TickDebounce.h"
#include "Common/Concurrency/TimeoutContinuation.h"
#include "Platform/runtime/TaskEnvironment.h"

using namespace std::chrono_literals;

namespace {

// A body that hands its continuation to a timer, which resumes it `after` later with `result`.
auto resumeLater(rt::TaskEnvironment& env, rt::Duration after,
                 std::function<void(rt::CheckedContinuation<int>)> how) {
    return [&env, after, how](rt::CheckedContinuation<int> continuation) {
        env.clock().scheduleAfter(after, env.pool(), [continuation, how] { how(continuation); });
    };
}

TEST(TimeoutContinuation, ReturnsTheValueWithoutWaitingForTheTimeOut) {
    rt::TaskEnvironment env;
    const auto start = env.now();
    auto call = withCheckedThrowingContinuation<int>(1s, [](rt::CheckedContinuation<int> c) { c.resume(5); });
    EXPECT_EQ(env.run(std::move(call)), 5);
    EXPECT_EQ(env.now(), start);
    EXPECT_EQ(env.clock().pendingTimerCount(), 0u) << "the sleeping child was cancelled";
}

TEST(TimeoutContinuation, ThrowsTheBodysError) {
    rt::TaskEnvironment env;
    auto call = withCheckedThrowingContinuation<int>(
        1s, resumeLater(env, 500ms, [](auto c) { c.resumeThrowing(std::runtime_error("refused")); }));
    EXPECT_THROW(env.run(std::move(call)), std::runtime_error);
}

TEST(TimeoutContinuation, TimesOutOnlyOnceTheBodyHasResumed) {
    rt::TaskEnvironment env;
    const auto start = env.now();
    auto call = withCheckedThrowingContinuation<int>(1s, resumeLater(env, 2s, [](auto c) { c.resume(9); }));
    try {
        env.run(std::move(call));
        FAIL() << "expected a time-out";
    } catch (const TimeoutError& error) {
        EXPECT_EQ(error, TimeoutError(TimeoutError::timedOut));
    }
    EXPECT_EQ(env.now() - start, 2s);
}

TEST(TimeoutContinuation, CancellationOfTheCallerEndsWithCancellationOnceTheBodyResumes) {
    rt::TaskEnvironment env;
    auto handle = rt::spawn(env.main(), withCheckedThrowingContinuation<int>(
                                            10s, resumeLater(env, 3s, [](auto c) { c.resume(1); })));
    env.advance(1s);
    handle.cancel();
    env.advance(1s);
    EXPECT_FALSE(handle.isDone()) << "a waiting continuation does not react to cancellation";
    env.advance(1s);
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), rt::CancellationError);
}

// A closure that yields nothing until its `succeedOn`-th call, recording when each call happened.
struct Flaky {
    rt::TaskEnvironment* env;
    int succeedOn;
    std::shared_ptr<std::vector<rt::Instant>> calls = std::make_shared<std::vector<rt::Instant>>();

    std::function<rt::Task<std::optional<int>>()> closure() const {
        return [env = env, succeedOn = succeedOn, calls = calls]() -> rt::Task<std::optional<int>> {
            calls->push_back(env->now());
            if (int(calls->size()) == succeedOn) co_return 42;
            co_return std::nullopt;
        };
    }
};

TEST(Retry, ReturnsTheFirstValueAfterPausesBetweenCalls) {
    rt::TaskEnvironment env;
    Flaky flaky{&env, 3};
    const auto start = env.now();
    Retry<int> retry{"fetch", flaky.closure()};
    EXPECT_EQ(env.run(retry.attempt(3, 1s)), 42);
    EXPECT_EQ(*flaky.calls, (std::vector<rt::Instant>{start, start + 1s, start + 2s}));
}

TEST(Retry, GivesUpWithTheErrorsOfThePart) {
    rt::TaskEnvironment env;
    Flaky never{&env, 0};
    const auto start = env.now();
    try {
        env.run(Retry<int>{"fetch", never.closure()}.attempt(1, 1s));
        FAIL();
    } catch (const RetryError& error) {
        EXPECT_EQ(error, RetryError(RetryError::retryFailed{"fetch"}));
        EXPECT_EQ(error.errorMessage(), "Retry of fetch failed after all attempts.");
    }
    EXPECT_EQ(env.now(), start) << "no pause after the last call";
    try {
        env.run(Retry<int>{"sync", never.closure()}.attempt(-2, 1s));
        FAIL();
    } catch (const RetryError& error) {
        EXPECT_EQ(error.errorCode(), 1);
        EXPECT_EQ(error.errorMessage(), "Retry of sync failed with invalid attempt count: -2.");
    }
    EXPECT_EQ(never.calls->size(), 1u) << "an invalid count calls nothing";
}

TEST(Retry, AnErrorOrACancellationEndsItAtOnce) {
    rt::TaskEnvironment env;
    int calls = 0;
    Retry<int> throwing{"x", [&]() -> rt::Task<std::optional<int>> {
                            ++calls;
                            throw std::runtime_error("down");
                            co_return std::nullopt;
                        }};
    EXPECT_THROW(env.run(throwing.attempt(5, 1s)), std::runtime_error);
    EXPECT_EQ(calls, 1);

    Flaky never{&env, 0};
    Retry<int> retry{"y", never.closure()};
    auto handle = rt::spawn(env.main(), retry.attempt(5, 10s));
    env.advance(1s);
    handle.cancel();
    env.runUntilIdle();
    EXPECT_THROW(handle.get(), rt::CancellationError);
    EXPECT_EQ(never.calls->size(), 1u);
}

TEST(TickDebounce, SignalsOnceOnTheThresholdTick) {
    TickDebounce debounce(3);
    EXPECT_FALSE(debounce.isCounting());
    const bool expected[] = {false, false, true, false};
    for (bool e : expected) EXPECT_EQ(debounce.tick(), e);
    EXPECT_TRUE(debounce.isTriggered());
    debounce.reset();
    EXPECT_FALSE(debounce.isCounting());
    EXPECT_FALSE(debounce.isTriggered());
    for (bool e : {false, false, true}) EXPECT_EQ(debounce.tick(), e);
    EXPECT_THROW(TickDebounce(0), std::invalid_argument);
}

}  // namespace
