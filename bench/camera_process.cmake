# The camera as three processes: the camera program, the test-pattern producer and this benchmark as the
# viewer, at 1920 x 1080 and 30 fps; and, when VURIREV_CAMERA_SOAK_SECONDS is set, a soak at 60 fps with
# viewers joining and leaving.
vur_benchmark(bench_camera_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_process.cpp
  LIBS camera_tools benchmark::benchmark_main)
add_dependencies(bench_camera_process camera-extension camera-producer camera-viewer)
target_compile_definitions(bench_camera_process PRIVATE
  CAMERA_EXTENSION_PATH="$<TARGET_FILE:camera-extension>" CAMERA_PRODUCER_PATH="$<TARGET_FILE:camera-producer>"
  CAMERA_VIEWER_PATH="$<TARGET_FILE:camera-viewer>")
