// Instructions of a benchmark's timed loop, counted by callgrind, which a loaded machine cannot move: under
// `valgrind --tool=callgrind` a CountedLoop zeroes the counts as the loop starts and dumps them when it
// ends, the dump named "<benchmark name> items=<items>"; scripts/bench reads the last dump of each name and
// divides by its items. Outside valgrind it does nothing.
// Threading: the benchmark thread. Lifetime: one timed loop (made before it, Finish after it).
#pragma once

#include <cstdint>
#include <string>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VUR_BENCH_CALLGRIND 1
#else
#define VUR_BENCH_CALLGRIND 0
#endif

namespace bench {

class CountedLoop {
  public:
    CountedLoop() {
#if VUR_BENCH_CALLGRIND
        if (RUNNING_ON_VALGRIND) CALLGRIND_ZERO_STATS;
#endif
    }
    // Dumps the loop's counts under the benchmark's `name` (as it is listed) with the items it did (calls,
    // jobs, round trips).
    static void Finish(const std::string& name, std::int64_t items) {
#if VUR_BENCH_CALLGRIND
        if (!RUNNING_ON_VALGRIND) return;
        const std::string dump = name + " items=" + std::to_string(items);
        CALLGRIND_DUMP_STATS_AT(dump.c_str());
#else
        (void)name;
        (void)items;
#endif
    }
};

}  // namespace bench
