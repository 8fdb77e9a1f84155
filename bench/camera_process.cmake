# The camera as three processes: the camera program, the test-pattern producer and this benchmark as the
# viewer, at 1920 x 1080 and 30 fps, with the costs of a frame beside a bare forwarder's and of an idle second; and, when VURIREV_CAMERA_SOAK_SECONDS is set, a soak at 60 fps with
# viewers joining and leaving.
vur_benchmark(bench_camera_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_process.cpp
  LIBS camera_tools benchmark::benchmark_main)
# The peer of the camera's frame forwarding: one thread on a timerfd sending a frame's descriptor to viewers.
add_executable(bench-bare-forwarder ${CMAKE_CURRENT_LIST_DIR}/bare_forwarder.cpp)
target_link_libraries(bench-bare-forwarder PRIVATE platform_localsocket vur_defaults)
add_dependencies(bench_camera_process camera-extension camera-producer camera-viewer bench-bare-forwarder)
target_compile_definitions(bench_camera_process PRIVATE
  CAMERA_EXTENSION_PATH="$<TARGET_FILE:camera-extension>" CAMERA_PRODUCER_PATH="$<TARGET_FILE:camera-producer>"
  CAMERA_VIEWER_PATH="$<TARGET_FILE:camera-viewer>" BARE_FORWARDER_PATH="$<TARGET_FILE:bench-bare-forwarder>")
