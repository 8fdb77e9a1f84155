// Lines per second into a rotating log file (1 MiB files, five copies, 100-byte messages), beside spdlog's
// rotating file sink with the same line shape (its default buffered writes, and flushed after every line as
// our writer's lines are). Our writer three ways:
//   spawned_like_the_logger  every line its own task on the pool, nobody waiting (the logger's way);
//   awaited_one_by_one       one task awaiting each line before the next (a round trip through the pool);
//   one_thread_runtime       the same on a runtime that hands nothing between threads: the writer's own
//                            cost (formatting, one write per line, the check that the path still names
//                            the open file, rotations).
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <latch>
#include <memory>
#include <string>

#include "Common/FileWriter/FileWriter.h"
#include "Common/tests/TemporaryFolder.h"
#include "Platform/runtime/Spawn.h"
#include "Platform/runtime/TaskEnvironment.h"

namespace {

constexpr std::size_t kMessageBytes = 100;
constexpr std::size_t kFileBytes = 1024 * 1024;
constexpr std::size_t kCopies = 5;

const std::string& message() {
    static const std::string text(kMessageBytes, 'm');
    return text;
}

// Made while the runtime that is to run it is installed; stamps from the real clock.
FileWriter rotatingWriter(const TemporaryFolder& folder) {
    return FileWriter(platform::Url::fileUrl(folder.pathOf("bench-log.txt")),
                      FileWriter::RotationConfiguration(kCopies, double(kFileBytes) / (1024 * 1024)),
                      rt::SystemClock::shared());
}

rt::Task<void> writeLines(FileWriter& writer, benchmark::State& state) {
    for (auto _ : state) co_await writer.writeLogMessage(message());
}

void fileWriterLines(benchmark::State& state) {
    TemporaryFolder folder;
    FileWriter writer = rotatingWriter(folder);
    rt::runBlocking(rt::poolExecutor(), writeLines(writer, state));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(fileWriterLines)->Name("logging/FileWriter/rotating/awaited_one_by_one")->UseRealTime();

void fileWriterSpawnedLines(benchmark::State& state) {
    constexpr int kBatch = 1024;
    TemporaryFolder folder;
    FileWriter writer = rotatingWriter(folder);
    while (state.KeepRunningBatch(kBatch)) {
        std::latch written(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            rt::spawn(rt::poolExecutor(), writer.writeLogMessage(message())).onComplete([&] {
                written.count_down();
            });
        }
        written.wait();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(fileWriterSpawnedLines)->Name("logging/FileWriter/rotating/spawned_like_the_logger")->UseRealTime();

void fileWriterLinesOnOneThread(benchmark::State& state) {
    TemporaryFolder folder;
    rt::TaskEnvironment
        oneThread;  // its executors run on this thread; the stamps still come from the real clock
    FileWriter writer = rotatingWriter(folder);
    oneThread.run(writeLines(writer, state));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(fileWriterLinesOnOneThread)->Name("logging/FileWriter/rotating/one_thread_runtime")->UseRealTime();

void spdlogLines(benchmark::State& state, bool flushEveryLine) {
    TemporaryFolder folder;
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(folder.pathOf("bench-log.txt"),
                                                                       kFileBytes, kCopies);
    spdlog::logger logger("bench", sink);
    logger.set_pattern("%Y-%m-%d %H:%M:%S:%e %v", spdlog::pattern_time_type::utc);
    if (flushEveryLine) logger.flush_on(spdlog::level::info);
    for (auto _ : state) logger.info(message());
    logger.flush();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(spdlogLines, buffered, false)
    ->Name("logging/spdlog/rotating_file_sink/buffered")
    ->UseRealTime();
BENCHMARK_CAPTURE(spdlogLines, flushed, true)
    ->Name("logging/spdlog/rotating_file_sink/flush_every_line")
    ->UseRealTime();

}  // namespace
