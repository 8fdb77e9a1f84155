// The agent's logger on the process runtime (real pool threads, real clock), writing 100-byte messages
// into its rotating log file (five copies of 1 MiB) in a fresh folder; the system log goes to a sink that
// keeps nothing, and error reporting is not started (no endpoint), so the file is the only real sink.
//   logMessage/caller_thread   each call timed on its own on the calling thread; between batches of 1024
//                              the benchmark waits, untimed, until the logger has written them, so the
//                              backlog never grows. Counters: median, p90, p99 of one call in ns.
//   lines_to_file/whole_logger 1024 calls from one thread, then wait until all lines are in the file: the
//                              time a line from the logging call to the file, on the program's one logger.
//   lines_to_file/8_threads    the same from 8 threads at once, each waiting for its lines after its 1024.
//   lines_to_file/file_writer_alone  the same lines handed straight to a FileWriter, each its own task.
//   spdlog/...                 the peers: spdlog's rotating file sink (thread-safe, flushed after every line,
//                              the same line shape), from one thread and from 8.
// Texts are 2^18 distinct values taken in turn, so the message throttle lets every line through. Counters of
// the one- and 8-thread rows: thread wake-ups, system calls, allocations and CPU time a line, of the whole
// process (bench/thread_wakeups.h, bench/syscall_count.h; every allocation of this program is counted,
// Common/tests/AllocationCounter.h).
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/FileWriter/FileWriter.h"
#include "Common/tests/AllocationCounter.h"
#include "Common/tests/TemporaryFolder.h"
#include "MenuBarApp/Logger/ProductionLogger.h"
#include "Platform/foundation/log/UnifiedLog.h"
#include "Platform/runtime/Spawn.h"
#include "Platform/testing/PrivatePlatformRoot.h"
#include "bench/syscall_count.h"
#include "bench/thread_wakeups.h"

namespace {

constexpr int kBatch = 1024;
// As many texts as a long-running agent's logger keeps records of (it keeps at most 8,192); each passes the
// throttle freely 20 times, so the timed loops run a fixed number of lines (kLinesPerRun, and per thread for
// the 8-thread row) that, over every repetition of one program, stays below 19 times this.
constexpr std::size_t kDistinctTexts = 8000;
constexpr int kLinesPerRun = 16 * kBatch;

const std::vector<std::string>& texts() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> made;
        made.reserve(kDistinctTexts);
        for (std::size_t i = 0; i < kDistinctTexts; ++i) {
            std::string text = "message " + std::to_string(i) + " ";
            text.resize(100, 'm');
            made.push_back(std::move(text));
        }
        return made;
    }();
    return all;
}

// A quiet world for one benchmark: its own platform root and no system-log output.
struct World {
    World() {
        ::unsetenv("VURIREV_ERROR_REPORTING_ENDPOINT");
        previousSink = platform::setUnifiedLogCaptureSink([](const platform::UnifiedLogEntry&) {});
    }
    ~World() { platform::setUnifiedLogCaptureSink(previousSink); }
    platform::Url logFile() const { return platform::Url::fileUrl(folder.pathOf("desktop-applog-menu.txt")); }

    TemporaryFolder folder;
    testsupport::PrivatePlatformRoot root{"vurirev-bench"};
    platform::UnifiedLogSink previousSink;
};

std::unique_ptr<ProductionLogger> makeLogger(const World& world) {
    return std::make_unique<ProductionLogger>(
        world.logFile(), LoggerConfiguration{"vistrel.app", "menu-bar-app", false},
        platform::reporting::ErrorReportClient::shared(), rt::SystemClock::shared());
}

constexpr SourceLocation kSite{"Bench/AgentLogger.cpp", "run()", 1};

void callerThread(benchmark::State& state) {
    World world;
    auto logger = makeLogger(world);
    std::vector<double> samples;
    samples.reserve(1 << 20);
    std::size_t next = 0;
    while (state.KeepRunningBatch(kBatch)) {
        for (int i = 0; i < kBatch; ++i) {
            std::string text = texts()[next++ % kDistinctTexts];
            const auto start = std::chrono::steady_clock::now();
            logger->logMessage(std::move(text), LogLevel::info, LoggerTargets::all(), std::nullopt, kSite);
            const auto end = std::chrono::steady_clock::now();
            if (samples.size() < samples.capacity()) {
                samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
            }
        }
        state.PauseTiming();
        rt::runBlocking(rt::poolExecutor(), logger->flush());
        state.ResumeTiming();
    }
    rt::runBlocking(rt::poolExecutor(), logger->flush());
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double fraction) {
        return samples[std::size_t(fraction * double(samples.size() - 1))];
    };
    state.counters["median_ns"] = at(0.5);
    state.counters["p90_ns"] = at(0.9);
    state.counters["p99_ns"] = at(0.99);
}
BENCHMARK(callerThread)
    ->Name("agent_logger/logMessage/caller_thread")
    ->Iterations(kLinesPerRun)
    ->UseRealTime();

// Process-wide wake-ups, system calls and allocations from the start of a timed loop to its end, a line. Made
// and read by the benchmark's first thread (before its loop, and after it, when every thread's loop has
// ended).
class LineCosts {
  public:
    void Report(benchmark::State& state) {
        const double lines = double(state.iterations()) * state.threads();
        state.counters["wakeups_per_line"] = double(bench::VoluntarySwitches() - switchesBefore_) / lines;
        state.counters["allocations_per_line"] =
            double(testsupport::allocationCount.load() - allocationsBefore_) / lines;
        state.counters["process_cpu_ns_per_line"] = (processCpuNs() - cpuBefore_) / lines;
        if (const std::int64_t calls = systemCalls_.Read(); calls >= 0)
            state.counters["syscalls_per_line"] = double(calls) / lines;
    }

