# The helper program across the process boundary: start to first context, and a page call's round trip.
vur_benchmark(helper_process_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/helper_process.cpp
  LIBS platform_cef_browser
)
add_dependencies(helper_process_bench vurirev-helper)
target_compile_definitions(helper_process_bench PRIVATE VURIREV_HELPER_PATH="$<TARGET_FILE:vurirev-helper>")
# Its peers, started as the helper is: a program that answers each datagram of its channel with the same bytes,
# and one that starts the same script engine with one context and nothing of the helper's own.
add_executable(bench_peer_channel_echo ${CMAKE_CURRENT_LIST_DIR}/peer_channel_echo.cpp)
target_link_libraries(bench_peer_channel_echo PRIVATE platform_cef vur_defaults)
add_executable(bench_peer_bare_engine ${CMAKE_CURRENT_LIST_DIR}/peer_bare_engine.cpp)
target_link_libraries(bench_peer_bare_engine PRIVATE platform_cef vur_defaults)
add_dependencies(helper_process_bench bench_peer_channel_echo bench_peer_bare_engine)
target_compile_definitions(helper_process_bench PRIVATE
  PEER_CHANNEL_ECHO_PATH="$<TARGET_FILE:bench_peer_channel_echo>"
  PEER_BARE_ENGINE_PATH="$<TARGET_FILE:bench_peer_bare_engine>")
