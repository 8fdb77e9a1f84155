// The cost of one throttle decision of the logger's message throttle (60 s, 20 free passes, no back-off)
// over 100-byte texts: for a text seen before (held back, which reads the clock) and for a new text (a
// record is made).
#include <benchmark/benchmark.h>

#include <string>

#include "Common/Throttle/MultipleValues.h"

namespace {

using MessageThrottle = Throttle::MultipleValues<std::string>;

std::string text(std::size_t index) {
    std::string value(100, 't');
    value.replace(0, std::to_string(index).size(), std::to_string(index));
    return value;
}

void throttleSeenValue(benchmark::State& state) {
    MessageThrottle throttle(std::chrono::minutes(1), 20, 1.0, rt::SystemClock::shared());
    const std::string value = text(0);
    for (int i = 0; i < 25; ++i) throttle.add(value);  // past its free passes, inside a window
    for (auto _ : state) benchmark::DoNotOptimize(throttle.add(value));
}
BENCHMARK(throttleSeenValue)->Name("logging/throttle/seen_value");

void throttleNewValue(benchmark::State& state) {
    constexpr std::size_t kValuesPerThrottle = 1 << 16;  // a bounded map, as an owner that flushes keeps it
    std::vector<std::string> values;
    for (std::size_t i = 0; i < kValuesPerThrottle; ++i) values.push_back(text(i));
    auto throttle =
        std::make_unique<MessageThrottle>(std::chrono::minutes(1), 20, 1.0, rt::SystemClock::shared());
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == kValuesPerThrottle) {
            state.PauseTiming();
            throttle = std::make_unique<MessageThrottle>(std::chrono::minutes(1), 20, 1.0,
                                                         rt::SystemClock::shared());
            next = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(throttle->add(values[next++]));
    }
}
BENCHMARK(throttleNewValue)->Name("logging/throttle/new_value");

}  // namespace
