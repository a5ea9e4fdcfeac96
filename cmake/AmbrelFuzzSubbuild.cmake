# The build step of the fuzz sub-build (run with cmake -P by the normal
# build). BIN is the sub-build's folder, JOBS the count configured with
# AMBREL_FUZZ_JOBS (may be empty).
#
# The count is read when the build runs, not when it is configured:
# AMBREL_BUILD_JOBS in the environment of the build (what scripts/test.sh,
# scripts/demo.sh and scripts/fuzz.sh export) comes first, so a count given
# once is never kept for later builds. The step runs after every other
# target of the normal build, alone, so these jobs are all the build runs.
set(_jobs "$ENV{AMBREL_BUILD_JOBS}")
if(NOT _jobs MATCHES "^[1-9][0-9]*$")
  set(_jobs "${JOBS}")
endif()
set(_parallel "")
if(_jobs MATCHES "^[1-9][0-9]*$")
  set(_parallel --parallel ${_jobs})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN} --target ambrel_fuzz_all ${_parallel}
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "The fuzz build in ${BIN} failed")
endif()
