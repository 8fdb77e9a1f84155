# The agent's logger: the cost of one logMessage call on the caller's thread, and lines per second through
# the whole logger into its log file beside the file writer alone in the same run.
vur_benchmark(bench_agent_logger
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_logger.cpp
  LIBS menubar_app benchmark::benchmark_main)
