# Logging: lines per second through the rotating log-file writer beside spdlog's rotating file sink on the
# same workload, and the cost of one throttle decision.
find_package(spdlog REQUIRED)
vur_benchmark(bench_logging
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logging_file_writer.cpp ${CMAKE_CURRENT_LIST_DIR}/logging_throttle.cpp
  LIBS common spdlog::spdlog benchmark::benchmark_main)
