// The agent's logger on the process runtime (real pool threads, real clock), writing 100-byte messages
// into its rotating log file (five copies of 1 MiB) in a fresh folder; the system log goes to a sink that
// keeps nothing, and error reporting is not started (no endpoint), so the file is the only real sink.
//   logMessage/caller_thread   each call timed on its own on the calling thread; between batches of 1024
//                              the benchmark waits, untimed, until the logger has written them, so the
//                              backlog never grows. Counters: median, p90, p99 of one call in ns.
//   lines_to_file/whole_logger 1024 calls, then wait until all lines are in the file: lines per second.
//   lines_to_file/file_writer_alone  the same lines handed straight to a FileWriter, each its own task,
//                              as the logger hands them on.
// Texts cycle through 2^17 distinct values, so the message throttle lets every line through.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "Common/FileWriter/FileWriter.h"
#include "Common/tests/TemporaryFolder.h"
#include "MenuBarApp/Logger/ProductionLogger.h"
#include "Platform/foundation/log/UnifiedLog.h"
#include "Platform/runtime/Spawn.h"
#include "Platform/testing/PrivatePlatformRoot.h"

namespace {

constexpr int kBatch = 1024;
constexpr std::size_t kDistinctTexts = std::size_t{1} << 17;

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
BENCHMARK(callerThread)->Name("agent_logger/logMessage/caller_thread")->UseRealTime();

void wholeLogger(benchmark::State& state) {
    World world;
    auto logger = makeLogger(world);
    std::size_t next = 0;
    while (state.KeepRunningBatch(kBatch)) {
        for (int i = 0; i < kBatch; ++i) {
            logger->logMessage(texts()[next++ % kDistinctTexts], LogLevel::info, LoggerTargets::all(),
                               std::nullopt, kSite);
        }
        rt::runBlocking(rt::poolExecutor(), logger->flush());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(wholeLogger)->Name("agent_logger/lines_to_file/whole_logger")->UseRealTime();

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
