# cmake/SimdjsonProof.cmake's verdict on made-up symbol lists: what the
# headers need, what json_library.cpp defines and binds, what the library
# exports. A gap (needed but not bound, bound but not defined or not
# exported) stops the build with a message naming it.
#
#   cmake -DSOURCE_DIR=<source> -P simdjson_proof_test.cmake

include("${SOURCE_DIR}/cmake/SimdjsonProof.cmake")

set(active _ZN8simdjson25get_active_implementationEv)
set(codes _ZN8simdjson8internal11error_codesE)
set(toChars _ZN8simdjson8internal8to_charsEPcPKcd)
set(lib /usr/lib/x86_64-linux-gnu/libsimdjson.so.14)
set(failures "")
set(advice "Link simdjson instead: put its static archive (libsimdjson.a) beside the library and configure again, or configure with -DPELKIN_SIMDJSON_LINK=shared for the normal shared link.")
set(head "simdjson cannot be loaded on first use with the release this build compiles against (${lib}):\n")

function(expect label needed defined bound exported want)
  pelkin_simdjson_proof_message("${needed}" "${defined}" "${bound}" "${exported}" "${lib}" got)
  if(NOT got STREQUAL want)
    set(failures "${failures}\n${label}:\n  gave [${got}]\n  want [${want}]" PARENT_SCOPE)
  endif()
endfunction()

# 3.0.1: one function, defined, bound and exported.
expect("all agree" "${active}" "${active}" "${active}" "${active};${codes}" "")

# 4.3 and later headers also name a table and a function of the library.
expect("newer headers" "${active};${toChars};${codes}" "${active}" "${active}" "${active};${codes};${toChars}"
       "${head}  needed from the library but not defined by src/core/json_library.cpp:\n    ${codes}\n    ${toChars}\n${advice}")

# Bound but not needed: an unoptimised build needs more than an optimised one.
expect("more than needed" "${active}" "${active};${toChars}" "${active};${toChars}" "${active};${toChars}" "")

# Defined but not bound; bound under a name that is not defined (nor exported).
expect("wrong name bound" "${active}" "${active}" "_ZN8simdjson25get_active_implementationEi" "${active}"
       "${head}  defined by src/core/json_library.cpp but not bound by its loader:\n    ${active}\n  bound by the loader in src/core/json_library.cpp but not defined there:\n    _ZN8simdjson25get_active_implementationEi\n  not exported by ${lib}:\n    _ZN8simdjson25get_active_implementationEi\n${advice}")

# What the header code emits in json_library.cpp is no concern of the loader.
expect("inline code emitted" "${active}" "${active};_ZTVN8simdjson14simdjson_errorE" "${active}" "${active}" "")

# The recorded file does not have it (or nm could not read it).
expect("not exported" "${active}" "${active}" "${active}" ""
       "${head}  not exported by ${lib}:\n    ${active}\n${advice}")

if(failures)
  message(FATAL_ERROR "pelkin_simdjson_proof_message:${failures}")
endif()
