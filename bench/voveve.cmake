# window.vUrirev: building the whole object for a new context, and one state update reaching every
# live context, each beside a peer measured in the same run.
vur_benchmark(voveve_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voveve_capabilities.cpp
  LIBS helper_common platform_cef_testing nlohmann_json::nlohmann_json
)
