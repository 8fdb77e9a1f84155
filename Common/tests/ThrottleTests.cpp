#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Common/Throttle/FilteredValue.h"
#include "Common/Throttle/MultipleValues.h"
#include "Common/Throttle/Passthrough.h"
#include "Common/Throttle/StringContainingSubstring.h"
#include "Platform/runtime/Clock.h"

using namespace std::chrono_literals;
using ::testing::Optional;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

namespace {

using Passed = std::optional<std::pair<std::string, std::int64_t>>;

// Virtual wall-clock time that only the test moves.
class ThrottleTest : public ::testing::Test {
  protected:
    void advance(rt::Duration by) { clock.setNow(clock.now() + by); }

    rt::ManualClock clock;
};

using MultipleValuesTest = ThrottleTest;

TEST_F(MultipleValuesTest, FreePassesThenOnePassPerWindowCountingWhatWasHeldBack) {
    Throttle::MultipleValues<std::string> throttle(60s, 3, 1.0, clock);
    EXPECT_EQ(throttle.add("x"), Passed({"x", -2}));
    EXPECT_EQ(throttle.add("x"), Passed({"x", -1}));
    EXPECT_EQ(throttle.add("x"), Passed({"x", 0}));

    EXPECT_EQ(throttle.add("x"), std::nullopt);  // opens a window ending 60 s from now
    for (int i = 0; i < 5; ++i) {
        advance(12s);  // the last of these lands exactly on the window's end, which still holds back
        EXPECT_EQ(throttle.add("x"), std::nullopt) << i;
    }
    advance(1ns);
    EXPECT_EQ(throttle.add("x"), Passed({"x", 6}));

    // The occurrence right after a pass opens the next window, measured from itself.
    advance(30s);
    EXPECT_EQ(throttle.add("x"), std::nullopt);
    advance(60s);
    EXPECT_EQ(throttle.add("x"), std::nullopt);
    advance(1ns);
    EXPECT_EQ(throttle.add("x"), Passed({"x", 2}));

    // Nothing held back since that pass and its window's end is over: passes at once with 0.
    advance(61s);
    EXPECT_EQ(throttle.add("x"), Passed({"x", 0}));
    EXPECT_EQ(throttle.throttleInterval(), 60s);
}

TEST_F(MultipleValuesTest, BackoffGrowsTheWindowOfEveryValue) {
    Throttle::MultipleValues<std::string> throttle(60s, 1, 10.0, clock);
    EXPECT_EQ(throttle.add("a"), Passed({"a", 0}));
    EXPECT_EQ(throttle.add("b"), Passed({"b", 0}));
    EXPECT_EQ(throttle.add("a"), std::nullopt);
    EXPECT_EQ(throttle.add("b"), std::nullopt);  // b's window: 60 s, opened before the back-off
    advance(61s);
    EXPECT_EQ(throttle.add("a"), Passed({"a", 1}));
    EXPECT_EQ(throttle.throttleInterval(), 600s);

    EXPECT_EQ(throttle.add("b"), Passed({"b", 1}));  // its open window keeps its end
    EXPECT_EQ(throttle.throttleInterval(), 6000s);
    EXPECT_EQ(throttle.add("a"), std::nullopt);  // opens a window of 6000 s
    advance(5999s);
    EXPECT_EQ(throttle.add("a"), std::nullopt);
    advance(2s);
    EXPECT_EQ(throttle.add("a"), Passed({"a", 2}));
    EXPECT_EQ(throttle.throttleInterval(), 60000s);
}

TEST_F(MultipleValuesTest, WindowsPastTheClocksRangeNeverEnd) {
    Throttle::MultipleValues<std::string> throttle(60s, 1, 1e12, clock);
    EXPECT_TRUE(throttle.add("x"));
    EXPECT_FALSE(throttle.add("x"));
    advance(61s);
    EXPECT_EQ(throttle.add("x"), Passed({"x", 1}));  // the interval is now 6e13 s, beyond any clock
    EXPECT_FALSE(throttle.add("x"));
    clock.setWallNow(rt::WallTime::max() - 1ns);
    EXPECT_FALSE(throttle.add("x"));
}

TEST_F(MultipleValuesTest, DistinctValuesAreCountedApart) {
    Throttle::MultipleValues<std::string> throttle(60s, 2, 1.0, clock);
    throttle.add("a");
    throttle.add("a");
    EXPECT_EQ(throttle.add("a"), std::nullopt);
    EXPECT_EQ(throttle.add("b"), Passed({"b", -1}));
    EXPECT_EQ(throttle.add("b"), Passed({"b", 0}));
    EXPECT_EQ(throttle.add("b"), std::nullopt);
}

TEST_F(MultipleValuesTest, ActivationCountsOfZeroAndBelow) {
    Throttle::MultipleValues<std::string> none(60s, 0, 1.0, clock);
    EXPECT_EQ(none.add("x"), std::nullopt);  // opens the window at once
    advance(61s);
    EXPECT_EQ(none.add("x"), Passed({"x", 1}));  // the first add was held back

    for (std::int64_t activationCount : {std::int64_t{-1}, std::int64_t{-5}, INT64_MIN}) {
        Throttle::MultipleValues<std::string> negative(60s, activationCount, 1.0, clock);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(negative.add("x"), std::nullopt) << activationCount;
            advance(1000s);
        }
    }
}

