# cmake/DeploymentTarget.cmake as configuring meets it: each case runs the
# top of CMakeLists.txt's call in a cmake of its own, with the environment's
# MACOSX_DEPLOYMENT_TARGET and the cache variable of that case, and checks
# the target that comes out and the line printed (none, unless raised).
# Runs anywhere: nothing here needs a Mac.
#
#   cmake -DSOURCE_DIR=<source> -P deployment_target_test.cmake

cmake_minimum_required(VERSION 3.20)  # empty list items are kept (the empty cache case)
if(DEFINED PELKIN_CASE)
  # One case, run by the loop below.
  include("${SOURCE_DIR}/cmake/DeploymentTarget.cmake")
  pelkin_hold_deployment_target(13.3)
  message(STATUS "target [$CACHE{CMAKE_OSX_DEPLOYMENT_TARGET}]")
  return()
endif()

set(raised "but pelkin runs on macOS 13.3 or later: building for 13.3")
set(failures "")
# label | environment ("-" for none) | cache variable ("-" for none) | target | line
foreach(case
        "nothing asked|-|-|13.3|"
        "environment 11.0|11.0|-|13.3|MACOSX_DEPLOYMENT_TARGET is 11.0, ${raised}"
        "environment 10.15|10.15|-|13.3|MACOSX_DEPLOYMENT_TARGET is 10.15, ${raised}"
        "environment 13.3|13.3|-|13.3|"
        "environment 14.0|14.0|-|14.0|"
        "environment 13.10 (a version, not a text)|13.10|-|13.10|"
        "cache 12.0|-|12.0|13.3|CMAKE_OSX_DEPLOYMENT_TARGET is 12.0, ${raised}"
        "cache 14.0 over environment 11.0|11.0|14.0|14.0|"
        "empty cache, environment 12.4|12.4||13.3|MACOSX_DEPLOYMENT_TARGET is 12.4, ${raised}")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 label)
  list(GET fields 1 env)
  list(GET fields 2 cache)
  list(GET fields 3 wantTarget)
  list(LENGTH fields n)
  set(wantLine "")
  if(n GREATER 4)
    list(GET fields 4 wantLine)
  endif()

  if(env STREQUAL "-")
    set(envArgs --unset=MACOSX_DEPLOYMENT_TARGET)
  else()
    set(envArgs "MACOSX_DEPLOYMENT_TARGET=${env}")
  endif()
  set(cacheArgs "")
  if(NOT cache STREQUAL "-")
    set(cacheArgs "-DCMAKE_OSX_DEPLOYMENT_TARGET=${cache}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${envArgs}
                          "${CMAKE_COMMAND}" ${cacheArgs} -DPELKIN_CASE=1 "-DSOURCE_DIR=${SOURCE_DIR}"
                          -P "${CMAKE_CURRENT_LIST_FILE}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(want "")
  if(wantLine)
    string(APPEND want "-- ${wantLine}\n")
  endif()
  string(APPEND want "-- target [${wantTarget}]\n")
  if(NOT rc EQUAL 0 OR NOT out STREQUAL want OR NOT err STREQUAL "")
    string(APPEND failures "\n${label} (status ${rc}):\n  gave [${out}${err}]\n  want [${want}]")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "pelkin_hold_deployment_target:${failures}")
endif()
