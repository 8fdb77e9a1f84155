// The task runtime's costs: posting jobs to a serial executor, hopping a coroutine between two executors,
// and how late the real clock's timers fire. The serial executor's peer is an asio strand of the same shape:
// the same jobs posted to a strand on a pool of the same size. The first pairs make their pools in each run
// (asio's starts its threads at once, ours as jobs come); the "LongLivedPool" pair posts to pools that live
// for the whole program on both sides, and counts the process's thread wake-ups a job ("wakeups_per_job").
#include <benchmark/benchmark.h>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Platform/runtime/Clock.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Spawn.h"
#include "Platform/runtime/ThreadPool.h"
#include "bench/instruction_count.h"
#include "bench/thread_wakeups.h"

namespace {

// Waits until `count` jobs signalled.
class Latch {
  public:
    void arrive() {
        if (remaining_.fetch_sub(1) == 1) {
            std::lock_guard lock(mutex_);
            done_.notify_all();
        }
    }
    void reset(int count) { remaining_ = count; }
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return remaining_.load() == 0; });
    }

  private:
    std::atomic<int> remaining_{0};
    std::mutex mutex_;
    std::condition_variable done_;
};

constexpr int kBurst = 1000;

// Amortised cost of one job posted in order, in bursts of 1,000, through `post(job)`.
template <typename Post>
void postBursts(benchmark::State& state, Post post, const char* name = nullptr) {
    Latch latch;
    std::int64_t sink = 0;
    const std::int64_t switchesBefore = bench::VoluntarySwitches();
    bench::CountedLoop counted;
    for (auto _ : state) {
        latch.reset(kBurst);
        for (int i = 0; i < kBurst; ++i) {
            post([&latch, &sink, i] {
                sink += i;
                latch.arrive();
            });
        }
        latch.wait();
    }
    if (name) counted.Finish(name, state.iterations() * kBurst);
    benchmark::DoNotOptimize(sink);
    state.counters["wakeups_per_job"] =
        double(bench::VoluntarySwitches() - switchesBefore) / (double(state.iterations()) * kBurst);
    state.SetItemsProcessed(state.iterations() * kBurst);
    state.counters["ns_per_job"] = benchmark::Counter(
        double(state.iterations()) * kBurst, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One job posted through `post(job)` and waited for, from another thread: the latency of a lone post (thread
// wake-up included).
template <typename Post>
void postAndWait(benchmark::State& state, Post post) {
    Latch latch;
    for (auto _ : state) {
        latch.reset(1);
        post([&latch] { latch.arrive(); });
        latch.wait();
    }
}

void BM_SerialExecutorPostAndRun(benchmark::State& state) {
    rt::ThreadPool pool(2);
    rt::SerialExecutor serial("bench", &pool);
    postBursts(state, [&](auto job) { serial.post(std::move(job)); });
}
BENCHMARK(BM_SerialExecutorPostAndRun)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_AsioStrandPostAndRun(benchmark::State& state) {
    asio::thread_pool pool(2);
    auto strand = asio::make_strand(pool);
    postBursts(state, [&](auto job) { asio::post(strand, std::move(job)); });
    pool.join();
}
BENCHMARK(BM_AsioStrandPostAndRun)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// Pools that live for the whole program, made at their first use.
rt::ThreadPool& longLivedPool() {
    static rt::ThreadPool pool(2);
    return pool;
}
asio::thread_pool& longLivedAsioPool() {
    static asio::thread_pool pool(2);
    return pool;
}

void BM_SerialExecutorPostAndRunLongLivedPool(benchmark::State& state) {
    rt::SerialExecutor serial("bench", &longLivedPool());
    postBursts(
        state, [&](auto job) { serial.post(std::move(job)); }, "BM_SerialExecutorPostAndRunLongLivedPool");
}
BENCHMARK(BM_SerialExecutorPostAndRunLongLivedPool)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_AsioStrandPostAndRunLongLivedPool(benchmark::State& state) {
    auto strand = asio::make_strand(longLivedAsioPool());
    postBursts(
        state, [&](auto job) { asio::post(strand, std::move(job)); }, "BM_AsioStrandPostAndRunLongLivedPool");
}
BENCHMARK(BM_AsioStrandPostAndRunLongLivedPool)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SerialExecutorRoundTrip(benchmark::State& state) {
    rt::ThreadPool pool(2);
    rt::SerialExecutor serial("bench", &pool);
    postAndWait(state, [&](auto job) { serial.post(std::move(job)); });
}
BENCHMARK(BM_SerialExecutorRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_AsioStrandRoundTrip(benchmark::State& state) {
    asio::thread_pool pool(2);
    auto strand = asio::make_strand(pool);
    postAndWait(state, [&](auto job) { asio::post(strand, std::move(job)); });
    pool.join();
}
BENCHMARK(BM_AsioStrandRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

rt::Task<void> pingPong(rt::Executor& a, rt::Executor& b, int hops) {
    for (int i = 0; i < hops; ++i) co_await rt::hopTo(i % 2 ? a : b);
}

// A coroutine moving between two serial executors; reports the cost of one hop.
void BM_CoroutineHop(benchmark::State& state) {
    rt::ThreadPool pool(2);
    rt::SerialExecutor a("a", &pool);
    rt::SerialExecutor b("b", &pool);
    constexpr int kHops = 1000;
    for (auto _ : state) rt::runBlocking(a, pingPong(a, b, kHops));
    state.SetItemsProcessed(state.iterations() * kHops);
    state.counters["ns_per_hop"] = benchmark::Counter(
        double(state.iterations()) * kHops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CoroutineHop)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// How late a 1 ms timer of the real clock runs its job: median and worst lateness in microseconds.
void BM_SystemClockTimerLateness(benchmark::State& state) {
    rt::ThreadPool pool(2);
    auto& clock = rt::SystemClock::shared();
    std::vector<double> lateness;
    Latch latch;
    for (auto _ : state) {
        latch.reset(1);
        const rt::Instant deadline = clock.now() + std::chrono::milliseconds(1);
        rt::Instant ran;
        clock.schedule(deadline, pool, [&] {
            ran = clock.now();
            latch.arrive();
        });
        latch.wait();
        lateness.push_back(std::chrono::duration<double, std::micro>(ran - deadline).count());
    }
    std::sort(lateness.begin(), lateness.end());
    state.counters["median_late_us"] = lateness[lateness.size() / 2];
    state.counters["p99_late_us"] = lateness[lateness.size() * 99 / 100];
}
BENCHMARK(BM_SystemClockTimerLateness)->UseRealTime()->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
