# The oldest macOS a build may target. Included before project(), while the
# target can still be chosen: project() takes CMAKE_OSX_DEPLOYMENT_TARGET as
# it finds it, or else from the environment's MACOSX_DEPLOYMENT_TARGET, and
# the compiler takes the environment's when the build names none.
#
#   pelkin_hold_deployment_target(<oldest>)
#
# sets CMAKE_OSX_DEPLOYMENT_TARGET (the cache variable) to the target asked
# for, the cache variable's or else the environment's, or to <oldest> when
# none is asked for or an older one is; a target raised so is reported in
# one line. An empty cache variable asks for nothing (the compiler would then
# take the environment's). Off a Mac the variable is set and goes unused.
#
#   pelkin_deployment_target(<oldest> <source> <asked> <out var> <note var>)
#
# the rule itself: <out var> gets the target to build for, given the one
# <source> (a variable's name) asks for ("" when none); <note var> the line
# that says a target was raised, or "".

function(pelkin_deployment_target oldest source asked out note)
  set(${note} "" PARENT_SCOPE)
  if(asked STREQUAL "")
    set(${out} "${oldest}" PARENT_SCOPE)
  elseif(asked VERSION_LESS oldest)
    set(${out} "${oldest}" PARENT_SCOPE)
    set(${note} "${source} is ${asked}, but pelkin runs on macOS ${oldest} or later: building for ${oldest}"
        PARENT_SCOPE)
  else()
    set(${out} "${asked}" PARENT_SCOPE)
  endif()
endfunction()

function(pelkin_hold_deployment_target oldest)
  if(NOT "${CMAKE_OSX_DEPLOYMENT_TARGET}" STREQUAL "")
    set(source CMAKE_OSX_DEPLOYMENT_TARGET)
    set(asked "${CMAKE_OSX_DEPLOYMENT_TARGET}")
  else()
    set(source MACOSX_DEPLOYMENT_TARGET)
    set(asked "$ENV{MACOSX_DEPLOYMENT_TARGET}")
  endif()
  pelkin_deployment_target("${oldest}" ${source} "${asked}" target note)
  if(NOT "$CACHE{CMAKE_OSX_DEPLOYMENT_TARGET}" STREQUAL "${target}")
    set(CMAKE_OSX_DEPLOYMENT_TARGET "${target}" CACHE STRING "The oldest macOS to build for" FORCE)
  endif()
  if(note)
    message(STATUS "${note}")
  endif()
endfunction()
