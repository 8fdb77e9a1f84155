# The agent's logger: the cost of one logMessage call on the caller's thread, and the time a line through
# the whole logger into its log file, from one thread and from 8, beside the file writer alone and beside
# spdlog's rotating file sink in the same run.
find_package(spdlog REQUIRED)
vur_benchmark(bench_agent_logger
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_logger.cpp
  LIBS menubar_app spdlog::spdlog benchmark::benchmark_main)