TEST_F(MultipleValuesTest, FlushWithRangeForgetsWhatItReturnsAndWithoutRangeForgetsNothing) {
    Throttle::MultipleValues<std::string> throttle(60s, 1, 1.0, clock);
    throttle.add("free");                              // count 0
    for (int i = 0; i < 3; ++i) throttle.add("held");  // 0, then 1, 2 held back
    throttle.add("once");
    throttle.add("once");  // 1 held back

    EXPECT_THAT(throttle.flushValues(),
                UnorderedElementsAre(Pair("free", 0), Pair("held", 2), Pair("once", 1)));
    EXPECT_THAT(throttle.flushValues(Throttle::MultipleValues<std::string>::CountRange{1, INT64_MAX}),
                UnorderedElementsAre(Pair("held", 2), Pair("once", 1)));
    EXPECT_THAT(throttle.flushValues(), UnorderedElementsAre(Pair("free", 0)));
    EXPECT_EQ(throttle.add("held"), Passed({"held", 0}));  // starts its free passes again
}

// A hash that puts values in a few groups only, so values of a group fight over the same slots.
struct FewGroupsHash {
    std::size_t operator()(const std::string& value) const { return value.size() % 3; }
};

// Thousands of values, with a good hash and with one that collides: every value keeps a record of its own
// through the table's growth, and a flush with a range forgets exactly the values in it.
TEST_F(MultipleValuesTest, ForgetBeyondDropsFreeValuesFirstAndEverythingWhenTooManyAreHeldBack) {
    using Values = Throttle::MultipleValues<std::string>;
    Values throttle(60s, 3, 1.0, clock);
    for (int i = 0; i < 4; ++i) (void)throttle.add("held");  // the fourth is held back
    for (int i = 0; i < 16; ++i) (void)throttle.add("free " + std::to_string(i));
    throttle.forgetBeyond(32);
    EXPECT_EQ(throttle.recordCount(), 17u);  // at the bound nothing is forgotten
    throttle.forgetBeyond(16);
    EXPECT_EQ(throttle.recordCount(), 1u);
    EXPECT_EQ(throttle.add("held"), std::nullopt);
    EXPECT_EQ(throttle.add("free 0"), Passed({"free 0", -2}));  // starts afresh

    Values allHeld(60s, 1, 1.0, clock);
    for (int v = 0; v < 20; ++v) {
        for (int i = 0; i < 2; ++i) (void)allHeld.add(std::to_string(v));
    }
    allHeld.forgetBeyond(16);
    EXPECT_EQ(allHeld.recordCount(), 0u);
    EXPECT_EQ(allHeld.add("0"), Passed({"0", 0}));
}

