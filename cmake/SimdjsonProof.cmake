# The check that makes loading simdjson on first use sound (see
# CMakeLists.txt). simdjson's headers are inline but for a few functions they
# leave to the library; src/core/json_library.cpp defines those as calls into
# the library loaded at run time, bound there by their symbol names. Which
# functions those are, and what they do, changes between releases, so for the
# simdjson being compiled against:
#   - the simdjson symbols pelkin's objects leave undefined must all be
#     among the ones json_library.cpp's loader binds (its "_Z..." strings);
#   - json_library.cpp must define each one it binds;
#   - and the library file recorded for the loader must export them all.
# Otherwise the build stops, saying what is wrong and what to do instead.
# A name bound but not needed is allowed: which of them the headers leave to
# the library depends on the optimisation level (an unoptimised build also
# calls the number parser's fallback), and the function is still the one this
# very library file defines.
#
# A build step runs it as a script, before pelkin_lib's objects are archived:
#   cmake -DNM=<nm> -DOBJECTS=<object;...> -DBRIDGE_SOURCE=<json_library.cpp>
#         -DLIBRARY=<recorded file> -P SimdjsonProof.cmake

# The message that stops the build, or "" when the lists agree. `needed`: the
# simdjson symbols pelkin's objects leave to the library; `defined`: those
# json_library.cpp defines (with what its header code emits); `bound`: the
# names its loader binds; `exported`: what `library` exports. They agree when
# all that is needed is bound, and all that is bound is defined and exported.
function(pelkin_simdjson_proof_message needed defined bound exported library out)
  # `a` without the items of `b`.
  function(_pelkin_without out a b)
    if(b)
      list(REMOVE_ITEM a ${b})
    endif()
    set(${out} "${a}" PARENT_SCOPE)
  endfunction()
  _pelkin_without(undefinedHere "${needed}" "${defined}")
  _pelkin_without(definedHere "${needed}" "${undefinedHere}")
  set(nothing "")
  set(problems "")
  foreach(check "undefinedHere;nothing;needed from the library but not defined by src/core/json_library.cpp"
                "definedHere;bound;defined by src/core/json_library.cpp but not bound by its loader"
                "bound;defined;bound by the loader in src/core/json_library.cpp but not defined there"
                "bound;exported;not exported by ${library}")
    list(GET check 0 a)
    list(GET check 1 b)
    list(GET check 2 what)
    _pelkin_without(names "${${a}}" "${${b}}")
    if(names)
      list(SORT names)
      list(JOIN names "\n    " names)
      string(APPEND problems "  ${what}:\n    ${names}\n")
    endif()
  endforeach()
  if(problems STREQUAL "")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(CONCAT text
         "simdjson cannot be loaded on first use with the release this build compiles against (${library}):\n"
         "${problems}"
         "Link simdjson instead: put its static archive (libsimdjson.a) beside the library and configure again, "
         "or configure with -DPELKIN_SIMDJSON_LINK=shared for the normal shared link.")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The simdjson symbols (global ones; their names hold "8simdjson") that nm
# lists for `files` with `flags`. Mach-O names lose the leading underscore
# the loader does not use.
function(_pelkin_simdjson_symbols out flags)
  if(NOT ARGN)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND "${NM}" -P ${flags} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -P ${flags} failed (${rc}): ${err}")
  endif()
  string(REGEX MATCHALL "\n_*_Z[^ \n]*8simdjson[^ \n]* " lines "\n${text}")
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" name)
    string(REGEX REPLACE "^__Z" "_Z" name "${name}")
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(var NM OBJECTS BRIDGE_SOURCE LIBRARY)
    if(NOT ${var})
      message(FATAL_ERROR "usage: cmake -DNM=<nm> -DOBJECTS=<object;...> -DBRIDGE_SOURCE=<file> -DLIBRARY=<file> -P SimdjsonProof.cmake")
    endif()
  endforeach()
  get_filename_component(bridgeName "${BRIDGE_SOURCE}" NAME)
  set(bridge "")
  set(others "")
  foreach(object IN LISTS OBJECTS)
    get_filename_component(name "${object}" NAME)
    if(name MATCHES "^${bridgeName}\\.")
      list(APPEND bridge "${object}")
    else()
      list(APPEND others "${object}")
    endif()
  endforeach()
  if(NOT bridge)
    message(FATAL_ERROR "no object of ${bridgeName} among: ${OBJECTS}")
  endif()

  _pelkin_simdjson_symbols(undefined "-u" ${others} ${bridge})
  _pelkin_simdjson_symbols(definedElsewhere "-g;--defined-only" ${others})
  _pelkin_simdjson_symbols(defined "-g;--defined-only" ${bridge})
  set(needed ${undefined})
  if(definedElsewhere)
    list(REMOVE_ITEM needed ${definedElsewhere})
  endif()

  file(READ "${BRIDGE_SOURCE}" source)
  string(REGEX MATCHALL "\"_Z[A-Za-z0-9_]+\"" quoted "${source}")
  string(REPLACE "\"" "" bound "${quoted}")

  set(exported "")
  if(EXISTS "${LIBRARY}")
    if(LIBRARY MATCHES "\\.so(\\.|$)")
      set(dynamic "-D;-g;--defined-only")  # ELF: the dynamic symbol table
    else()
      set(dynamic "-g;--defined-only")
    endif()
    _pelkin_simdjson_symbols(exported "${dynamic}" "${LIBRARY}")
  endif()

  pelkin_simdjson_proof_message("${needed}" "${defined}" "${bound}" "${exported}" "${LIBRARY}" message)
  if(message)
    message(FATAL_ERROR "${message}")
  endif()
endif()