  private:
    static double processCpuNs() {
        timespec now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
    }
    std::int64_t switchesBefore_ = bench::VoluntarySwitches();
    long allocationsBefore_ = testsupport::allocationCount.load();
    double cpuBefore_ = processCpuNs();
    bench::SyscallCount systemCalls_{::getpid()};
};

// The agent's logger as the agent has it: one for the whole program, made at first use. Before it is handed
// out it has logged every text once, so the timed lines meet the message throttle's records as a running
// agent's repeated texts do (the throttle makes a record once per distinct text and keeps it; those first
// lines are not timed). Every text passes freely 20 times: the timed lines take texts in turn, so at most
// 19 times kDistinctTexts of them are written before the throttle would hold some back.
struct ProgramLogger {
    static constexpr std::size_t kTimedLinesAtMost = 19 * kDistinctTexts;
    ProgramLogger() {
        for (const auto& text : texts())
            logger->logMessage(text, LogLevel::info, LoggerTargets::all(), std::nullopt, kSite);
        rt::runBlocking(rt::poolExecutor(), logger->flush());
    }
    World world;
    std::unique_ptr<ProductionLogger> logger = makeLogger(world);
    std::atomic<std::size_t> next{0};  // the next text's turn
};
ProgramLogger& programLogger() {
    static ProgramLogger program;
    return program;
}

// Lines of one benchmark thread: kBatch calls, then a wait until they are in the file, until the end.
void logLines(benchmark::State& state) {
    ProgramLogger& program = programLogger();
    while (state.KeepRunningBatch(kBatch)) {
        std::size_t next = program.next.fetch_add(kBatch, std::memory_order_relaxed);
        if (next + kBatch > ProgramLogger::kTimedLinesAtMost) {
            state.SkipWithError("more lines than the texts allow before the throttle holds some back");
            break;
        }
        for (int i = 0; i < kBatch; ++i) {
            program.logger->logMessage(texts()[next++ % kDistinctTexts], LogLevel::info, LoggerTargets::all(),
                                       std::nullopt, kSite);
        }
        rt::runBlocking(rt::poolExecutor(), program.logger->flush());
    }
}

void wholeLogger(benchmark::State& state) {
    programLogger();
    LineCosts costs;
    logLines(state);
    costs.Report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(wholeLogger)
    ->Name("agent_logger/lines_to_file/whole_logger")
    ->Iterations(kLinesPerRun)
    ->UseRealTime();

void loggerFromThreads(benchmark::State& state) {
    std::optional<LineCosts> costs;
    if (state.thread_index() == 0) costs.emplace();
    logLines(state);
    if (costs) costs->Report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(loggerFromThreads)
    ->Name("agent_logger/lines_to_file/8_threads")
    ->Setup([](const benchmark::State&) { programLogger(); })
    ->Iterations(kBatch)
    ->Threads(8)
    ->UseRealTime();

// spdlog's rotating file sink (the thread-safe one), the line shape of the agent's file and flushed after
// every line, from one thread or several.
std::unique_ptr<spdlog::logger> spdlogRotating(const World& world) {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(world.logFile().path(), 1 << 20, 5);
    auto made = std::make_unique<spdlog::logger>("bench", sink);
    made->set_pattern("%Y-%m-%d %H:%M:%S:%e [INFO] [AgentLogger] %v", spdlog::pattern_time_type::utc);
    made->flush_on(spdlog::level::info);
    return made;
}

struct SharedSpdlog {
    World world;
    std::unique_ptr<spdlog::logger> logger = spdlogRotating(world);
};
std::unique_ptr<SharedSpdlog> sharedSpdlog;

void spdlogLines(benchmark::State& state, spdlog::logger& logger) {
    std::optional<LineCosts> costs;
    if (state.thread_index() == 0) costs.emplace();
    std::size_t next = std::size_t(state.thread_index()) * (kDistinctTexts / 8);
    for (auto _ : state) logger.info(texts()[next++ % kDistinctTexts]);
    if (costs) costs->Report(state);
    state.SetItemsProcessed(state.iterations());
}

void spdlogOneThread(benchmark::State& state) {
    World world;
    auto logger = spdlogRotating(world);
    spdlogLines(state, *logger);
}
BENCHMARK(spdlogOneThread)->Name("agent_logger/spdlog/rotating_file_sink/flush_every_line")->UseRealTime();

void spdlogFromThreads(benchmark::State& state) {
    spdlogLines(state, *sharedSpdlog->logger);
}
BENCHMARK(spdlogFromThreads)
    ->Name("agent_logger/spdlog/rotating_file_sink_mt/8_threads")
    ->Setup([](const benchmark::State&) { sharedSpdlog = std::make_unique<SharedSpdlog>(); })
    ->Teardown([](const benchmark::State&) { sharedSpdlog.reset(); })
    ->Threads(8)
    ->UseRealTime();

void writerAlone(benchmark::State& state) {
    World world;
    FileWriter writer(world.logFile(), FileWriter::RotationConfiguration(5, 1.0), rt::SystemClock::shared());
    std::size_t next = 0;
    while (state.KeepRunningBatch(kBatch)) {
        std::latch written(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            // The line as the logger hands it on: level and source prefix in front of the message.
            std::string line = "[INFO] [AgentLogger] " + texts()[next++ % kDistinctTexts];
            rt::spawn(rt::poolExecutor(), writer.writeLogMessage(std::move(line))).onComplete([&] {
                written.count_down();
            });
        }
        written.wait();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(writerAlone)->Name("agent_logger/lines_to_file/file_writer_alone")->UseRealTime();

}  // namespace
