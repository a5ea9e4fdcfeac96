# ambrel_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
#
# Builds one GoogleTest program and registers every case with CTest. Every
# test process runs in a fresh private home (see tests/common/TestMain.cpp),
# so no test touches the real home folder or a fixed /tmp name.
find_package(GTest REQUIRED)
include(GoogleTest)

function(ambrel_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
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
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()
