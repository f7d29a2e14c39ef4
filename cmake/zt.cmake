# Shared build rules: warnings, sanitizers, one static library per folder, tests and benchmarks.

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

add_library(zt_warnings INTERFACE)
target_compile_options(zt_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wno-unused-parameter)
if(ZT_WERROR)
  target_compile_options(zt_warnings INTERFACE -Werror)
endif()

if(ZT_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZT_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(ZT_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fno-sanitize=function)
endif()

# Tests that CI also runs under the sanitizer presets depend on this target.
add_custom_target(zt_sanitized_tests)

# zt_library(<name> SOURCES ... [DEPS ...]) - the folder's static library; headers are included as
# "<folder>/<header>" relative to the repository root.
function(zt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE zt_warnings)
endfunction()

# zt_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [SANITIZE]) - a GoogleTest executable run by CTest.
# Labels: unit, service (needs a real daemon), e2e, slow. SANITIZE: CI runs it under asan and tsan.
function(zt_test name)
  cmake_parse_arguments(ARG "SANITIZE" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zt_test_main zt_warnings)
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if(ARG_SANITIZE)
    list(APPEND labels sanitize)
    add_dependencies(zt_sanitized_tests ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# zt_benchmark(<name> SOURCES ... [DEPS ...]) - a Google Benchmark executable (not run by CTest), with the
# entry of bench/bench_main.hpp.
function(zt_benchmark name)
  if(NOT ZT_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zt_bench_main zt_warnings)
endfunction()
