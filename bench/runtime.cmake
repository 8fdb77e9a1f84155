vur_benchmark(runtime_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_bench.cpp LIBS platform_runtime)
