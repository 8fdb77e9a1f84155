# Compile settings shared by every target of the project.

add_library(vur_defaults INTERFACE)
target_compile_options(vur_defaults INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# g++ 12 at -O3 reports -Wrestrict inside std::string for plain assignments and concatenations (GCC bug
# 105329, fixed in g++ 13); those reports are never about our code, so the check is off for that compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vur_defaults INTERFACE -Wno-restrict)
endif()
# A program needs only the libraries whose symbols it uses, in every build: the compiler drivers of this
# system already link so, except when sanitizing, and a sanitizer build should load what the shipped
# programs load (the sanitizers' own runtimes are kept by their drivers whatever this says).
target_link_options(vur_defaults INTERFACE -Wl,--as-needed)
if(VUR_WERROR)
  target_compile_options(vur_defaults INTERFACE -Werror)
endif()
if(VUR_SANITIZE)
  # Line tables are all a sanitizer report needs (-g1): the build and its links take far less time than with
  # full debug information.
  target_compile_options(vur_defaults INTERFACE -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer -g1)
  target_link_options(vur_defaults INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()
if(VUR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang 14 cannot emit the indirect-call type check (-fsanitize=function) for coroutine frames ("cannot
  # represent a difference across sections"); every other check of the undefined-behaviour sanitizer stays.
  target_compile_options(vur_defaults INTERFACE -fno-sanitize=function)
endif()
if(VUR_FUZZ)
  # Coverage feedback for libFuzzer in every library a fuzz program links.
  target_compile_options(vur_defaults INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(VUR_TSAN)
  # Line tables only (-g1), as for the other sanitizers: a report needs no more.
  target_compile_options(vur_defaults INTERFACE -fsanitize=thread -fno-omit-frame-pointer -g1)
  target_link_options(vur_defaults INTERFACE -fsanitize=thread)
endif()

# vur_library(<name> <sources...>): a static library of the project with its public include root.
function(vur_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC vur_defaults)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# The test programs' precompiled header: GoogleTest, GoogleMock and the JSON library are parsed once per
# build (cmake/pch/TestHeaders.h) and every test program reuses the result.
function(vur_test_headers)
  if(TARGET vur_test_pch)
    return()
  endif()
  add_library(vur_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/TestHeaders.cpp)
  target_link_libraries(vur_test_pch PRIVATE vur_defaults GTest::gmock GTest::gtest nlohmann_json::nlohmann_json)
  target_precompile_headers(vur_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/TestHeaders.h)
  # A compiler cache (CMAKE_CXX_COMPILER_LAUNCHER=ccache) cannot restore a precompiled header safely: a header
  # compiled elsewhere crashes the compiler that loads it. The header is always compiled here.
  set_target_properties(vur_test_pch PROPERTIES CXX_COMPILER_LAUNCHER "")
endfunction()

# g++ 12 at -O3 also reports -Wstringop-overflow and -Warray-bounds inside std::string's char_traits when the test headers come
# precompiled (the same family of false reports as GCC bug 105329); test programs leave that check off.
set(VUR_TEST_WARNING_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(VUR_TEST_WARNING_OPTIONS -Wno-stringop-overflow -Wno-array-bounds)
endif()

# A test's time limit; programs run several times slower under ThreadSanitizer.
set(VUR_TEST_TIMEOUT 120)
if(VUR_TSAN)
  set(VUR_TEST_TIMEOUT 600)
endif()

# vur_test(<name> SOURCES <files...> LIBS <targets...>): one GoogleTest program, registered with CTest.
function(vur_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  vur_test_headers()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platform_testing vur_defaults GTest::gmock GTest::gtest_main nlohmann_json::nlohmann_json)
  target_precompile_headers(${name} REUSE_FROM vur_test_pch)
  target_compile_options(${name} PRIVATE ${VUR_TEST_WARNING_OPTIONS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${VUR_TEST_TIMEOUT})
endfunction()

# vur_benchmark(<name> SOURCES <files...> LIBS <targets...>): one Google Benchmark program.
function(vur_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platform_testing vur_defaults benchmark::benchmark)
endfunction()
