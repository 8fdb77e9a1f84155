# The local-socket server: from a real client's connect to its first answer, with 100 silent peers connected
# beside it and with none, in one run.
vur_benchmark(bench_local_listener SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_listener.cpp
  LIBS platform_localsocket benchmark::benchmark_main)
