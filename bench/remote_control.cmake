# Remote control: a programmatic hot-key press in the agent's link to the command recorded by main-app-stub in
# another process, beside the same command sent straight through the XPC proxy (the peer of the same run).
vur_benchmark(bench_remote_control SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_control.cpp LIBS menubar_app
  benchmark::benchmark_main)
add_dependencies(bench_remote_control main-app-stub)
target_compile_definitions(bench_remote_control PRIVATE MAIN_APP_STUB_PATH="${MAIN_APP_STUB_PATH}")
