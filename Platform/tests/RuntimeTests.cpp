#include <gtest/gtest.h>

#include "Platform/runtime/Continuation.h"
#include "Platform/runtime/DispatchQueue.h"
#include "Platform/runtime/Sleep.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/runtime/TaskGroup.h"

using namespace std::chrono_literals;

namespace {

rt::Task<int> answer() { co_return 42; }

TEST(Runtime, SmokeTaskRunsInVirtualTime) {
    rt::TaskEnvironment env;
    auto task = []() -> rt::Task<int> {
        co_await rt::sleepFor(5s);
        co_return co_await answer();
    };
    const auto start = env.now();
    EXPECT_EQ(env.run(task()), 42);
    EXPECT_EQ(env.now() - start, 5s);
}

}  // namespace
