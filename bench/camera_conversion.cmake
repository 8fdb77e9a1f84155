# BGRA to '420v' at 1920 x 1080: the camera extension's converter beside libyuv's ARGBToNV12 in the same run.
find_library(VUR_LIBYUV yuv REQUIRED)
vur_benchmark(camera_conversion_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_conversion.cpp
  LIBS camera_extension ${VUR_LIBYUV} benchmark::benchmark_main)
