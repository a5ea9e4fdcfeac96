# ambrel_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s]
#                 [RESOURCE_LOCK name] [PROCESS_CASES regex])
# LABELS: "unit" (the default) for cases that run in the test process only,
# "process" for cases that start and drive real programs (comphost, the
# companion programs, renderers, helper programs). A program of process
# tests that the sanitizer pass runs too carries "sanitize" as well.
# PROCESS_CASES: in a program labelled otherwise, the cases whose CTest name
# ("Suite.Case") matches regex drive real programs: they are labelled
# "process" and "sanitize" (they stay in the sanitizer pass with the rest of
# their program).
# Tests that share a machine-wide resource (System V shared-memory keys,
# which every process on the machine draws from) take the same
# RESOURCE_LOCK so that CTest never runs two of them at once.
#
# Builds one GoogleTest program and registers every case with CTest. Every
# test process runs in a fresh private home (see tests/common/TestMain.cpp),
# so no test touches the real home folder or a fixed /tmp name.
find_package(GTest REQUIRED)
include(GoogleTest)

function(ambrel_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;PROCESS_CASES" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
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
  # A list of labels does not pass through the discovery's properties, and
  # CTest adds labels to those a case has, never replaces them: a program
  # with several labels or with process cases gets its cases' labels from a
  # file CTest reads after the discovered cases (their names are in
  # <name>_TESTS by then).
  list(LENGTH T_LABELS _label_count)
  set(_labels_later OFF)
  if(T_PROCESS_CASES OR _label_count GREATER 1)
    set(_labels_later ON)
  endif()
  set(_props TIMEOUT ${T_TIMEOUT})
  if(NOT _labels_later)
    set(_props LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
  if(_labels_later)
    set(_text "foreach(_case IN LISTS ${T_NAME}_TESTS)\n")
    if(T_PROCESS_CASES)
      string(APPEND _text
             "  if(_case MATCHES [==[${T_PROCESS_CASES}]==])\n"
             "    set_tests_properties(\"\${_case}\" PROPERTIES LABELS \"process;sanitize\")\n"
             "    continue()\n"
             "  endif()\n")
    endif()
    string(APPEND _text
           "  set_tests_properties(\"\${_case}\" PROPERTIES LABELS \"${T_LABELS}\")\n"
           "endforeach()\n")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake "${_text}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  endif()
endfunction()
