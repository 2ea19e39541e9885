# The library files that find_package found, in the form the run-time loader
# should open them, for src/core/platform.cpp to try first (pelkin loads
# libcurl and libcrypto on the first request, and simdjson on the first answer
# where it is not linked in, see src/core/libs.h; libzip, loaded for submit's
# bundles, is looked for only where the system usually has it); and the
# static archive that may sit beside a shared library.
#
#   pelkin_loadable_file(<imported target> <out var>)
#
# sets <out var> to:
# - for a shared library: the file under the directory CMake found it in, by
#   its versioned name (libcurl.so -> libcurl.so.4, the soname, which a
#   package update keeps; Homebrew's opt/openssl@3/lib/libcrypto.dylib ->
#   opt/openssl@3/lib/libcrypto.3.dylib, which a brew upgrade keeps);
# - for a macOS SDK stub (.tbd), which cannot be loaded: the system library
#   it describes (its install-name, e.g. /usr/lib/libcurl.4.dylib);
# - otherwise (a static library, nothing found): "".
# Which of these the system lets a process load is platform.cpp's decision.
#
#   pelkin_static_archive(<imported target> <out var>)
#
# sets <out var> to the static archive of the same library beside the file
# found (libsimdjson.a beside libsimdjson.so.14 or libsimdjson.26.dylib, in
# that directory or in the one the file really is in), or "".

function(_pelkin_target_file target out)
  set(file "")
  if(TARGET ${target})
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      set(target ${aliased})
    endif()
    foreach(prop IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_RELWITHDEBINFO
                 IMPORTED_LOCATION_MINSIZEREL IMPORTED_LOCATION_NOCONFIG IMPORTED_LOCATION_DEBUG)
      get_target_property(loc ${target} ${prop})
      if(loc)
        set(file "${loc}")
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${file}" PARENT_SCOPE)
endfunction()

function(pelkin_loadable_file target out)
  _pelkin_target_file(${target} found)
  pelkin_loadable_path("${found}" result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(pelkin_static_archive target out)
  _pelkin_target_file(${target} found)
  pelkin_static_archive_path("${found}" result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Whether a loadable file's name carries a version (libsimdjson.so.14,
# libsimdjson.26.dylib), which a different release of the library would not
# share.
function(pelkin_versioned_file file out)
  get_filename_component(name "${file}" NAME)
  if(name MATCHES "\\.so\\.[0-9]" OR name MATCHES "\\.[0-9][0-9.]*\\.dylib$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# pelkin_static_archive and pelkin_loadable_file on a file name (usable in
# script mode, for tests).
function(pelkin_static_archive_path found out)
  set(result "")
  get_filename_component(name "${found}" NAME)
  if(name MATCHES "^([^.]+)\\.(([0-9.]+\\.)?dylib|so(\\.[0-9.]+)?)$" AND EXISTS "${found}")
    set(archive "${CMAKE_MATCH_1}.a")
    get_filename_component(dir "${found}" DIRECTORY)
    file(REAL_PATH "${found}" real)
    get_filename_component(realDir "${real}" DIRECTORY)
    foreach(d "${dir}" "${realDir}")
      if(EXISTS "${d}/${archive}" AND NOT IS_DIRECTORY "${d}/${archive}")
        set(result "${d}/${archive}")
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(pelkin_loadable_path found out)
  set(result "")
  if(found MATCHES "\\.tbd$" AND EXISTS "${found}")
    # YAML stubs (tbd-version 4 and older): install-name: '/usr/lib/libcurl.4.dylib'
    # JSON stubs (version 5): "install_names": [ { "name": "/usr/lib/libcurl.4.dylib" } ]
    file(READ "${found}" stub)
    if(stub MATCHES "install-name:[ \t]*'?([^'\n \t]+)")
      set(result "${CMAKE_MATCH_1}")
    elseif(stub MATCHES "\"install_names\"[^]]*\"name\"[ \t\r\n]*:[ \t\r\n]*\"([^\"]+)\"")
      set(result "${CMAKE_MATCH_1}")
    endif()
  elseif(found MATCHES "\\.(so|dylib)(\\.[0-9.]+)?$" AND EXISTS "${found}")
    file(REAL_PATH "${found}" real)
    get_filename_component(dir "${found}" DIRECTORY)
    get_filename_component(name "${real}" NAME)
    set(result "${real}")
    # The same file under the directory it was found in, if it is there.
    if(EXISTS "${dir}/${name}")
      file(REAL_PATH "${dir}/${name}" same)
      if(same STREQUAL real)
        set(result "${dir}/${name}")
      endif()
    endif()
    # ELF: libcurl.so.4.8.0 -> libcurl.so.4 when that names the same file.
    get_filename_component(dir "${result}" DIRECTORY)
    if(name MATCHES "^(.+\\.so\\.[0-9]+)\\.")
      set(soname "${dir}/${CMAKE_MATCH_1}")
      if(EXISTS "${soname}")
        file(REAL_PATH "${soname}" same)
        if(same STREQUAL real)
          set(result "${soname}")
        endif()
      endif()
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
