// The throttles' decisions over long texts, with every allocation of this program counted.
#include <gtest/gtest.h>

#include <string>

#include "Common/Throttle/FilteredValue.h"
#include "Common/Throttle/MultipleValues.h"
#include "Common/Throttle/StringContainingSubstring.h"
#include "Common/tests/AllocationCounter.h"
#include "Platform/runtime/Clock.h"

using namespace std::chrono_literals;

namespace {

const std::string kLongText(200, 'x');

TEST(ThrottleAllocation, AValueSeenBeforeIsDecidedWithoutAllocating) {
    rt::ManualClock clock;
    Throttle::MultipleValues<std::string> multiple(60s, 1, 1.0, clock);
    Throttle::FilteredValue<std::string> filtered(
        kLongText, 60s, [](std::string value, std::int64_t) { return value; }, clock);
    Throttle::StringContainingSubstring containing(
        kLongText, 60s, [](std::string value, std::int64_t) { return value; }, clock);
    const std::string message = kLongText + " and more";
    // Past the free pass, inside the window: each further occurrence is held back.
    for (int i = 0; i < 2; ++i) {
        multiple.add(kLongText);
        filtered.add(kLongText);
        containing.add(message);
    }
    std::string forFiltered = kLongText, forContaining = message;  // the callers' own texts, moved in
    bool anyPassed = false;
    const long before = testsupport::allocationCount.load();
    anyPassed |= multiple.add(kLongText).has_value();
    anyPassed |= filtered.add(std::move(forFiltered)).has_value();
    anyPassed |= containing.add(std::move(forContaining)).has_value();
    const long during = testsupport::allocationCount.load() - before;
    EXPECT_FALSE(anyPassed);
    EXPECT_EQ(during, 0);
}

}  // namespace
