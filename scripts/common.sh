# Sourced by the scripts here: what differs between Debian and macOS, in one
# place. Written for bash 3.2 (macOS's /bin/bash) and BSD tools as well.

is_macos() { [[ $(uname -s) == Darwin ]]; }

# The number of processors (macOS has no nproc).
cpus() {
  nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2
}

# On macOS, points CMake at Homebrew: its curl and OpenSSL 3 are keg-only,
# so they are named before the prefix that holds the rest.
use_homebrew() {
  is_macos || return 0
  command -v brew >/dev/null || { echo "Install Homebrew first: https://brew.sh" >&2; exit 1; }
  CMAKE_PREFIX_PATH="$(brew --prefix curl):$(brew --prefix openssl@3):$(brew --prefix)${CMAKE_PREFIX_PATH:+:$CMAKE_PREFIX_PATH}"
  export CMAKE_PREFIX_PATH
}

# Installs packages: Homebrew formulae on macOS, Debian packages elsewhere
# (through sudo when not run as root).
install_packages() {
  if is_macos; then
    brew install "$@"
    return
  fi
  local sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
}

# AddressSanitizer settings that only some systems accept: LeakSanitizer
# exists on Linux; Apple's AddressSanitizer refuses detect_leaks=1 and ends
# every process.
leak_options() {
  if [[ $(uname -s) == Linux ]]; then echo ":detect_leaks=1"; fi
}

# Makes CXX a clang++ with libFuzzer for the next configure. Apple's clang
# has none: on macOS, Homebrew's llvm, with its own C++ library as Homebrew
# says to link it.
use_fuzz_compiler() {
  if ! is_macos; then
    CXX=clang++
    export CXX
    return
  fi
  local llvm
  llvm=$(brew --prefix llvm 2>/dev/null || true)
  if [[ -z $llvm || ! -x $llvm/bin/clang++ ]]; then
    echo "scripts/fuzz needs Homebrew's llvm (brew install llvm): Apple's clang has no libFuzzer" >&2
    exit 1
  fi
  CXX=$llvm/bin/clang++
  LDFLAGS="-L$llvm/lib/c++ -Wl,-rpath,$llvm/lib/c++${LDFLAGS:+ $LDFLAGS}"
  export CXX LDFLAGS
}
