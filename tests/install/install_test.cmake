# Installs the build into a temporary prefix the way the README says
# (cmake --install build --prefix <dir>) and runs the installed binary:
# `pelkin version`, then a request, which loads libcurl the way a user's
# first request does.
#
#   cmake -DBUILD_DIR=<build> -DVERSION=<x.y.z> -P install_test.cmake

if(NOT BUILD_DIR OR NOT VERSION)
  message(FATAL_ERROR "usage: cmake -DBUILD_DIR=<build> -DVERSION=<x.y.z> -P install_test.cmake")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/scratch_path.cmake")
pelkin_scratch_path(pelkin-install prefix)
set(home "${prefix}/home")
file(MAKE_DIRECTORY "${home}")

function(fail what)
  file(REMOVE_RECURSE "${prefix}")
  message(FATAL_ERROR "${what}")
endfunction()

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("cmake --install failed (${rc}):\n${out}${err}")
endif()
set(pelkin "${prefix}/bin/pelkin")
if(NOT EXISTS "${pelkin}")
  fail("not installed: ${pelkin}\n${out}")
endif()

# A clean environment: no configuration file, no PELKIN_* settings from the caller.
set(env "${CMAKE_COMMAND}" -E env --unset=PELKIN_SERVER --unset=PELKIN_TOKEN --unset=PELKIN_CA_CERT
        --unset=PELKIN_INSECURE --unset=XDG_CONFIG_HOME "HOME=${home}")

execute_process(COMMAND ${env} "${pelkin}" version WORKING_DIRECTORY "${home}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "pelkin v${VERSION}\n" OR NOT err STREQUAL "")
  fail("installed pelkin version: status ${rc}, stdout [${out}], stderr [${err}]")
endif()

# Nothing listens on port 1: the request fails in libcurl, which it reaches
# only if the installed binary loads libcurl.
execute_process(COMMAND ${env} PELKIN_SERVER=http://127.0.0.1:1 PELKIN_TOKEN=t "${pelkin}" servers
                WORKING_DIRECTORY "${home}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "^Error: connection failed: .*127\\.0\\.0\\.1" OR err MATCHES "cannot load")
  fail("installed pelkin servers: status ${rc}, stdout [${out}], stderr [${err}]")
endif()

file(REMOVE_RECURSE "${prefix}")
message(STATUS "installed into ${prefix} and ran ${pelkin}")
