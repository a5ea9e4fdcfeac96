# Fuzz targets of the readers of outside input (fuzz/), built with clang's
# libFuzzer.
#
# Two roles:
# - AMBREL_FUZZ=ON: this build is the fuzz build. Every library is compiled
#   with coverage for the fuzzer and with AddressSanitizer and
#   UndefinedBehaviorSanitizer; fuzz/ defines one program per target and
#   "ambrel_fuzz_all" builds them all.
# - Otherwise (the normal build), when clang with libFuzzer is installed and
#   the build is not the sanitizer build: the fuzz build is made as a
#   sub-build in <build>/fuzz-build, and every target becomes a CTest test
#   (label "fuzz") that runs its seed corpus and a fixed number of mutated
#   inputs from a fixed seed. Without clang nothing of this is built.
option(AMBREL_FUZZ "This build is the fuzz build (clang only)" OFF)
option(AMBREL_FUZZ_TESTS "Build the fuzz targets in a sub-build and run each briefly as a test when clang is there" ON)
set(AMBREL_FUZZ_RUNS 2000 CACHE STRING "Mutated inputs each fuzz test runs")
set(AMBREL_FUZZ_JOBS "" CACHE STRING "Parallel jobs of the fuzz sub-build when $AMBREL_BUILD_JOBS is not set at build time (empty: the build tool's default)")

if(AMBREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "AMBREL_FUZZ needs clang (configure with CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Sets AMBREL_FUZZ_CC and AMBREL_FUZZ_CXX when clang can build a libFuzzer
# program here (the compiler and its runtime libraries both installed).
function(ambrel_find_fuzz_compiler)
  find_program(AMBREL_FUZZ_CXX NAMES clang++ clang++-14)
  find_program(AMBREL_FUZZ_CC NAMES clang clang-14)
  if(NOT AMBREL_FUZZ_CXX OR NOT AMBREL_FUZZ_CC)
    return()
  endif()
  # Only a success is kept: a machine that gets clang later finds it at the
  # next configuration.
  if(NOT AMBREL_FUZZ_WORKS)
    set(_dir ${CMAKE_BINARY_DIR}/CMakeFiles/fuzz-check)
    file(MAKE_DIRECTORY ${_dir})
    file(WRITE ${_dir}/check.cpp
         "#include <stddef.h>\n#include <stdint.h>\n"
         "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
    execute_process(COMMAND ${AMBREL_FUZZ_CXX} -fsanitize=fuzzer,address,undefined ${_dir}/check.cpp -o ${_dir}/check
                    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(_rc EQUAL 0)
      set(AMBREL_FUZZ_WORKS ON CACHE INTERNAL "clang builds libFuzzer programs")
    endif()
  endif()
endfunction()

# The sub-build and the tests, in the normal build.
function(ambrel_add_fuzz_subbuild)
  if(AMBREL_FUZZ OR NOT AMBREL_FUZZ_TESTS OR AMBREL_SANITIZE)
    return()
  endif()
  ambrel_find_fuzz_compiler()
  if(NOT AMBREL_FUZZ_WORKS)
    message(STATUS "Fuzz targets: clang with libFuzzer not found, not built")
    return()
  endif()
  message(STATUS "Fuzz targets: built with ${AMBREL_FUZZ_CXX} in fuzz-build/")
  include(ExternalProject)
  set(_bin ${CMAKE_BINARY_DIR}/fuzz-build)
  # The inner build is a build of its own with a job count of its own
  # (cmake/AmbrelFuzzSubbuild.cmake takes it when the build runs). It runs
  # after everything else of this build (ambrel_fuzz_build_last), so the
  # two builds' jobs never add up.
  ExternalProject_Add(ambrel_fuzz_build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${_bin}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS -DAMBREL_FUZZ=ON -DAMBREL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DAMBREL_WERROR=${AMBREL_WERROR}
               -DCMAKE_C_COMPILER=${AMBREL_FUZZ_CC} -DCMAKE_CXX_COMPILER=${AMBREL_FUZZ_CXX}
    BUILD_COMMAND ${CMAKE_COMMAND} -DBIN=${_bin} -DJOBS=${AMBREL_FUZZ_JOBS}
                  -P ${PROJECT_SOURCE_DIR}/cmake/AmbrelFuzzSubbuild.cmake
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  # One test per target: fuzz/targets.cmake lists them.
  include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)
  foreach(_t IN LISTS AMBREL_FUZZ_TARGETS)
    add_test(NAME fuzz_${_t}
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh run ${_bin}/fuzz/fuzz_${_t}
                     ${PROJECT_SOURCE_DIR}/fuzz/corpus/${_t} ${CMAKE_BINARY_DIR}/fuzz-work/${_t}
                     -runs=${AMBREL_FUZZ_RUNS} -seed=1)
    # A fixed number of inputs, not a time: on a loaded machine a slow
    # reader (a project file, a reply from a loopback server) runs only a
    # few inputs a second under the sanitizers, so the limit is generous.
    set_tests_properties(fuzz_${_t} PROPERTIES LABELS fuzz TIMEOUT 900)
  endforeach()
endfunction()

# Makes the fuzz sub-build wait for every other target of the normal build:
# called once all targets are defined. The sub-build then runs alone and may
# take every job the build was given.
function(ambrel_fuzz_build_last)
  if(NOT TARGET ambrel_fuzz_build)
    return()
  endif()
  _ambrel_collect_targets(${PROJECT_SOURCE_DIR} _all)
  foreach(_t IN LISTS _all)
    if(_t STREQUAL "ambrel_fuzz_build")
      continue()
    endif()
    get_target_property(_type ${_t} TYPE)
    get_target_property(_excluded ${_t} EXCLUDE_FROM_ALL)
    # Custom targets compile nothing, and one without ALL must not be run
    # by every build.
    if(_type MATCHES "^(INTERFACE_LIBRARY|UTILITY)$" OR _excluded)
      continue()
    endif()
    add_dependencies(ambrel_fuzz_build ${_t})
  endforeach()
endfunction()
