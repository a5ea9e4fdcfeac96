# ambrel_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s]
#                 [RESOURCE_LOCK name])
# Tests that share a machine-wide resource (System V shared-memory keys,
# made from segment names that two tests may both use) take the same
# RESOURCE_LOCK so that CTest never runs two of them at once.
#
# Builds one GoogleTest program and registers every case with CTest. Every
# test process runs in a fresh private home (see tests/common/TestMain.cpp),
# so no test touches the real home folder or a fixed /tmp name.
find_package(GTest REQUIRED)
include(GoogleTest)

function(ambrel_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ambrel_testmain)
  target_compile_definitions(${T_NAME} PRIVATE
    AMBREL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    AMBREL_BUILD_DIR="${CMAKE_BINARY_DIR}")
  set(_props LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()
