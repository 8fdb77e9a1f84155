# The browser layer: page script calling native handlers, and page values crossing to the browser.
vur_benchmark(cef_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cef_call.cpp ${CMAKE_CURRENT_LIST_DIR}/cef_conversion.cpp
  LIBS helper_common platform_cef_testing PkgConfig::MOZJS
)
target_compile_options(cef_bench PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
