# cmake/LoadableLibraries.cmake on the layouts it meets: Debian's -dev
# symlink, Homebrew's opt/ links into its Cellar, macOS SDK stubs (.tbd),
# a static library. Runs anywhere: the layouts are made in a temporary
# directory.
#
#   cmake -DSOURCE_DIR=<source> -P loadable_files_test.cmake

include("${SOURCE_DIR}/cmake/LoadableLibraries.cmake")

set(tmp "$ENV{TMPDIR}")
if(NOT tmp)
  set(tmp "/tmp")
endif()
# Without a trailing "/" and through no link (macOS: TMPDIR ends with "/",
# /tmp is /private/tmp), so that paths compare as the programs report them.
file(REAL_PATH "${tmp}" tmp)
string(RANDOM LENGTH 10 suffix)
set(t "${tmp}/pelkin-loadable-${suffix}")
set(failures "")

function(expect input want)
  pelkin_loadable_path("${input}" got)
  if(NOT got STREQUAL want)
    set(failures "${failures}\n  ${input}\n    gave [${got}]\n    want [${want}]" PARENT_SCOPE)
  endif()
endfunction()

# Debian: libcurl.so -> libcurl.so.4.8.0 <- libcurl.so.4 (the soname)
file(WRITE "${t}/deb/libcurl.so.4.8.0" "")
file(CREATE_LINK libcurl.so.4.8.0 "${t}/deb/libcurl.so.4" SYMBOLIC)
file(CREATE_LINK libcurl.so.4.8.0 "${t}/deb/libcurl.so" SYMBOLIC)
file(WRITE "${t}/deb/libcrypto.so.3" "")
file(CREATE_LINK libcrypto.so.3 "${t}/deb/libcrypto.so" SYMBOLIC)
file(WRITE "${t}/deb/libcrypto.a" "")
expect("${t}/deb/libcurl.so" "${t}/deb/libcurl.so.4")
expect("${t}/deb/libcurl.so.4.8.0" "${t}/deb/libcurl.so.4")
expect("${t}/deb/libcrypto.so" "${t}/deb/libcrypto.so.3")
expect("${t}/deb/libcrypto.a" "")
expect("${t}/deb/libnothing.so" "")
expect("" "")

# Homebrew: opt/openssl@3 -> ../Cellar/openssl@3/3.3.1, whose lib has
# libcrypto.dylib -> libcrypto.3.dylib. The opt path outlives an upgrade.
set(cellar "${t}/brew/Cellar/openssl@3/3.3.1/lib")
file(WRITE "${cellar}/libcrypto.3.dylib" "")
file(CREATE_LINK libcrypto.3.dylib "${cellar}/libcrypto.dylib" SYMBOLIC)
file(MAKE_DIRECTORY "${t}/brew/opt" "${t}/brew/lib")
file(CREATE_LINK ../Cellar/openssl@3/3.3.1 "${t}/brew/opt/openssl@3" SYMBOLIC)
file(CREATE_LINK ../Cellar/openssl@3/3.3.1/lib/libcrypto.dylib "${t}/brew/lib/libcrypto.dylib" SYMBOLIC)
file(CREATE_LINK ../Cellar/openssl@3/3.3.1/lib/libcrypto.3.dylib "${t}/brew/lib/libcrypto.3.dylib" SYMBOLIC)
expect("${t}/brew/opt/openssl@3/lib/libcrypto.dylib" "${t}/brew/opt/openssl@3/lib/libcrypto.3.dylib")
expect("${t}/brew/lib/libcrypto.dylib" "${t}/brew/lib/libcrypto.3.dylib")

# macOS SDK stubs name the system library they stand for.
file(WRITE "${t}/sdk/libcurl.tbd" "--- !tapi-tbd\ntbd-version:     4\ntargets:         [ x86_64-macos, arm64-macos ]\ninstall-name:    '/usr/lib/libcurl.4.dylib'\ncurrent-version: 7.0\n...\n")
file(WRITE "${t}/sdk/libz.tbd" "{\n  \"main_library\": {\n    \"install_names\": [\n      {\n        \"name\": \"/usr/lib/libz.1.dylib\"\n      }\n    ]\n  },\n  \"tapi_tbd_version\": 5\n}\n")
file(WRITE "${t}/sdk/libcrypto.tbd" "--- !tapi-tbd\ntbd-version: 4\ninstall-name: /usr/lib/libcrypto.dylib\n...\n")
expect("${t}/sdk/libcurl.tbd" "/usr/lib/libcurl.4.dylib")
expect("${t}/sdk/libz.tbd" "/usr/lib/libz.1.dylib")
# Mapped as it says; platform.cpp refuses this one on macOS.
expect("${t}/sdk/libcrypto.tbd" "/usr/lib/libcrypto.dylib")

file(REMOVE_RECURSE "${t}")
if(failures)
  message(FATAL_ERROR "pelkin_loadable_path:${failures}")
endif()
