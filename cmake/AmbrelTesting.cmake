# ambrel_add_test(NAME name SOURCES ... [PROCESS_SOURCES ...] [LIBS ...]
#                 [LABELS ...] [TIMEOUT s] [RESOURCE_LOCK name])
# LABELS: "unit" (the default) for cases that run in the test process only,
# "process" for cases that start and drive real programs (comphost, the
# companion programs, renderers, helper programs). A program of process
# tests that the sanitizer pass runs too carries "sanitize" as well.
# PROCESS_SOURCES: source files of the program (compiled with SOURCES) whose
# cases start programs; every case declared in one of them is labelled
# "process" and "sanitize" (it stays in the sanitizer pass with the rest of
# its program), whatever its name. A case's label follows from the file it
# is declared in: the program lists each case with its file when it is
# built (--ambrel-case-files, see tests/common/TestMain.cpp).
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
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;PROCESS_SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ambrel_add_test(${T_NAME}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES} ${T_PROCESS_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ambrel_testmain)
  target_compile_definitions(${T_NAME} PRIVATE
    AMBREL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    AMBREL_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # A list of labels does not pass through the discovery's properties, and
  # CTest adds labels to those a case has, never replaces them: a program
  # with several labels or with process sources gets its cases' labels from
  # a file CTest reads after the discovered cases (their names are in
  # <name>_TESTS by then).
  list(LENGTH T_LABELS _label_count)
  set(_labels_later OFF)
  if(T_PROCESS_SOURCES OR _label_count GREATER 1)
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
    set(_text "")
    if(T_PROCESS_SOURCES)
      # Each case with the file it is declared in, listed by the program
      # once it is built; a case declared in a process source is labelled
      # "process" and "sanitize". The files are matched by their path below
      # the source tree (the compiler may name them relative to the build).
      set(_cases ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_case_files.txt)
      add_custom_command(TARGET ${T_NAME} POST_BUILD
        COMMAND ${T_NAME} --ambrel-case-files=${_cases}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        VERBATIM)
      set(_files "")
      foreach(_source IN LISTS T_PROCESS_SOURCES)
        get_filename_component(_full "${_source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        file(RELATIVE_PATH _relative "${PROJECT_SOURCE_DIR}" "${_full}")
        list(APPEND _files "/${_relative}")
      endforeach()
      string(APPEND _text
             "set(_process_files [==[${_files}]==])\n"
             "set(_process_cases \"\")\n"
             "if(EXISTS [==[${_cases}]==])\n"
             "  file(STRINGS [==[${_cases}]==] _lines)\n"
             "  foreach(_line IN LISTS _lines)\n"
             "    string(FIND \"\${_line}\" \" \" _blank)\n"
             "    string(SUBSTRING \"\${_line}\" 0 \${_blank} _name)\n"
             "    math(EXPR _at \"\${_blank} + 1\")\n"
             "    string(SUBSTRING \"\${_line}\" \${_at} -1 _file)\n"
             "    set(_file \"/\${_file}\")\n"
             "    foreach(_process IN LISTS _process_files)\n"
             "      string(LENGTH \"\${_process}\" _length)\n"
             "      string(LENGTH \"\${_file}\" _file_length)\n"
             "      if(_file_length LESS _length)\n"
             "        continue()\n"
             "      endif()\n"
             "      math(EXPR _from \"\${_file_length} - \${_length}\")\n"
             "      string(SUBSTRING \"\${_file}\" \${_from} -1 _end)\n"
             "      if(_end STREQUAL _process)\n"
             "        list(APPEND _process_cases \"\${_name}\")\n"
             "      endif()\n"
             "    endforeach()\n"
             "  endforeach()\n"
             "endif()\n")
    endif()
    string(APPEND _text "foreach(_case IN LISTS ${T_NAME}_TESTS)\n")
    if(T_PROCESS_SOURCES)
      string(APPEND _text
             "  list(FIND _process_cases \"\${_case}\" _found)\n"
             "  if(NOT _found EQUAL -1)\n"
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
