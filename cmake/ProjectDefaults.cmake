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

# vur_compile_check(<name> TARGET <target> SOURCES <files...> [OVERLAY <folder>] [DEFINES <names...>]
#                   [FAILS_WITH <regex>]): a test that compiles <files> for syntax only (no code made, a second
# or two each) with the include folders and definitions of <target>. OVERLAY puts <folder> first on the include
# path, so a file there replaces a header or a list of the tree (a list with one row more includes the real
# one after its row with #include_next). Without FAILS_WITH the files must compile; with it the compiler must
# refuse it, saying what <regex> matches, so a check that fails for another reason (a missing header) fails.
# What GCC and clang say of a struct of handler slots made with one slot left out or of another signature.
set(VUR_HANDLER_SLOT_ERROR
  "error: (could not convert[^\n]*Handlers|no matching constructor[^\n]*XPCHandler|no viable conversion[^\n]*XPCHandler)")
function(vur_compile_check name)
  cmake_parse_arguments(ARG "" "TARGET;OVERLAY;FAILS_WITH" "SOURCES;DEFINES" ${ARGN})
  # Each folder once; the system's own folder stays the system's (given with -I it would come before the
  # compiler's wrappers of the C headers).
  set(includes "$<FILTER:$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${ARG_TARGET},INCLUDE_DIRECTORIES>>,EXCLUDE,^/usr/include$>")
  set(definitions "$<TARGET_PROPERTY:${ARG_TARGET},COMPILE_DEFINITIONS>")
  set(command ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only)
  if(ARG_OVERLAY)
    list(APPEND command -I${ARG_OVERLAY})
  endif()
  list(APPEND command "$<$<BOOL:${includes}>:-I$<JOIN:${includes},$<SEMICOLON>-I>>"
    "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},$<SEMICOLON>-D>>")
  foreach(definition IN LISTS ARG_DEFINES)
    list(APPEND command -D${definition})
  endforeach()
  add_test(NAME ${name} COMMAND ${command} ${ARG_SOURCES} COMMAND_EXPAND_LISTS)
  set_tests_properties(${name} PROPERTIES LABELS compile-check TIMEOUT ${VUR_TEST_TIMEOUT})
  if(ARG_FAILS_WITH)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${ARG_FAILS_WITH}")
  endif()
endfunction()

# vur_benchmark(<name> SOURCES <files...> LIBS <targets...>): one Google Benchmark program.
function(vur_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platform_testing vur_defaults benchmark::benchmark)
endfunction()
