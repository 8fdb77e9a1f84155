# The helper program across the process boundary: start to first context, and a page call's round trip.
vur_benchmark(helper_process_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/helper_process.cpp
  LIBS platform_cef_browser
)
add_dependencies(helper_process_bench vurirev-helper)
target_compile_definitions(helper_process_bench PRIVATE VURIREV_HELPER_PATH="$<TARGET_FILE:vurirev-helper>")