TEST_F(MultipleValuesTest, ManyValuesKeepTheirOwnRecordsThroughGrowthAndFlush) {
    const auto run = [&](auto& throttle, int valueCount) {
        const auto value = [](int i) { return std::string(std::size_t(i % 7 + 1), 'v') + std::to_string(i); };
        for (int i = 0; i < valueCount; ++i) ASSERT_EQ(throttle.add(value(i)), Passed({value(i), 0})) << i;
        for (int i = 0; i < valueCount; i += 2) ASSERT_EQ(throttle.add(value(i)), std::nullopt) << i;
        // The odd values are at count 0, the even ones at 1 (one held back).
        const auto flushed =
            throttle.flushValues(typename std::remove_cvref_t<decltype(throttle)>::CountRange{1, 1});
        EXPECT_EQ(flushed.size(), std::size_t((valueCount + 1) / 2));
        for (const auto& [flushedValue, count] : flushed) EXPECT_EQ(count, 1) << flushedValue;
        EXPECT_EQ(throttle.flushValues().size(), std::size_t(valueCount / 2));
        for (int i = 0; i < valueCount; ++i) {
            // A forgotten value starts its free passes again; a kept one is held back.
            if (i % 2 == 0)
                ASSERT_EQ(throttle.add(value(i)), Passed({value(i), 0})) << i;
            else
                ASSERT_EQ(throttle.add(value(i)), std::nullopt) << i;
        }
    };
    Throttle::MultipleValues<std::string> wellHashed(60s, 1, 1.0, clock);
    run(wellHashed, 5000);
    Throttle::MultipleValues<std::string, FewGroupsHash> colliding(60s, 1, 1.0, clock);
    run(colliding, 600);
}

using FilteredValueTest = ThrottleTest;

std::string appendCount(std::string value, std::int64_t count) {
    return value + " #" + std::to_string(count);
}

TEST_F(FilteredValueTest, ThrottlesOnlyTheChosenValueAndRewritesItWhenItPasses) {
    Throttle::FilteredValue<std::string> throttle("busy", 10s, appendCount, clock);
    EXPECT_EQ(throttle.add("busy"), "busy #0");
    EXPECT_EQ(throttle.add("busy"), std::nullopt);
    EXPECT_EQ(throttle.add("busy"), std::nullopt);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(throttle.add("other"), "other");
    advance(11s);
    EXPECT_EQ(throttle.add("busy"), "busy #2");
}

TEST_F(FilteredValueTest, WorksOverOtherValueTypes) {
    Throttle::FilteredValue<int> throttle(
        7, 10s, [](int value, std::int64_t count) { return value * 100 + int(count); }, clock);
    ThrottleProtocol<int>& any = throttle;
    EXPECT_EQ(any.add(7), 700);
    EXPECT_EQ(any.add(7), std::nullopt);
    EXPECT_EQ(any.add(8), 8);
}

TEST_F(FilteredValueTest, TextsContainingTheSubstringShareOneWindow) {
    std::vector<std::string> handled;
    Throttle::StringContainingSubstring throttle(
        "No buffer", 5s,
        [&](std::string text, std::int64_t count) {
            handled.push_back(text);
            return appendCount(text, count);
        },
        clock);
    EXPECT_EQ(throttle.add("No buffer, giving up retries."), "No buffer, giving up retries. #0");
    EXPECT_EQ(throttle.add("Still No buffer"), std::nullopt);
    EXPECT_EQ(throttle.add("no buffer"), "no buffer");  // the search is case-sensitive
    EXPECT_EQ(throttle.add("No buffer, giving up retries."), std::nullopt);
    advance(6s);
    EXPECT_EQ(throttle.add("No buffer again"), "No buffer again #2");
    EXPECT_THAT(handled, ::testing::ElementsAre("No buffer, giving up retries.", "No buffer again"));

    Throttle::StringContainingSubstring empty("", 5s, appendCount, clock);
    EXPECT_EQ(empty.add("anything"), "anything");
}

TEST(PassthroughTest, ReturnsEveryTextUnchanged) {
    std::unique_ptr<StringThrottleProtocol> throttle = std::make_unique<Throttle::Passthrough>();
    for (const char* text : {"", "a", "a"}) EXPECT_EQ(throttle->add(text), text);
}

}  // namespace
