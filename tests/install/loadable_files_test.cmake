# cmake/LoadableLibraries.cmake on the layouts it meets: Debian's -dev
# symlink, Homebrew's opt/ links into its Cellar, macOS SDK stubs (.tbd),
# a static library; and the static archive it finds beside a shared one.
# Runs anywhere: the layouts are made in a temporary directory.
#
#   cmake -DSOURCE_DIR=<source> -P loadable_files_test.cmake

include("${SOURCE_DIR}/cmake/LoadableLibraries.cmake")

include("${CMAKE_CURRENT_LIST_DIR}/scratch_path.cmake")
pelkin_scratch_path(pelkin-loadable t)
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

# simdjson, loaded by its versioned file only: Debian's 3.0.1 (no archive),
# a Linux prefix laid out like Homebrew, Homebrew on a Mac.
file(WRITE "${t}/deb/libsimdjson.so.14.0.0" "")
file(CREATE_LINK libsimdjson.so.14.0.0 "${t}/deb/libsimdjson.so.14" SYMBOLIC)
file(CREATE_LINK libsimdjson.so.14 "${t}/deb/libsimdjson.so" SYMBOLIC)
expect("${t}/deb/libsimdjson.so.14.0.0" "${t}/deb/libsimdjson.so.14")
file(WRITE "${t}/prefix/lib/libsimdjson.so.33.0.0" "")
file(CREATE_LINK libsimdjson.so.33.0.0 "${t}/prefix/lib/libsimdjson.so.33" SYMBOLIC)
file(WRITE "${t}/prefix/lib/libsimdjson.a" "")
expect("${t}/prefix/lib/libsimdjson.so.33.0.0" "${t}/prefix/lib/libsimdjson.so.33")
set(sjcellar "${t}/brew/Cellar/simdjson/4.6.7/lib")
file(WRITE "${sjcellar}/libsimdjson.26.dylib" "")
file(CREATE_LINK libsimdjson.26.dylib "${sjcellar}/libsimdjson.dylib" SYMBOLIC)
file(WRITE "${sjcellar}/libsimdjson.a" "")
file(CREATE_LINK ../Cellar/simdjson/4.6.7 "${t}/brew/opt/simdjson" SYMBOLIC)
file(CREATE_LINK ../Cellar/simdjson/4.6.7/lib/libsimdjson.26.dylib "${t}/brew/lib/libsimdjson.26.dylib" SYMBOLIC)
expect("${t}/brew/opt/simdjson/lib/libsimdjson.dylib" "${t}/brew/opt/simdjson/lib/libsimdjson.26.dylib")

function(expect_versioned file want)
  pelkin_versioned_file("${file}" got)
  if(NOT got STREQUAL want)
    set(failures "${failures}\n  versioned ${file}\n    gave [${got}]\n    want [${want}]" PARENT_SCOPE)
  endif()
endfunction()
expect_versioned("/usr/lib/x86_64-linux-gnu/libsimdjson.so.14" TRUE)
expect_versioned("/opt/homebrew/opt/simdjson/lib/libsimdjson.26.dylib" TRUE)
expect_versioned("/usr/lib/x86_64-linux-gnu/libsimdjson.so" FALSE)
expect_versioned("/opt/homebrew/opt/simdjson/lib/libsimdjson.dylib" FALSE)
expect_versioned("" FALSE)

# The static archive beside the library found: in its directory, else in the
# one the file really is in (Homebrew's lib/ links into the Cellar).
function(expect_archive found want)
  pelkin_static_archive_path("${found}" got)
  if(NOT got STREQUAL want)
    set(failures "${failures}\n  archive beside ${found}\n    gave [${got}]\n    want [${want}]" PARENT_SCOPE)
  endif()
endfunction()
expect_archive("${t}/deb/libsimdjson.so.14.0.0" "")
expect_archive("${t}/prefix/lib/libsimdjson.so.33.0.0" "${t}/prefix/lib/libsimdjson.a")
expect_archive("${t}/brew/opt/simdjson/lib/libsimdjson.26.dylib" "${t}/brew/opt/simdjson/lib/libsimdjson.a")
expect_archive("${t}/brew/lib/libsimdjson.26.dylib" "${sjcellar}/libsimdjson.a")
expect_archive("${t}/deb/libcrypto.a" "")
expect_archive("${t}/deb/libnothing.so" "")

file(REMOVE_RECURSE "${t}")
if(failures)
  message(FATAL_ERROR "cmake/LoadableLibraries.cmake:${failures}")
endif()
