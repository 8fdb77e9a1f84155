// TickDebounce: counts ticks and signals once, on the tick that reaches the threshold.
// Threading: a plain value without locking; one owner at a time.
#pragma once

#include <stdexcept>

struct TickDebounce {
    // `threshold` must be at least 1; a smaller one is a caller's error (std::invalid_argument).
    explicit TickDebounce(int threshold) : threshold(threshold) {
        if (threshold < 1) throw std::invalid_argument("TickDebounce needs a threshold of at least 1");
    }

    // True exactly when this tick brings the count to the threshold.
    bool tick() { return ++tickCount == threshold; }
    void reset() { tickCount = 0; }
    bool isTriggered() const { return tickCount >= threshold; }
    bool isCounting() const { return tickCount > 0; }

    const int threshold;
    int tickCount = 0;
};
