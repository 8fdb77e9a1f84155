vur_benchmark(runtime_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_bench.cpp LIBS platform_runtime)
# The serial executor's peer is an asio strand (Debian's libasio-dev, header-only).
find_path(VUR_ASIO_INCLUDE_DIR asio.hpp REQUIRED)
target_include_directories(runtime_bench SYSTEM PRIVATE ${VUR_ASIO_INCLUDE_DIR})
target_compile_definitions(runtime_bench PRIVATE ASIO_NO_DEPRECATED)
