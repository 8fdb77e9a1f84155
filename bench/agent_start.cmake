# The agent's start: from starting vurirev-menubar to its Mach service answering, beside xpc-ping's start.
vur_benchmark(bench_agent_start SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_start.cpp
  LIBS menubar_app benchmark::benchmark_main)
add_dependencies(bench_agent_start vurirev-menubar xpc-ping)
target_compile_definitions(bench_agent_start PRIVATE AGENT_PATH="$<TARGET_FILE:vurirev-menubar>"
  XPC_PING_PATH="$<TARGET_FILE:xpc-ping>")
