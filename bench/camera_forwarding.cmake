# The camera extension's frame forwarding in virtual time: CPU per forwarded frame on the extension's side,
# pixel bytes copied, tick accuracy over a minute and wake-ups without viewers.
vur_benchmark(camera_forwarding_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_forwarding.cpp
  LIBS camera_extension)
target_compile_definitions(camera_forwarding_bench PRIVATE
  CAMERA_LANDING_PAGE_FOLDER="${PROJECT_SOURCE_DIR}/CameraExtension/Resources")
