#include "core/libs.h"

#include "core/platform.h"

#include <dlfcn.h>

namespace pelkin {

namespace {

// Why `file` did not load, without the file name the loader may put first
// ("x.so: cannot open shared object file: ..."), since we name it ourselves.
std::string loaderReason(const std::string& file) {
  const char* why = dlerror();
  std::string reason = why != nullptr ? why : "unknown reason";
  if (reason.size() > file.size() + 2 && reason.compare(0, file.size(), file) == 0 &&
      reason.compare(file.size(), 2, ": ") == 0) {
    reason.erase(0, file.size() + 2);
  }
  return reason;
}

template <class Fn>
bool bind(void* lib, const char* name, Fn& fn, std::string& missing) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  if (fn == nullptr) missing = name;
  return fn != nullptr;
}

// Opens each of `files` in turn until `bindAll` finds every function in one.
// `what` names the library in the error ("libcurl").
template <class BindAll>
bool loadFirst(const char* what, const std::vector<std::string>& files, BindAll bindAll, std::string& err) {
  std::string tried;
  auto note = [&tried](const std::string& file, const std::string& reason) {
    if (!tried.empty()) tried += "; ";
    tried += file + ": " + reason;
  };
  for (const std::string& file : files) {
    if (platform::forbiddenLibrary(file)) {
      note(file, "not loaded: the system stops a process that loads it");
      continue;
    }
    dlerror();  // clear an earlier error
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      note(file, loaderReason(file));
      continue;
    }
    std::string missing;
    if (bindAll(h, missing)) return true;
    note(file, "missing symbol " + missing);
    dlclose(h);
  }
  err = std::string("cannot load ") + what + ": " + (tried.empty() ? "no file to try" : tried);
  return false;
}

struct Loaded {
  bool ok = false;
  std::string err;
};

}  // namespace

bool loadCurl(const std::vector<std::string>& files, CurlLib& lib, std::string& err) {
  return loadFirst(
      "libcurl", files,
      [&lib](void* h, std::string& m) {
        return bind(h, "curl_global_init", lib.global_init, m) && bind(h, "curl_easy_init", lib.easy_init, m) &&
               bind(h, "curl_easy_setopt", lib.easy_setopt, m) &&
               bind(h, "curl_easy_perform", lib.easy_perform, m) &&
               bind(h, "curl_easy_getinfo", lib.easy_getinfo, m) &&
               bind(h, "curl_easy_cleanup", lib.easy_cleanup, m) &&
               bind(h, "curl_easy_strerror", lib.easy_strerror, m) &&
               bind(h, "curl_slist_append", lib.slist_append, m) &&
               bind(h, "curl_slist_free_all", lib.slist_free_all, m);
      },
      err);
}

bool loadCrypto(const std::vector<std::string>& files, CryptoLib& lib, std::string& err) {
  return loadFirst(
      "libcrypto", files,
      [&lib](void* h, std::string& m) {
        return bind(h, "d2i_X509", lib.d2i_X509, m) && bind(h, "i2d_X509", lib.i2d_X509, m) &&
               bind(h, "X509_free", lib.X509_free, m);
      },
      err);
}

const CurlLib* curlLib(std::string& err) {
  static CurlLib lib;
  static const Loaded state = [] {
    Loaded s;
    s.ok = loadCurl(platform::curlLibraryFiles(), lib, s.err);
    if (s.ok && lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      s.ok = false;
      s.err = "cannot initialise libcurl";
    }
    return s;
  }();
  if (!state.ok) {
    err = state.err;
    return nullptr;
  }
  return &lib;
}

const CryptoLib* cryptoLib(std::string& err) {
  static CryptoLib lib;
  static const Loaded state = [] {
    Loaded s;
    s.ok = loadCrypto(platform::cryptoLibraryFiles(), lib, s.err);
    return s;
  }();
  if (!state.ok) {
    err = state.err;
    return nullptr;
  }
  return &lib;
}

const SimdjsonLib* simdjsonLib(std::string& err) {
  static SimdjsonLib lib;
  static const Loaded state = [] {
    Loaded s;
    s.ok = loadFirst(
        "libsimdjson", platform::simdjsonLibraryFiles(),
        [](void* h, std::string& m) {
          return bind(h, "_ZN8simdjson25get_active_implementationEv", lib.get_active_implementation, m) &&
                 bind(h, "_ZN8simdjson8internal10from_charsEPKc", lib.from_chars, m) &&
                 bind(h, "_ZN8simdjson8internal10from_charsEPKcS2_", lib.from_chars_until, m);
        },
        s.err);
    return s;
  }();
  if (!state.ok) {
    err = state.err;
    return nullptr;
  }
  return &lib;
}

const ZipLib* zipLib(std::string& err) {
  static ZipLib lib;
  static const Loaded state = [] {
    Loaded s;
    s.ok = loadFirst(
        "libzip", platform::zipLibraryFiles(),
        [](void* h, std::string& m) {
          return bind(h, "zip_open", lib.open, m) && bind(h, "zip_get_num_entries", lib.get_num_entries, m) &&
                 bind(h, "zip_get_name", lib.get_name, m) && bind(h, "zip_fopen_index", lib.fopen_index, m) &&
                 bind(h, "zip_fread", lib.fread, m) && bind(h, "zip_fclose", lib.fclose, m) &&
                 bind(h, "zip_discard", lib.discard, m) && bind(h, "zip_get_error", lib.get_error, m) &&
                 bind(h, "zip_file_get_error", lib.file_get_error, m) &&
                 bind(h, "zip_error_init_with_code", lib.error_init_with_code, m) &&
                 bind(h, "zip_error_strerror", lib.error_strerror, m) && bind(h, "zip_error_fini", lib.error_fini, m);
        },
        s.err);
    return s;
  }();
  if (!state.ok) {
    err = state.err;
    return nullptr;
  }
  return &lib;
}

}  // namespace pelkin
